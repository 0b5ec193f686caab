#pragma once
// The control listener's handle: a worker handle whose stop rings the listener's bell, an eventfd
// that wakes it from its wait on the sockets. A handle released without stop rings it as well:
// the listener then removes its socket and ends, detached.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>

#include "base/channel.hpp"
#include "config/config.hpp"
#include "control/control_thread_error.hpp"
#include "control/listener.hpp"
#include "sound_request/sound_request.hpp"
#include "worker/start_gate.hpp"
#include "worker/worker_handle.hpp"

namespace tolva {

class ControlThread : public WorkerHandle<ControlThreadError> {
 public:
  // Starts the listener on the user's socket directory (socket_directory()); it opens the
  // socket once `gate` is open.
  [[nodiscard]] static ControlThread start(const Config& config, SoundSender sound_sender,
                                           StartGate gate = {}, ControlReload reload = {});
  // The same on another directory.
  [[nodiscard]] static ControlThread start_at(std::filesystem::path directory, const Config& config,
                                              SoundSender sound_sender, StartGate gate = {},
                                              ControlReload reload = {});

 private:
  using WorkerHandle::WorkerHandle;
};

}  // namespace tolva
