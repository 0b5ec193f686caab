#include "lib/run_system.hpp"

#include <utility>

#include "control/control_thread.hpp"
#include "gamepad_thread/gamepad_thread.hpp"
#include "sound_thread/sound_request.hpp"
#include "sound_thread/sound_thread.hpp"
#include "window/window.hpp"
#include "worker/start_gate.hpp"

namespace tolva {

std::expected<void, AnyError> run_system(const Config& config) {
  prepare_window();  // before the workers' threads exist, which make it slower
  // The workers set up their devices once the window shows its buttons, not while it starts:
  // see StartGate. Leaving this function on any path opens the gates too.
  GateOpener device_gates;
  SoundThread sound_thread = SoundThread::start(config, device_gates.gate());
  GamepadThread gamepad_thread =
      GamepadThread::start(config, sound_thread.sender(), device_gates.gate());
  ControlThread control_thread =
      ControlThread::start(config, sound_thread.sender(), device_gates.gate());
  PlayCallback play_callback = [sender = sound_thread.sender()](std::size_t bank_index) {
    send_play_bank(sender, bank_index);
  };

  if (auto window = run_window(config, std::move(play_callback), [&] { device_gates.open(); });
      !window) {
    // The handles go out of scope without a stop: their channels close and the threads run
    // on detached until the process ends.
    return std::unexpected(box_error(std::move(window.error())));
  }
  // The listener first: no play from outside comes after the sound worker has gone.
  if (auto control = std::move(control_thread).stop(); !control) {
    return std::unexpected(box_error(std::move(control.error())));
  }
  if (auto sound = std::move(sound_thread).stop(); !sound) {
    return std::unexpected(box_error(std::move(sound.error())));
  }
  if (auto gamepad = std::move(gamepad_thread).stop(); !gamepad) {
    return std::unexpected(box_error(std::move(gamepad.error())));
  }
  return {};
}

}  // namespace tolva
