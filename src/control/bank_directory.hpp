#pragma once
// What the listener knows of the banks: which bank a title or a key plays, the list a script
// reads, and the titles closest to one that does not exist.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/bank_keys.hpp"
#include "config/config.hpp"

namespace tolva {

class BankDirectory {
 public:
  [[nodiscard]] static BankDirectory from_banks(const std::vector<BankConfig>& banks);

  // The first bank with this exact title, as the window shows them top to bottom.
  [[nodiscard]] std::optional<std::size_t> find_title(std::string_view title) const;
  // The bank whose key this is; when banks share a key the later one, as in the window.
  [[nodiscard]] std::optional<std::size_t> find_key(char32_t key) const;
  // Up to three titles near `title`, nearest first, each once; case is ignored throughout
  // (ASCII, Latin-1, Greek and Cyrillic letters). Nearest is the same title but for case; then
  // a title that `title` begins (or that begins `title`); then one sharing a word with it, where
  // a word may be the start of the other; then one within a few single-character edits (a third
  // of the longer title's length, rounded up). Within each, fewer edits first, then the
  // window's order. A title that is none of these is never named.
  [[nodiscard]] std::vector<std::string> closest_titles(std::string_view title) const;
  // The titles that are `title` but for case, each once, in the window's order.
  [[nodiscard]] std::vector<std::string> titles_but_for_case(std::string_view title) const;
  // One line a bank, in order: title, key, gamepad binding, separated by tabs (see list_line).
  [[nodiscard]] const std::vector<std::string>& list() const { return list_; }

 private:
  std::vector<std::string> titles_;
  std::unordered_map<std::string, std::size_t> first_by_title_;
  BankKeyMap by_key_;
  std::vector<std::string> list_;
};

// The line `list` prints for a bank: the title (every control character in it written as an
// escape, as format_key writes keys: \t, \n, \r, \e, \x9B; a backslash as \\), a tab, the key as
// format_key writes it (empty without one), a tab, and the gamepad button's name with "@N" for
// gamepad N only (empty without a binding).
[[nodiscard]] std::string list_line(const BankConfig& bank);

}  // namespace tolva
