#include "sampler_window/bank_hint.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"

namespace tolva {
namespace {

constexpr std::string_view kSeparator = " \u00b7 ";

// A key as the user presses it: printable characters as themselves, the space and control
// characters by the key's name (Ctrl+A types U+0001).
std::string key_label(char32_t key) {
  switch (key) {
    case U' ':
      return "Space";
    case U'\t':
      return "Tab";
    case U'\r':
      return "Return";
    case U'\b':
      return "BackSpace";
    case U'\x1b':
      return "Escape";
    case U'\x7f':
      return "Delete";
    default:
      break;
  }
  if (key < 0x20) return fmt::format("Ctrl+{}", static_cast<char>('@' + key));
  return utf8::encode(key);
}

std::string gamepad_label(const Gamepad& gamepad) {
  const std::string_view name = button_name(gamepad.button_id);
  if (!gamepad.device) return std::string(name);
  return fmt::format("Pad {} {}", *gamepad.device, name);
}

}  // namespace

std::string midi_note_label(unsigned note) {
  static constexpr std::array<std::string_view, 12> names{"C",  "C#", "D",  "D#", "E",  "F",
                                                          "F#", "G",  "G#", "A",  "A#", "B"};
  return fmt::format("{}{}", names[note % 12], static_cast<int>(note / 12) - 1);
}

std::string bank_hint(const BankConfig& bank) {
  std::vector<std::string> pieces;
  if (bank.key) pieces.push_back(key_label(*bank.key));
  if (bank.gamepad) pieces.push_back(gamepad_label(*bank.gamepad));
  if (bank.midi) {
    pieces.push_back(bank.midi->channel ? fmt::format("{} ch {}", midi_note_label(bank.midi->note),
                                                      *bank.midi->channel)
                                        : midi_note_label(bank.midi->note));
  }
  std::string hint;
  for (const auto& piece : pieces) {
    if (!hint.empty()) hint += kSeparator;
    hint += piece;
  }
  return hint;
}

}  // namespace tolva
