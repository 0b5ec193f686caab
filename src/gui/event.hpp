#pragma once
// The input events of a window, as the GUI layer reports them to the application. They carry no
// toolkit types, so the application's state and its update run and test without a window.

#include <variant>

namespace tolva::gui {

// Keyboard events come in four kinds; only CharacterReceived carries text. The characters a key
// press types come right after its KeyPressed (a held key's repeats too: each is a KeyPressed
// again, then its characters).
struct KeyPressed {
  int key = 0;  // the toolkit's key code: the key's place on a US keyboard, or unknown (-1)
  int modifiers = 0;
  int scancode = 0;  // the physical key, which every key has, known to the toolkit or not
};
struct KeyReleased {
  int key = 0;
  int modifiers = 0;
  int scancode = 0;
};
struct CharacterReceived {
  char32_t character = 0;  // a Unicode scalar value outside the private-use ranges
};
struct ModifiersChanged {
  int modifiers = 0;
};

struct MouseEvent {
  enum class Kind {
    CursorMoved,
    CursorEntered,
    CursorLeft,
    ButtonPressed,
    ButtonReleased,
    WheelScrolled
  };
  Kind kind = Kind::CursorMoved;
  double x = 0;  // cursor position, or the scroll offsets for WheelScrolled
  double y = 0;
};

struct WindowEvent {
  enum class Kind { Resized, Focused, Unfocused, Minimized, Restored, Exposed };
  Kind kind = Kind::Resized;
  int width = 0;  // for Resized
  int height = 0;
};

using Event = std::variant<KeyPressed, KeyReleased, CharacterReceived, ModifiersChanged, MouseEvent,
                           WindowEvent>;

// Whether the window layer delivers `code_point` as a typed character: it must be a Unicode
// scalar value and lie outside the private-use ranges (U+E000–U+F8FF, U+F0000–U+FFFFD,
// U+100000–U+10FFFD), which keyboards use for function keys rather than for text.
[[nodiscard]] constexpr bool is_deliverable_character(char32_t code_point) {
  if (code_point >= 0xD800 && code_point <= 0xDFFF) return false;  // surrogates
  if (code_point > 0x10FFFF) return false;
  if (code_point >= 0xE000 && code_point <= 0xF8FF) return false;
  if (code_point >= 0xF0000 && code_point <= 0xFFFFD) return false;
  if (code_point >= 0x100000 && code_point <= 0x10FFFD) return false;
  return true;
}

}  // namespace tolva::gui
