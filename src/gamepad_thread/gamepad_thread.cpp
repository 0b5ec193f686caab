#include "gamepad_thread/gamepad_thread.hpp"

#include <utility>

#include "base/console.hpp"
#include "base/escape.hpp"

namespace tolva {

GamepadThread GamepadThread::start(const Config& config, SoundSender sound_sender,
                                   StartGate library_gate,
                                   std::optional<Receiver<Config>> reloads) {
  return start(
      config, std::move(sound_sender), [] { return GamepadLibrary::create(); },
      std::move(library_gate), std::move(reloads));
}

GamepadThread GamepadThread::start(const Config& config, SoundSender sound_sender,
                                   GamepadLibraryFactory create_library, StartGate library_gate,
                                   std::optional<Receiver<Config>> reloads) {
  auto [control_sender, control_receiver] = make_channel<GamepadStop>();
  auto thread = spawn_worker(
      [parts = GamepadWorkerParts{config, std::move(sound_sender), std::move(control_receiver),
                                  std::move(create_library), std::move(library_gate),
                                  std::move(reloads)}]() mutable {
        auto outcome = run_gamepad_worker(parts);
        // The control receiver closes before the sound sender goes with `parts`: once the sound
        // channel has lost this sender, no stop request can reach the worker any more.
        const bool stop_delivered =
            close_and_find_stop(parts.control, [](const GamepadStop&) { return true; });
        // A library that cannot start is the worker's own failure; Recv means start-up let it go.
        if (!outcome && !stop_delivered &&
            outcome.error().get_if<GamepadThreadError::GamepadLibrary>()) {
          console::err_line(printable(outcome.error().display()));
        }
        return outcome;
      });
  return GamepadThread(std::move(control_sender), std::move(thread));
}

}  // namespace tolva
