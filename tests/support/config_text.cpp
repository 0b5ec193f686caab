/*
 * Builds the text of a configuration file by appending strings: titles, keys and file names pass
 * through the quoting function, while further fields are copied in as they stand.
 */
#include "config_text.hpp"

#include <fmt/format.h>

namespace tolva::testing {

std::string yaml_quoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    // Where char is signed, a byte of 0x80 or more would compare below 0x20; taken as unsigned,
    // UTF-8 text passes through as it is, while byte 0x1b becomes \x1b.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      quoted += fmt::format("\\x{:02x}", byte);
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string config_text(const std::vector<BankText>& banks) {
  std::string text = banks.empty() ? "banks: []\n" : "banks:\n";
  for (const BankText& bank : banks) {
    text += "  - title: " + yaml_quoted(bank.title) + "\n";
    if (!bank.key.empty()) text += "    key: " + yaml_quoted(bank.key) + "\n";
    for (const std::string& field : bank.more) text += "    " + field + "\n";
    text += "    samples: [";
    for (std::size_t i = 0; i < bank.files.size(); ++i) {
      text += (i ? ", " : "") + std::string("{file: ") + yaml_quoted(bank.files[i]) + "}";
    }
    text += "]\n";
  }
  return text;
}

}  // namespace tolva::testing
