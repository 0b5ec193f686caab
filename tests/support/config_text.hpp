#pragma once
// Configuration files for tests that need a working set of banks rather than a particular
// spelling of YAML: every bank is written the same way, its title and key double-quoted with
// escapes, so a test names what it needs and nothing else.
//
//   dir.write("config.yaml", config_text({{.title = "Long", .key = "a", .files = {"long.flac"}},
//                                         {.title = "Stop", .key = "\x1b"}}));

#include <string>
#include <string_view>
#include <vector>

namespace tolva::testing {

struct BankText {
  std::string title;
  std::string key = {};                 // none when empty
  std::vector<std::string> files = {};  // the samples' file fields, in order
  std::vector<std::string> more = {};   // further fields as written, such as "volume: -12"
};

// A YAML double-quoted scalar of `text`: backslash, quote and every control character escaped.
[[nodiscard]] std::string yaml_quoted(std::string_view text);

// "banks:" and each bank, in order.
[[nodiscard]] std::string config_text(const std::vector<BankText>& banks);

}  // namespace tolva::testing
