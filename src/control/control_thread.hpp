#pragma once
// The control listener's handle: the control channel's sending end, the bell that wakes the
// listener from its wait on the sockets, and the listener's thread.

#include <expected>
#include <filesystem>
#include <optional>

#include "base/channel.hpp"
#include "base/unique_fd.hpp"
#include "config/config.hpp"
#include "control/control_thread_error.hpp"
#include "control/listener.hpp"
#include "sound_request/sound_request.hpp"
#include "worker/start_gate.hpp"
#include "worker/worker.hpp"

namespace tolva {

class ControlThread {
 public:
  // Starts the listener on the user's socket directory (socket_directory()); it opens the
  // socket once `gate` is open.
  [[nodiscard]] static ControlThread start(const Config& config, SoundSender sound_sender,
                                           StartGate gate = {});
  // The same on another directory.
  [[nodiscard]] static ControlThread start_at(std::filesystem::path directory, const Config& config,
                                              SoundSender sound_sender, StartGate gate = {});

  ControlThread(ControlThread&&) noexcept = default;
  ControlThread& operator=(ControlThread&&) noexcept = default;
  // Without stop: closes the control channel and wakes the listener, which then removes its
  // socket and ends, detached.
  ~ControlThread();

  // Asks the listener to stop and waits for it; it removes its socket on the way.
  [[nodiscard]] std::expected<void, ControlThreadError> stop() &&;

 private:
  ControlThread(Sender<ControlStop> control, UniqueFd bell, JoinHandle<ControlThreadError> thread)
      : control_(std::move(control)), bell_(std::move(bell)), thread_(std::move(thread)) {}

  void ring() const;

  std::optional<Sender<ControlStop>> control_;
  UniqueFd bell_;
  JoinHandle<ControlThreadError> thread_;
};

}  // namespace tolva
