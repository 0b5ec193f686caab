#include "startup/run_system.hpp"

#include <utility>

#include "base/console.hpp"
#include "control/control_thread.hpp"
#include "gamepad_thread/gamepad_thread.hpp"
#include "midi_thread/midi_thread.hpp"
#include "sampler_window/sampler_window.hpp"
#include "sound_request/sound_request.hpp"
#include "sound_thread/sound_thread.hpp"
#include "startup/stop_workers.hpp"
#include "worker/start_gate.hpp"

namespace tolva {

std::expected<void, AnyError> run_system(const Config& config) {
  prepare_window();        // before any other thread exists, which would make it slower
  console::start_queue();  // from here on no line waits for the console
  // The workers set up their devices once the window is up, not while it starts: see StartGate.
  // The sound output opens while the window draws its first frame, so that the first key sounds
  // as soon as both are ready; the gamepads wait until the buttons show. Leaving this function
  // on any path opens the gates too.
  GateOpener output_gate;
  GateOpener gamepad_gate;
  // What sounds, and how the sound worker ended, for the window to show.
  auto [reports_out, reports_in] = make_sound_reports();
  SoundThread sound_thread = SoundThread::start(config, output_gate.gate(), std::move(reports_out));
  GamepadThread gamepad_thread =
      GamepadThread::start(config, sound_thread.sender(), gamepad_gate.gate());
  // MIDI notes play once the buttons show, like the gamepads.
  MidiThread midi_thread = MidiThread::start(config, sound_thread.sender(), gamepad_gate.gate());
  // The listener takes plays from outside once the buttons show, like the gamepads.
  ControlThread control_thread =
      ControlThread::start(config, sound_thread.sender(), gamepad_gate.gate());
  PlayCallback play_callback = [sender = sound_thread.sender()](std::size_t bank_index) {
    send_play_bank(sender, bank_index);
  };
  ReleaseCallback release_callback = [sender = sound_thread.sender()](std::size_t bank_index) {
    send_release(sender, bank_index);
  };

  if (auto window = run_window(
          config, std::move(play_callback), std::move(release_callback),
          [&] { output_gate.open(); }, [&] { gamepad_gate.open(); }, std::move(reports_in));
      !window) {
    // The handles go out of scope without a stop: their channels close and the threads run
    // on detached until the process ends.
    return std::unexpected(box_error(std::move(window.error())));
  }
  // The listener and the MIDI worker first: no play from outside comes after the sound worker
  // has gone. Every worker is stopped even when one before it fails: the gamepad worker, left
  // running, would race its SDL teardown against the program's exit.
  WorkerStop stop_control = stop_of(control_thread);
  WorkerStop stop_midi = stop_of(midi_thread);
  WorkerStop stop_sound = stop_of(sound_thread);
  WorkerStop stop_gamepad = stop_of(gamepad_thread);
  return stop_workers({&stop_control, &stop_midi, &stop_sound, &stop_gamepad});
}

}  // namespace tolva
