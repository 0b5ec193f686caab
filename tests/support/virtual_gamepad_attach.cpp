// VirtualGamepad::attach, apart from the rest of the class: the one part that needs GoogleTest,
// which the gamepad preload must not bring into the program.

#include <gtest/gtest.h>

#include "virtual_gamepad.hpp"

namespace tolva::testing {

std::unique_ptr<VirtualGamepad> VirtualGamepad::attach(Type type) {
  auto gamepad = try_attach(type);
  if (gamepad) return std::move(*gamepad);
  ADD_FAILURE() << "SDL_JoystickAttachVirtualEx: " << gamepad.error();
  return std::unique_ptr<VirtualGamepad>(new VirtualGamepad());
}

}  // namespace tolva::testing
