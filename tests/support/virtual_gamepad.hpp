#pragma once
// A gamepad for tests: one of SDL's virtual joysticks, driven by a script of state changes.
//
// SDL keeps only a virtual device's current state and turns changes into events when the
// joystick subsystem updates, which happens inside SDL_PollEvent on whichever thread polls.
// Setting a button down and up again between two polls would therefore be lost. So the test
// queues the changes here, and the device's update callback (running on the polling thread)
// applies exactly one of them per update: every change becomes its own events, in order.
//
// The callback runs only while the device is open, so queued changes wait until the library
// under test has opened the device. Attaching needs SDL's joystick subsystem: hold an SdlGuard.
//
// Everything but attach() needs SDL alone, so the gamepad preload carries this class into the
// real program (gamepad_preload.cpp); attach() belongs to the tests and fails the running test.

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

namespace tolva::testing {

class VirtualGamepad {
 public:
  enum class Type { Controller, UnmappedJoystick };

  // Attaches a new device; a Controller has SDL's standard buttons and axes. The error is
  // SDL's text.
  [[nodiscard]] static std::expected<std::unique_ptr<VirtualGamepad>, std::string> try_attach(
      Type type = Type::Controller);
  // As try_attach, but a refusal fails the running test and leaves a detached gamepad.
  [[nodiscard]] static std::unique_ptr<VirtualGamepad> attach(Type type = Type::Controller);
  ~VirtualGamepad();  // detaches
  VirtualGamepad(const VirtualGamepad&) = delete;
  VirtualGamepad& operator=(const VirtualGamepad&) = delete;

  // SDL's instance id: the gamepad number the library reports.
  [[nodiscard]] std::size_t number() const { return static_cast<std::size_t>(instance_id_.load()); }

  [[nodiscard]] bool attached() const { return instance_id_.load() >= 0; }

  // Queue state changes. `button` is an SDL_GameControllerButton for a Controller, a plain
  // button index for an UnmappedJoystick.
  void press(int button);
  void release(int button);
  void click(int button) {
    press(button);
    release(button);
  }
  // Moves a trigger (SDL_CONTROLLER_AXIS_TRIGGERLEFT / ...RIGHT) to `travel` of its way,
  // 0 at rest and 1 fully pulled. Each queued travel must differ from the one before.
  void pull_trigger(int axis, double travel);

  // Waits until every queued change has been applied and turned into events. False on time-out.
  bool wait_until_applied(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  void detach();

 private:
  struct Change {
    enum class Kind { Button, Axis } kind;
    int index;
    Sint16 value;
  };

  VirtualGamepad() = default;
  void queue(Change change);
  static void SDLCALL update(void* self);

  std::mutex mutex_;
  std::deque<Change> changes_;
  std::size_t updates_ = 0;                       // update calls so far
  std::size_t last_change_at_ = 0;                // the update call that applied the latest change
  std::atomic<SDL_JoystickID> instance_id_ = -1;  // -1 once detached
};

}  // namespace tolva::testing
