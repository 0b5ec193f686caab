#include "gui/typed_character.hpp"

#include <GLFW/glfw3.h>

#include "gui/event.hpp"

namespace tolva::gui {

static_assert(key_code::kA == GLFW_KEY_A && key_code::kZ == GLFW_KEY_Z);
static_assert(key_code::kEscape == GLFW_KEY_ESCAPE && key_code::kEnter == GLFW_KEY_ENTER &&
              key_code::kTab == GLFW_KEY_TAB && key_code::kBackspace == GLFW_KEY_BACKSPACE &&
              key_code::kDelete == GLFW_KEY_DELETE && key_code::kKeypadEnter == GLFW_KEY_KP_ENTER);
static_assert(modifier::kShift == GLFW_MOD_SHIFT && modifier::kControl == GLFW_MOD_CONTROL &&
              modifier::kAlt == GLFW_MOD_ALT);

namespace {

bool is_ascii_letter(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

// The letter that Ctrl combines with on this key, if any.
std::optional<char32_t> control_letter(const KeyStroke& stroke) {
  const auto& name = stroke.key_name;
  const bool ascii_name = name.size() == 1 && static_cast<unsigned char>(name[0]) < 0x80;
  if (ascii_name) {
    const char32_t typed = static_cast<unsigned char>(name[0]);
    if (is_ascii_letter(typed)) return typed;
    return std::nullopt;  // a digit or a sign on a Latin layout
  }
  // No name, or a character beyond ASCII: the key's US place.
  if (stroke.key >= key_code::kA && stroke.key <= key_code::kZ) {
    return static_cast<char32_t>(stroke.key);
  }
  return std::nullopt;
}

}  // namespace

std::optional<char32_t> character_of_key_stroke(const KeyStroke& stroke) {
  switch (stroke.key) {
    case key_code::kEnter:
    case key_code::kKeypadEnter:
      return U'\r';
    case key_code::kTab:
      return U'\t';
    case key_code::kBackspace:
      return U'\b';
    case key_code::kEscape:
      return U'\x1B';
    case key_code::kDelete:
      return U'\x7F';
    default:
      break;
  }
  if (!(stroke.modifiers & modifier::kControl)) return std::nullopt;
  const auto letter = control_letter(stroke);
  if (!letter) return std::nullopt;
  return *letter & 0x1F;  // the same for upper and lower case: Ctrl+A and Ctrl+Shift+A
}

std::optional<char32_t> character_of_report(char32_t code_point, int modifiers) {
  if (modifiers & modifier::kControl) return std::nullopt;
  if (!is_deliverable_character(code_point)) return std::nullopt;
  return code_point;
}

}  // namespace tolva::gui
