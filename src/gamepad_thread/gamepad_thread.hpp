#pragma once
// The gamepad worker's handle: the control channel's sending end and the worker's thread.

#include <expected>

#include "base/channel.hpp"
#include "config/config.hpp"
#include "gamepad_thread/gamepad_thread_error.hpp"
#include "gamepad_thread/gamepad_worker.hpp"
#include "sound_request/sound_request.hpp"
#include "worker/worker_handle.hpp"

namespace tolva {

class GamepadThread : public WorkerHandle<GamepadThreadError> {
 public:
  // Starts the worker; the library is created on the worker's thread once `library_gate` is
  // open. The bindings of each configuration on `reloads` replace those before.
  [[nodiscard]] static GamepadThread start(const Config& config, SoundSender sound_sender,
                                           StartGate library_gate = {},
                                           std::optional<Receiver<Config>> reloads = {});
  // The same with another way to create the library (tests use one that fails).
  [[nodiscard]] static GamepadThread start(const Config& config, SoundSender sound_sender,
                                           GamepadLibraryFactory create_library,
                                           StartGate library_gate = {},
                                           std::optional<Receiver<Config>> reloads = {});

  // stop() sends GamepadStop and waits for the worker. Dropping the handle without stop closes
  // the control channel and leaves the thread to end by itself.

 private:
  GamepadThread(Sender<GamepadStop> control, JoinHandle<GamepadThreadError> thread)
      : WorkerHandle(std::move(thread), send_on(std::move(control), GamepadStop{})) {}
};

}  // namespace tolva
