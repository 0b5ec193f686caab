/*
 * Checks the short text that tells how a bank is played: its key, gamepad button and MIDI note,
 * joined by a middle dot. bank_hint words one bank on its own, while bank_hints takes the whole
 * list, since a later bank may have the same key and the hint must then say so. The helpers build
 * banks with just the bindings a case needs.
 */
#include "sampler_window/bank_hint.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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
  // Code 1 reads as Ctrl and the letter 64 places higher, 65 being A, and 26 likewise gives Z.
  // Tab, code 9, goes by its own name rather than Ctrl+I.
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

BankConfig titled(std::string title, std::optional<char32_t> key,
                  std::optional<Gamepad> gamepad = std::nullopt) {
  BankConfig bank = bank_with(key, std::move(gamepad), std::nullopt);
  bank.title = std::move(title);
  return bank;
}

TEST(BankHint, AKeyThatALaterBankTakesShowsAsTakenOnTheBanksItDoesNotPlay) {
  // The last bank with a key keeps it and its hint stays plain; earlier ones name that winner, so
  // One points to Three and not to Two. The long title is cut to 19 characters and an ellipsis,
  // and a and A are different keys.
  const struct {
    std::vector<BankConfig> banks;
    std::vector<std::string> expected;
  } cases[] = {
      {{titled("Kick", U'a'), titled("Snare", U's'), titled("Clap", U'a')},
       {"a (taken by Clap)", "s", "a"}},
      {{titled("One", U'a'), titled("Two", U'a'), titled("Three", U'a')},
       {"a (taken by Three)", "a (taken by Three)", "a"}},
      {{titled("Kick", U' ', button(GamepadButton::South)), titled("Clap", U' ')},
       {"Space (taken by Clap) · South", "Space"}},
      {{titled("Kick", U'a'), titled("Applause and cheering at the end", U'a')},
       {"a (taken by Applause and cheeri…)", "a"}},
      {{titled("Kick", U'a'), titled("Pad", std::nullopt), titled("Snare", U'A')}, {"a", "", "A"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(bank_hints(c.banks), c.expected);
}

TEST(BankHint, NamesTheEndsOfTheMidiRangeAsAConfigurationWritesThem) {
  // An octave has 12 notes and note 0 is in octave -1: 127 is 10 * 12 + 7, so a G, and 10 - 1
  // gives octave 9.
  EXPECT_EQ(midi_note_label(0), "C-1");
  EXPECT_EQ(midi_note_label(127), "G9");
  EXPECT_EQ(midi_note_label(69), "A4");
}

}  // namespace
}  // namespace tolva
