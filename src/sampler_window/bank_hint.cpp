/*
 * Builds a bank's hint from whichever of its key, gamepad button and MIDI note are set. For a set,
 * bank_hints asks the key map which bank each key plays and hands hint_of the title of the player
 * when it is another bank; hint_of labels the pieces and joins them in a fixed order. A single
 * bank passed to bank_hint is not compared with others, so its key is not marked as taken.
 */
#include "sampler_window/bank_hint.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "config/bank_keys.hpp"
#include "gui/ellipsis.hpp"

namespace tolva {
namespace {

constexpr std::string_view kSeparator = " \u00b7 ";
// The characters of the title a taken key names, "…" included: enough to tell the bank.
constexpr float kTakerTitleLength = 20;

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
  // Adding '@' (0x40) turns U+0001 into 'A'. The cases above come first because Tab, for one,
  // would otherwise read "Ctrl+I".
  if (key < 0x20) return fmt::format("Ctrl+{}", static_cast<char>('@' + key));
  return utf8::encode(key);
}

std::string gamepad_label(const Gamepad& gamepad) {
  const std::string_view name = button_name(gamepad.button_id);
  if (!gamepad.device) return std::string(name);
  return fmt::format("Pad {} {}", *gamepad.device, name);
}

// `key_taken_by`: the title of the bank that the bank's key plays instead; none: its own.
std::string hint_of(const BankConfig& bank, std::optional<std::string_view> key_taken_by) {
  std::vector<std::string> pieces;
  if (bank.key && key_taken_by) {
    // Measures in code points, so the limit of 20 counts characters, not pixels or bytes.
    const auto characters = [](std::string_view text) {
      return static_cast<float>(utf8::count_code_points(text));
    };
    pieces.push_back(
        fmt::format("{} (taken by {})", key_label(*bank.key),
                    gui::fit_with_ellipsis(*key_taken_by, kTakerTitleLength, characters)));
  } else if (bank.key) {
    pieces.push_back(key_label(*bank.key));
  }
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

}  // namespace

std::string midi_note_label(unsigned note) {
  static constexpr std::array<std::string_view, 12> names{"C",  "C#", "D",  "D#", "E",  "F",
                                                          "F#", "G",  "G#", "A",  "A#", "B"};
  // Note 69 gives 69 % 12 = 9, "A", and 69 / 12 - 1 = 4: "A4". The cast precedes the subtraction
  // so that notes 0 to 11 give octave -1 instead of wrapping around as unsigned.
  return fmt::format("{}{}", names[note % 12], static_cast<int>(note / 12) - 1);
}

std::string bank_hint(const BankConfig& bank) {
  return hint_of(bank, std::nullopt);
}

std::vector<std::string> bank_hints(const std::vector<BankConfig>& banks) {
  const BankKeyMap plays = banks_by_key(banks);
  std::vector<std::string> hints;
  hints.reserve(banks.size());
  for (std::size_t index = 0; index < banks.size(); ++index) {
    const BankConfig& bank = banks[index];
    // A bank without a key counts as its own player. When banks 0 and 2 share a key, the map holds
    // 2, so only bank 0 shows it as taken.
    const std::size_t player = bank.key ? plays.at(*bank.key) : index;
    hints.push_back(player == index ? hint_of(bank, std::nullopt)
                                    : hint_of(bank, banks[player].title));
  }
  return hints;
}

}  // namespace tolva
