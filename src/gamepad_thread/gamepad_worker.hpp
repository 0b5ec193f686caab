#pragma once
// The gamepad worker's body: polls the gamepad library, prints every button release as
// "Gamepad {} button: {}" and turns bound releases into play_bank requests; a bank with `hold`
// plays on its button's press and gets a release request when the button comes up (or its
// gamepad goes).

#include <expected>
#include <functional>
#include <optional>

#include "base/channel.hpp"
#include "config/config.hpp"
#include "gamepad/library.hpp"
#include "gamepad_thread/gamepad_thread_error.hpp"
#include "sound_request/sound_request.hpp"
#include "worker/start_gate.hpp"

namespace tolva {

// A message on the control channel: a request to stop.
struct GamepadStop {};

using GamepadLibraryFactory =
    std::move_only_function<std::expected<GamepadLibrary, GamepadLibraryError>()>;

// Everything the worker owns, kept by the worker's thread until it ends.
struct GamepadWorkerParts {
  Config config;
  SoundSender sound_sender;
  Receiver<GamepadStop> control;
  GamepadLibraryFactory create_library;
  StartGate library_gate;  // the library is created once it is open
  // The configurations reloaded since, whose bindings replace the ones before (none: never).
  std::optional<Receiver<Config>> reloads{};
};

// The worker body: success after a stop message, Recv when the control channel has closed,
// GamepadLibrary when the library cannot start.
[[nodiscard]] std::expected<void, GamepadThreadError> run_gamepad_worker(GamepadWorkerParts& parts);

}  // namespace tolva
