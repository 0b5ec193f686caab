/*
 * Checks the two functions that turn keyboard events into characters: character_of_key_stroke for
 * key presses and character_of_report for the toolkit's character reports. The first two tests run
 * each function alone over a table, an empty optional meaning that nothing is typed. The last test
 * feeds one key press to both and compares what they deliver together. Between them the functions
 * must split the characters: what one delivers the other has to leave out, or a press would type
 * twice.
 */
#include "gui/typed_character.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolva::gui {
namespace {

using namespace key_code;
using namespace modifier;

constexpr int kNone = 0;
// More of the toolkit's key codes: the US places of these keys.
constexpr int kKeyQ = 'Q';
constexpr int kKeyM = 'M';
constexpr int kKey1 = '1';
constexpr int kKeySemicolon = ';';
constexpr int kKeyF1 = 290;

TEST(TypedCharacter, KeyStrokesTypeTheControlCharactersThatTheToolkitDoesNotReport) {
  const struct {
    std::string what;
    // Key code, held modifiers and the key's name as UTF-8. The code stands for the US place, so
    // the AZERTY key named "a" comes with kKeyQ. Under Ctrl an ASCII name decides, giving U+0001
    // here and nothing for ",", while a name such as Cyrillic ef falls back to the place if that
    // is a letter.
    KeyStroke stroke;
    // A letter under Ctrl types its number in the alphabet: A gives 1, Z gives 26 (0x1A), and M
    // gives 13, the same character as Return. Plain letters stay empty here because the toolkit's
    // report brings them.
    std::optional<char32_t> typed;
  } cases[] = {
      {"Return", {kEnter, kNone, ""}, U'\r'},
      {"keypad Enter", {kKeypadEnter, kNone, ""}, U'\r'},
      {"Tab", {kTab, kNone, ""}, U'\t'},
      {"BackSpace", {kBackspace, kNone, ""}, U'\b'},
      {"Escape", {kEscape, kNone, ""}, U'\x1B'},
      {"Delete", {kDelete, kNone, ""}, U'\x7F'},
      {"Shift+Tab", {kTab, kShift, ""}, U'\t'},
      {"Ctrl+Return", {kEnter, kControl, ""}, U'\r'},
      {"Alt+Escape", {kEscape, kAlt, ""}, U'\x1B'},
      {"Ctrl+A", {kA, kControl, "a"}, U'\x01'},
      {"Ctrl+Shift+A", {kA, kControl | kShift, "a"}, U'\x01'},
      {"Ctrl+Alt+A", {kA, kControl | kAlt, "a"}, U'\x01'},
      {"Ctrl+Z", {kZ, kControl, "z"}, U'\x1A'},
      {"Ctrl+M", {kKeyM, kControl, "m"}, U'\r'},
      {"Ctrl on a key whose name is upper case", {kA, kControl, "A"}, U'\x01'},
      {"Ctrl+A on AZERTY, the key at Q's place", {kKeyQ, kControl, "a"}, U'\x01'},
      {"Ctrl+M on AZERTY, the key at ;'s place", {kKeySemicolon, kControl, "m"}, U'\r'},
      {"Ctrl+, on AZERTY, the key at M's place", {kKeyM, kControl, ","}, std::nullopt},
      {"Ctrl+Cyrillic ef, the key at A's place", {kA, kControl, "\xD1\x84"}, U'\x01'},
      {"Ctrl+Greek omega, the key at Z's place", {kZ, kControl, "\xCF\x89"}, U'\x1A'},
      {"Ctrl on a letter key without a name", {kA, kControl, ""}, U'\x01'},
      {"Ctrl+1", {kKey1, kControl, "1"}, std::nullopt},
      {"Ctrl+F1", {kKeyF1, kControl, ""}, std::nullopt},
      {"Ctrl+é on a key beyond A-Z", {kKey1, kControl, "\xC3\xA9"}, std::nullopt},
      {"a: the toolkit reports it", {kA, kNone, "a"}, std::nullopt},
      {"Shift+A: the toolkit reports it", {kA, kShift, "a"}, std::nullopt},
      {"Alt+A: the toolkit reports it", {kA, kAlt, "a"}, std::nullopt},
      {"F1", {kKeyF1, kNone, ""}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(character_of_key_stroke(c.stroke), c.typed) << c.what;
  }
}

TEST(TypedCharacter, ReportsDeliverTheirCharacterUnlessCtrlIsHeldOrItIsPrivateUse) {
  const struct {
    std::string what;
    char32_t code_point;
    int modifiers;
    // Empty where the report has to be dropped: a private use code point, or Ctrl held, with or
    // without Alt. Shift and Alt alone let the character through.
    std::optional<char32_t> delivered;
  } cases[] = {
      {"a", U'a', kNone, U'a'},
      {"Shift+A", U'A', kShift, U'A'},
      {"Alt+a", U'a', kAlt, U'a'},
      {"Alt+Shift+1", U'!', kAlt | kShift, U'!'},
      {"é", U'\u00E9', kNone, U'\u00E9'},
      {"a drum", U'\U0001F941', kNone, U'\U0001F941'},
      {"Ctrl+a: typed by the key press", U'a', kControl, std::nullopt},
      {"Ctrl+Alt+a: typed by the key press", U'a', kControl | kAlt, std::nullopt},
      {"Ctrl+1", U'1', kControl, std::nullopt},
      {"private use", U'\uE000', kNone, std::nullopt},
      {"supplementary private use", U'\U000F0000', kAlt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(character_of_report(c.code_point, c.modifiers), c.delivered) << c.what;
  }
}

// A whole key press: its key stroke and the toolkit's report with modifiers (a printable
// character or none, depending on the key and the input method) together deliver the key's
// character once, never twice, and Ctrl with a key that is no letter nothing.
TEST(TypedCharacter, AKeyPressDeliversItsCharacterOnce) {
  const struct {
    std::string what;
    KeyStroke stroke;
    std::optional<char32_t> reported;
    // A list, so that a character delivered twice shows up as two elements.
    std::vector<char32_t> delivered;
  } presses[] = {
      {"Return", {kEnter, kNone, ""}, std::nullopt, {U'\r'}},
      {"Alt+Escape", {kEscape, kAlt, ""}, std::nullopt, {U'\x1B'}},
      {"a", {kA, kNone, "a"}, U'a', {U'a'}},
      {"Alt+a", {kA, kAlt, "a"}, U'a', {U'a'}},
      {"Alt+Shift+1", {kKey1, kAlt | kShift, "1"}, U'!', {U'!'}},
      {"Ctrl+a, reported as a letter", {kA, kControl, "a"}, U'a', {U'\x01'}},
      {"Ctrl+a, not reported", {kA, kControl, "a"}, std::nullopt, {U'\x01'}},
      {"Ctrl+Shift+a, reported as a letter", {kA, kControl | kShift, "a"}, U'A', {U'\x01'}},
      {"Ctrl+Alt+a", {kA, kControl | kAlt, "a"}, U'a', {U'\x01'}},
      {"Ctrl+a on AZERTY", {kKeyQ, kControl, "a"}, U'a', {U'\x01'}},
      {"Ctrl+1", {kKey1, kControl, "1"}, U'1', {}},
  };
  for (const auto& press : presses) {
    std::vector<char32_t> delivered;
    if (const auto typed = character_of_key_stroke(press.stroke)) delivered.push_back(*typed);
    if (press.reported) {
      // The report is judged with the modifiers of the same stroke. For Ctrl+a reported as 'a',
      // the stroke has already given U+0001 and the report adds nothing; for a plain a it is the
      // other way round.
      const auto typed = character_of_report(*press.reported, press.stroke.modifiers);
      if (typed) delivered.push_back(*typed);
    }
    EXPECT_EQ(delivered, press.delivered) << press.what;
  }
}

}  // namespace
}  // namespace tolva::gui
