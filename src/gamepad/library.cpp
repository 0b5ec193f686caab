#include "gamepad/library.hpp"

#include <SDL.h>

#include <map>
#include <set>
#include <utility>

#include "sdl/sdl_guard.hpp"
#include "sdl/sdl_library.hpp"

namespace tolva {

GamepadButton button_from_sdl(int sdl_controller_button) {
  switch (sdl_controller_button) {
    case SDL_CONTROLLER_BUTTON_A:
      return GamepadButton::South;
    case SDL_CONTROLLER_BUTTON_B:
      return GamepadButton::East;
    case SDL_CONTROLLER_BUTTON_Y:
      return GamepadButton::North;
    case SDL_CONTROLLER_BUTTON_X:
      return GamepadButton::West;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER:
      return GamepadButton::LeftTrigger;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER:
      return GamepadButton::RightTrigger;
    case SDL_CONTROLLER_BUTTON_BACK:
      return GamepadButton::Select;
    case SDL_CONTROLLER_BUTTON_START:
      return GamepadButton::Start;
    case SDL_CONTROLLER_BUTTON_GUIDE:
      return GamepadButton::Mode;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK:
      return GamepadButton::LeftThumb;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK:
      return GamepadButton::RightThumb;
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
      return GamepadButton::DPadUp;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
      return GamepadButton::DPadDown;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
      return GamepadButton::DPadLeft;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
      return GamepadButton::DPadRight;
    default:
      return GamepadButton::Unknown;  // misc, paddles, touchpad
  }
}

TriggerLatch::Change TriggerLatch::update(double travel) {
  if (!pressed_ && travel >= kPressAt) {
    pressed_ = true;
    return Change::Pressed;
  }
  if (pressed_ && travel <= kReleaseAt) {
    pressed_ = false;
    return Change::Released;
  }
  return Change::None;
}

namespace {

struct CloseController {
  void operator()(SDL_GameController* controller) const {
    TOLVA_SDL(SDL_GameControllerClose)(controller);
  }
};
struct CloseJoystick {
  void operator()(SDL_Joystick* joystick) const { TOLVA_SDL(SDL_JoystickClose)(joystick); }
};

// One open device: a game controller, or a joystick SDL has no controller mapping for.
struct Device {
  std::unique_ptr<SDL_GameController, CloseController> controller;
  std::unique_ptr<SDL_Joystick, CloseJoystick> joystick;
  std::set<int> mapped_joystick_buttons;  // a controller's joystick buttons that its mapping uses
  TriggerLatch left_trigger;
  TriggerLatch right_trigger;
};

// The joystick buttons behind a controller's buttons and axes (a trigger may be a plain button).
std::set<int> mapped_joystick_buttons(SDL_GameController* controller) {
  std::set<int> buttons;
  auto add = [&](const SDL_GameControllerButtonBind& bind) {
    if (bind.bindType == SDL_CONTROLLER_BINDTYPE_BUTTON) buttons.insert(bind.value.button);
  };
  for (int button = 0; button < SDL_CONTROLLER_BUTTON_MAX; ++button) {
    add(TOLVA_SDL(SDL_GameControllerGetBindForButton)(
        controller, static_cast<SDL_GameControllerButton>(button)));
  }
  for (int axis = 0; axis < SDL_CONTROLLER_AXIS_MAX; ++axis) {
    add(TOLVA_SDL(SDL_GameControllerGetBindForAxis)(controller,
                                                    static_cast<SDL_GameControllerAxis>(axis)));
  }
  return buttons;
}

GamepadEvent event_of(GamepadEvent::Kind kind, SDL_JoystickID which,
                      GamepadButton button = GamepadButton::Unknown) {
  return {kind, static_cast<std::size_t>(which), button};
}

}  // namespace

struct GamepadLibrary::Devices {
  explicit Devices(SdlGuard sdl_guard) : guard(std::move(sdl_guard)) {}

  // Declared first so that it goes last: the devices are closed while SDL still runs.
  SdlGuard guard;
  std::map<SDL_JoystickID, Device> open;

  // Opens the device at SDL's device index unless it is open already (a device that was there
  // when the library started is opened at once and announced again by its queued added event).
  std::optional<SDL_JoystickID> open_device(int device_index) {
    const SDL_JoystickID id = TOLVA_SDL(SDL_JoystickGetDeviceInstanceID)(device_index);
    if (id < 0 || open.contains(id)) return std::nullopt;  // gone again, or already open
    Device device;
    if (TOLVA_SDL(SDL_IsGameController)(device_index)) {
      device.controller.reset(TOLVA_SDL(SDL_GameControllerOpen)(device_index));
      if (!device.controller) return std::nullopt;
      device.mapped_joystick_buttons = mapped_joystick_buttons(device.controller.get());
    } else {
      device.joystick.reset(TOLVA_SDL(SDL_JoystickOpen)(device_index));
      if (!device.joystick) return std::nullopt;
    }
    open.emplace(id, std::move(device));
    return id;
  }

  GamepadEvent translate(const SDL_Event& event) {
    using Kind = GamepadEvent::Kind;
    switch (event.type) {
      case SDL_JOYDEVICEADDED:
        if (auto id = open_device(event.jdevice.which)) return event_of(Kind::Connected, *id);
        return {};
      case SDL_JOYDEVICEREMOVED:
        open.erase(event.jdevice.which);
        return event_of(Kind::Disconnected, event.jdevice.which);
      case SDL_CONTROLLERBUTTONDOWN:
      case SDL_CONTROLLERBUTTONUP:
        return event_of(
            event.type == SDL_CONTROLLERBUTTONUP ? Kind::ButtonReleased : Kind::ButtonPressed,
            event.cbutton.which, button_from_sdl(event.cbutton.button));
      case SDL_CONTROLLERAXISMOTION:
        return trigger_event(event.caxis);
      case SDL_JOYBUTTONDOWN:
      case SDL_JOYBUTTONUP: {
        // A controller reports each mapped button twice, as joystick and as controller button;
        // only buttons outside its mapping, and every button of an unmapped joystick, are
        // taken from here.
        auto device = open.find(event.jbutton.which);
        if (device == open.end() ||
            device->second.mapped_joystick_buttons.contains(event.jbutton.button)) {
          return {};
        }
        return event_of(event.type == SDL_JOYBUTTONUP ? Kind::ButtonReleased : Kind::ButtonPressed,
                        event.jbutton.which);
      }
      default:
        return {};
    }
  }

  GamepadEvent trigger_event(const SDL_ControllerAxisEvent& axis) {
    const bool left = axis.axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT;
    if (!left && axis.axis != SDL_CONTROLLER_AXIS_TRIGGERRIGHT) return {};
    auto device = open.find(axis.which);
    if (device == open.end()) return {};
    TriggerLatch& latch = left ? device->second.left_trigger : device->second.right_trigger;
    // SDL reports a trigger from 0 (at rest) to SDL_JOYSTICK_AXIS_MAX (fully pulled).
    const double travel = static_cast<double>(axis.value) / SDL_JOYSTICK_AXIS_MAX;
    const GamepadButton button = left ? GamepadButton::LeftTrigger2 : GamepadButton::RightTrigger2;
    switch (latch.update(travel)) {
      case TriggerLatch::Change::Pressed:
        return event_of(GamepadEvent::Kind::ButtonPressed, axis.which, button);
      case TriggerLatch::Change::Released:
        return event_of(GamepadEvent::Kind::ButtonReleased, axis.which, button);
      case TriggerLatch::Change::None:
        break;
    }
    return {};
  }
};

std::expected<GamepadLibrary, GamepadLibraryError> GamepadLibrary::create() {
  auto guard = SdlGuard::init(
      SDL_INIT_GAMECONTROLLER,
      {
          // Releases count whichever window has the keyboard focus.
          {SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1"},
          // Without the sentinel every poll first asks the devices for their state, so an empty
          // poll means nothing is pending at all, not merely that one batch has been read.
          {SDL_HINT_POLL_SENTINEL, "0"},
      });
  if (!guard) {
    return std::unexpected(
        GamepadLibraryError(GamepadLibraryError::SdlInit{guard.error().display()}));
  }
  auto devices = std::make_unique<Devices>(std::move(*guard));
  for (int index = 0; index < TOLVA_SDL(SDL_NumJoysticks)(); ++index) {
    (void)devices->open_device(index);
  }
  return GamepadLibrary(std::move(devices));
}

GamepadLibrary::GamepadLibrary(std::unique_ptr<Devices> devices) : devices_(std::move(devices)) {}

GamepadLibrary::GamepadLibrary(GamepadLibrary&&) noexcept = default;

GamepadLibrary::~GamepadLibrary() = default;

std::optional<GamepadEvent> GamepadLibrary::next_event() {
  SDL_Event event;
  if (TOLVA_SDL(SDL_PollEvent)(&event) == 0) return std::nullopt;
  return devices_->translate(event);
}

bool GamepadLibrary::has_open_devices() const {
  return !devices_->open.empty();
}

}  // namespace tolva
