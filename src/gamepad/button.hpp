#pragma once
// The identities of gamepad buttons. The first nineteen can be named in the configuration's
// `button` field (in this order); `Unknown` stands for any button without one of them.

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace tolva {

enum class GamepadButton : std::uint8_t {
  South,
  East,
  North,
  West,
  C,
  Z,
  LeftTrigger,
  LeftTrigger2,
  RightTrigger,
  RightTrigger2,
  Select,
  Start,
  Mode,
  LeftThumb,
  RightThumb,
  DPadUp,
  DPadDown,
  DPadLeft,
  DPadRight,
  Unknown,
};

// The configurable names, in the order in which error messages list them.
inline constexpr std::array<std::pair<std::string_view, GamepadButton>, 19> button_names{{
    {"South", GamepadButton::South},
    {"East", GamepadButton::East},
    {"North", GamepadButton::North},
    {"West", GamepadButton::West},
    {"C", GamepadButton::C},
    {"Z", GamepadButton::Z},
    {"LeftTrigger", GamepadButton::LeftTrigger},
    {"LeftTrigger2", GamepadButton::LeftTrigger2},
    {"RightTrigger", GamepadButton::RightTrigger},
    {"RightTrigger2", GamepadButton::RightTrigger2},
    {"Select", GamepadButton::Select},
    {"Start", GamepadButton::Start},
    {"Mode", GamepadButton::Mode},
    {"LeftThumb", GamepadButton::LeftThumb},
    {"RightThumb", GamepadButton::RightThumb},
    {"DPadUp", GamepadButton::DPadUp},
    {"DPadDown", GamepadButton::DPadDown},
    {"DPadLeft", GamepadButton::DPadLeft},
    {"DPadRight", GamepadButton::DPadRight},
}};

// The printed name of an identity ("South", ..., "Unknown").
[[nodiscard]] constexpr std::string_view button_name(GamepadButton button) {
  const auto index = static_cast<std::size_t>(button);
  return index < button_names.size() ? button_names[index].first : "Unknown";
}

}  // namespace tolva
