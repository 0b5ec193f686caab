#include "virtual_gamepad.hpp"

#include <cmath>
#include <thread>

namespace tolva::testing {

std::expected<std::unique_ptr<VirtualGamepad>, std::string> VirtualGamepad::try_attach(Type type) {
  std::unique_ptr<VirtualGamepad> gamepad(new VirtualGamepad());
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  if (type == Type::Controller) {
    // SDL's mapping for it covers every controller button but the touchpad, so the joystick
    // button behind SDL_CONTROLLER_BUTTON_TOUCHPAD is one outside the mapping.
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "Tolva test controller";
  } else {
    // Without the controller type SDL has no mapping for it: a plain joystick.
    desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = 2;
    desc.nbuttons = 4;
    desc.name = "Tolva test joystick";
  }
  desc.userdata = gamepad.get();
  desc.Update = &VirtualGamepad::update;
  const int device_index = SDL_JoystickAttachVirtualEx(&desc);
  if (device_index < 0) return std::unexpected(std::string(SDL_GetError()));
  gamepad->instance_id_ = SDL_JoystickGetDeviceInstanceID(device_index);
  return gamepad;
}

VirtualGamepad::~VirtualGamepad() {
  detach();
}

void VirtualGamepad::detach() {
  if (instance_id_ < 0) return;
  // SDL detaches by device index, which shifts as devices come and go.
  for (int index = 0; index < SDL_NumJoysticks(); ++index) {
    if (SDL_JoystickGetDeviceInstanceID(index) == instance_id_) {
      SDL_JoystickDetachVirtual(index);
      break;
    }
  }
  instance_id_ = -1;
}

void VirtualGamepad::press(int button) {
  queue({Change::Kind::Button, button, 1});
}

void VirtualGamepad::release(int button) {
  queue({Change::Kind::Button, button, 0});
}

void VirtualGamepad::pull_trigger(int axis, double travel) {
  // The controller layer maps a trigger's raw range [-32768, 32767] onto [0, 32767].
  const auto raw = static_cast<Sint16>(std::lround(travel * 65535.0 - 32768.0));
  queue({Change::Kind::Axis, axis, raw});
}

void VirtualGamepad::queue(Change change) {
  std::lock_guard lock(mutex_);
  changes_.push_back(change);
}

bool VirtualGamepad::wait_until_applied(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      // One more update after the last change: the update that applied it, and the events
      // SDL made of it, are complete.
      if (changes_.empty() && updates_ > last_change_at_) return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void SDLCALL VirtualGamepad::update(void* self_pointer) {
  auto* self = static_cast<VirtualGamepad*>(self_pointer);
  // Opened before attach() has learnt the id: keep the changes for the next update.
  const SDL_JoystickID instance_id = self->instance_id_.load();
  if (instance_id < 0) return;
  Change change{};
  {
    std::lock_guard lock(self->mutex_);
    ++self->updates_;
    if (self->changes_.empty()) return;
    change = self->changes_.front();
    self->changes_.pop_front();
    self->last_change_at_ = self->updates_;
  }
  // Runs inside SDL's joystick update, which holds SDL's (recursive) joystick lock; the device
  // is open, or SDL would not update it.
  SDL_Joystick* joystick = SDL_JoystickFromInstanceID(instance_id);
  if (!joystick) return;
  if (change.kind == Change::Kind::Button) {
    SDL_JoystickSetVirtualButton(joystick, change.index, static_cast<Uint8>(change.value));
  } else {
    SDL_JoystickSetVirtualAxis(joystick, change.index, change.value);
  }
}

}  // namespace tolva::testing
