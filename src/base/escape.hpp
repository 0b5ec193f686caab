#pragma once
// Text from outside (titles, file names, keys) made fit for a terminal: every control character
// written as an escape, so that no title or path can retitle, clear or drive the terminal it is
// printed on. One routine for every line the programs print and for the answers of `list`.

#include <string>
#include <string_view>

namespace tolva {

// Whether a character is a control character: C0, DEL or C1.
[[nodiscard]] bool is_control(char32_t c);

// A character as the configuration file's double-quoted escapes write it: printable characters
// as themselves; \e, \t, \r, \n, \b, \0 and \\ by name; any other control character as \xHH.
[[nodiscard]] std::string format_key(char32_t key);

// What escape_controls leaves as it is.
struct Keep {
  bool tab = false;        // for lines whose tabs separate fields
  bool backslash = false;  // for text whose backslashes are already escapes
};

// `text` with every control character written as format_key writes it (\e, \r, \x9B, ...),
// every backslash as \\ and every byte that is not UTF-8 as \xHH, so that it cannot drive a
// terminal; `keep` leaves tabs or backslashes alone.
[[nodiscard]] std::string escape_controls(std::string_view text, Keep keep = {});

// `text` for a console line: escape_controls with backslashes left alone, so that text without
// control characters (or broken UTF-8) prints exactly as it is.
[[nodiscard]] std::string printable(std::string_view text);

}  // namespace tolva
