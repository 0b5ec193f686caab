#pragma once
// The requests a running sampler takes from outside, one line each:
//   play TITLE     plays the first bank titled TITLE, as a click on its button does
//   release TITLE  lets go of the first bank titled TITLE, as letting go of its button does:
//                  ends the sound of a bank with `hold`, which a play started
//   key C          plays as typing C in the window does; C is one character, or an escape
//   stop           cuts whatever sounds, as an empty bank does
//   list           the banks, one a line
//   reload         reads the configuration file again, as a save of it does
// A line is at most kMaxRequestBytes bytes of UTF-8, its line end not counted.
//
// Keys are written as in the configuration file's double-quoted escapes: "\e" (Escape), "\t",
// "\r", "\n", "\b", "\0", "\\", "\xHH", "\uHHHH" and "\UHHHHHHHH"; any other text must be
// exactly one character.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "base/escape.hpp"
#include "control_protocol/request_error.hpp"

namespace tolva {

inline constexpr std::size_t kMaxRequestBytes = 1024;

struct ControlRequest {
  enum class Kind { Play, Release, Key, Stop, List, Reload };
  Kind kind;
  std::string title{};  // Play, Release
  char32_t key = 0;     // Key

  bool operator==(const ControlRequest&) const = default;
};

// One request line, without its line end.
[[nodiscard]] std::expected<ControlRequest, RequestError> parse_request(std::string_view line);

// A key as the user writes it: one character or one escape.
[[nodiscard]] std::expected<char32_t, RequestError> parse_key(std::string_view text);

// The key as parse_key reads it back is format_key's (base/escape.hpp): printable characters as
// themselves, control characters and the backslash as escapes.

}  // namespace tolva
