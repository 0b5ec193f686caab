#include "gamepad_thread/gamepad_thread.hpp"

#include <utility>

namespace tolva {

GamepadThread GamepadThread::start(const Config& config, SoundSender sound_sender) {
  return start(config, std::move(sound_sender), [] { return GamepadLibrary::create(); });
}

GamepadThread GamepadThread::start(const Config& config, SoundSender sound_sender,
                                   GamepadLibraryFactory create_library) {
  auto [control_sender, control_receiver] = make_channel<GamepadStop>();
  auto thread = spawn_worker(
      [parts = GamepadWorkerParts{config, std::move(sound_sender), std::move(control_receiver),
                                  std::move(create_library)}]() mutable {
        return run_gamepad_worker(std::move(parts));
      });
  return GamepadThread(std::move(control_sender), std::move(thread));
}

std::expected<void, GamepadThreadError> GamepadThread::stop() && {
  return stop_worker(std::move(control_), std::move(thread_), GamepadStop{});
}

}  // namespace tolva
