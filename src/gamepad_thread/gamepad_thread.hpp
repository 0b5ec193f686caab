#pragma once
// The gamepad worker's handle: the control channel's sending end and the worker's thread.

#include <expected>

#include "base/channel.hpp"
#include "config/config.hpp"
#include "gamepad_thread/gamepad_thread_error.hpp"
#include "gamepad_thread/gamepad_worker.hpp"
#include "sound_request/sound_request.hpp"
#include "worker/worker.hpp"

namespace tolva {

class GamepadThread {
 public:
  // Starts the worker; the library is created on the worker's thread once `library_gate` is
  // open.
  [[nodiscard]] static GamepadThread start(const Config& config, SoundSender sound_sender,
                                           StartGate library_gate = {});
  // The same with another way to create the library (tests use one that fails).
  [[nodiscard]] static GamepadThread start(const Config& config, SoundSender sound_sender,
                                           GamepadLibraryFactory create_library,
                                           StartGate library_gate = {});

  // Asks the worker to stop and waits for it. Dropping the handle without stop closes the
  // control channel and leaves the thread to end by itself.
  [[nodiscard]] std::expected<void, GamepadThreadError> stop() &&;

 private:
  GamepadThread(Sender<GamepadStop> control, JoinHandle<GamepadThreadError> thread)
      : control_(std::move(control)), thread_(std::move(thread)) {}

  Sender<GamepadStop> control_;
  JoinHandle<GamepadThreadError> thread_;
};

}  // namespace tolva
