#include "lib/run_system.hpp"

#include <utility>

#include "gamepad_thread/gamepad_thread.hpp"
#include "lib/stop_workers.hpp"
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
  PlayCallback play_callback = [sender = sound_thread.sender()](std::size_t bank_index) {
    send_play_bank(sender, bank_index);
  };

  if (auto window = run_window(config, std::move(play_callback), [&] { device_gates.open(); });
      !window) {
    // Both handles go out of scope without a stop: their channels close and the threads run
    // on detached until the process ends.
    return std::unexpected(box_error(std::move(window.error())));
  }
  // The gamepad worker is stopped even when the sound worker's stop fails: left running, its
  // SDL teardown would race the program's exit.
  WorkerStop stop_sound = stop_of(sound_thread);
  WorkerStop stop_gamepad = stop_of(gamepad_thread);
  return stop_workers({&stop_sound, &stop_gamepad});
}

}  // namespace tolva
