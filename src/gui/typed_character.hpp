#pragma once
// The characters that key presses type, as the system's text lookup gives them.
//
// The toolkit reports typed characters itself, but only printable ones, and only those typed
// without Ctrl or Alt (its "character" report), or with their modifiers (its "character with
// modifiers" report, which still leaves out control characters). The window takes the report
// with modifiers and completes it from the key presses:
//   - Return and keypad Enter type U+000D, Tab U+0009, BackSpace U+0008, Escape U+001B and
//     Delete U+007F, whatever modifiers are held;
//   - Ctrl with a letter types that letter's control character, Ctrl+A U+0001 … Ctrl+Z U+001A,
//     with Shift or without; Ctrl with any other key types nothing;
//   - with Alt held (and no Ctrl) a key types the character it types without Alt.
// The two sources never deliver the same character: a key press types only control characters,
// which the toolkit never reports, and the reports typed with Ctrl held are dropped.

#include <optional>
#include <string_view>

namespace tolva::gui {

// The toolkit's codes for the keys and modifiers above. Its codes for the letter keys are the
// upper-case letters', and name the key's place on a US keyboard, not the letter it types.
namespace key_code {
inline constexpr int kA = 'A';
inline constexpr int kZ = 'Z';
inline constexpr int kEscape = 256;
inline constexpr int kEnter = 257;
inline constexpr int kTab = 258;
inline constexpr int kBackspace = 259;
inline constexpr int kDelete = 261;
inline constexpr int kKeypadEnter = 335;
}  // namespace key_code

namespace modifier {
inline constexpr int kShift = 0x1;
inline constexpr int kControl = 0x2;
inline constexpr int kAlt = 0x4;
}  // namespace modifier

// A key press or repeat.
struct KeyStroke {
  int key = 0;  // the toolkit's key code
  int modifiers = 0;
  // What the keyboard layout types on this key without modifiers (UTF-8), as the toolkit names
  // it; empty when it has no name for the key.
  std::string_view key_name;
};

// The control character that `stroke` types and the toolkit does not report, if any.
//
// For Ctrl+letter the letter is the one the layout puts on the key, so that Ctrl+A is the key
// that types "a" on any Latin layout (AZERTY's A sits where QWERTY has Q). On a layout whose key
// types no Latin character (Cyrillic, Greek …), the key's US place decides instead, so that
// Ctrl+letter keeps working there.
[[nodiscard]] std::optional<char32_t> character_of_key_stroke(const KeyStroke& stroke);

// The character that a report of the toolkit (a printable `code_point` typed with `modifiers`)
// delivers: the code point, unless Ctrl is held (Ctrl+letter comes from the key press) or it lies
// in a private-use range.
[[nodiscard]] std::optional<char32_t> character_of_report(char32_t code_point, int modifiers);

}  // namespace tolva::gui
