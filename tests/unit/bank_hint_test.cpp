#include "sampler_window/bank_hint.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolva {
namespace {

BankConfig bank_with(std::optional<char32_t> key, std::optional<Gamepad> gamepad,
                     std::optional<MidiNote> midi) {
  BankConfig bank;
  bank.title = "Kick";
  bank.key = key;
  bank.gamepad = std::move(gamepad);
  bank.midi = midi;
  return bank;
}

Gamepad button(GamepadButton id, std::optional<std::size_t> device = std::nullopt) {
  return Gamepad{.device = device, .button = "", .button_id = id};
}

TEST(BankHint, NamesTheKeyTheGamepadButtonAndTheMidiNoteThatABankHas) {
  const struct {
    BankConfig bank;
    std::string expected;
  } cases[] = {
      {bank_with(std::nullopt, std::nullopt, std::nullopt), ""},
      {bank_with(U'd', std::nullopt, std::nullopt), "d"},
      {bank_with(U'🥁', std::nullopt, std::nullopt), "🥁"},
      {bank_with(U' ', std::nullopt, std::nullopt), "Space"},
      {bank_with(U'\x01', std::nullopt, std::nullopt), "Ctrl+A"},
      {bank_with(U'\x1a', std::nullopt, std::nullopt), "Ctrl+Z"},
      {bank_with(U'\x1b', std::nullopt, std::nullopt), "Escape"},
      {bank_with(U'\t', std::nullopt, std::nullopt), "Tab"},
      {bank_with(U'\x7f', std::nullopt, std::nullopt), "Delete"},
      {bank_with(std::nullopt, button(GamepadButton::South), std::nullopt), "South"},
      {bank_with(std::nullopt, button(GamepadButton::South, 1), std::nullopt), "Pad 1 South"},
      {bank_with(std::nullopt, std::nullopt, MidiNote{.note = 60, .channel = std::nullopt}), "C4"},
      {bank_with(std::nullopt, std::nullopt, MidiNote{.note = 42, .channel = 10}), "F#2 ch 10"},
      {bank_with(U'd', button(GamepadButton::South), MidiNote{.note = 36, .channel = std::nullopt}),
       "d · South · C2"},
  };
  for (const auto& c : cases) EXPECT_EQ(bank_hint(c.bank), c.expected);
}

TEST(BankHint, NamesTheEndsOfTheMidiRangeAsAConfigurationWritesThem) {
  EXPECT_EQ(midi_note_label(0), "C-1");
  EXPECT_EQ(midi_note_label(127), "G9");
  EXPECT_EQ(midi_note_label(69), "A4");
}

}  // namespace
}  // namespace tolva
