#pragma once
// The gamepad library: a thin layer over SDL's game-controller API for the gamepad worker.
//
// It numbers each gamepad by SDL's joystick instance id, opens gamepads as they appear and closes
// them when they go, and reports button presses and releases without ever blocking. Controller
// buttons get their identities from SDL's mapping; the analog triggers become the buttons
// LeftTrigger2 / RightTrigger2 with a press and a release threshold; every other button (SDL's
// extra buttons, paddles, touchpad, joystick buttons outside a controller's mapping, and all
// buttons of joysticks SDL cannot map as a controller) is Unknown.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/error_enum.hpp"
#include "gamepad/button.hpp"

namespace tolva {

// SDL could not start its game-controller support.
//   display: "could not start SDL's game controller support: {SDL's text}"
//   debug:   SdlInit { message: "{SDL's text}" }
class GamepadLibraryError final : public ErrorEnum<GamepadLibraryError> {
 public:
  struct SdlInit {
    std::string message;
    static constexpr auto shape = debug_form::record("SdlInit", "message");
    std::string display() const {
      return "could not start SDL's game controller support: " + message;
    }
  };
  using Variant = std::variant<SdlInit>;

  GamepadLibraryError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit

 private:
  friend ErrorEnum;
  Variant variant_;
};

struct GamepadEvent {
  enum class Kind {
    ButtonPressed,
    ButtonReleased,
    Connected,
    Disconnected,
    Other,  // axis motion, dropped events, events of other SDL subsystems, ...
  };
  Kind kind = Kind::Other;
  std::size_t gamepad = 0;                        // SDL's instance id of the device
  GamepadButton button = GamepadButton::Unknown;  // for the button kinds

  bool operator==(const GamepadEvent&) const = default;
};

// The identity of an SDL_GameControllerButton value (Unknown for those without one).
[[nodiscard]] GamepadButton button_from_sdl(int sdl_controller_button);

// Turns an analog trigger's travel (0 = at rest, 1 = fully pulled) into presses and releases.
// Between the two thresholds the trigger keeps its state, so a value that jitters around one
// threshold does not fire a stream of releases.
class TriggerLatch {
 public:
  static constexpr double kPressAt = 0.75;    // pressed once the travel reaches this
  static constexpr double kReleaseAt = 0.65;  // released once it falls back to this or less

  enum class Change { None, Pressed, Released };
  [[nodiscard]] Change update(double travel);
  [[nodiscard]] bool pressed() const { return pressed_; }

 private:
  bool pressed_ = false;
};

class GamepadLibrary {
 public:
  // Starts SDL's game-controller support and opens the gamepads that are already connected.
  [[nodiscard]] static std::expected<GamepadLibrary, GamepadLibraryError> create();

  GamepadLibrary(GamepadLibrary&&) noexcept;
  GamepadLibrary& operator=(GamepadLibrary&&) = delete;
  GamepadLibrary(const GamepadLibrary&) = delete;
  GamepadLibrary& operator=(const GamepadLibrary&) = delete;
  ~GamepadLibrary();

  // The next pending event, or nothing when none is pending. Never blocks. Asks the devices
  // for their state first, so "nothing" means that nothing has happened since the last call.
  [[nodiscard]] std::optional<GamepadEvent> next_event();
  // Whether a gamepad or joystick is open. Without one, only a newly connected device can bring an
  // event, so a caller may ask less often.
  [[nodiscard]] bool has_open_devices() const;

 private:
  // SDL's guard and the open devices.
  struct Devices;
  explicit GamepadLibrary(std::unique_ptr<Devices> devices);

  std::unique_ptr<Devices> devices_;
};

}  // namespace tolva
