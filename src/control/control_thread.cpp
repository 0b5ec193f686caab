#include "control/control_thread.hpp"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "control_protocol/socket_place.hpp"

namespace tolva {

ControlThread ControlThread::start(const Config& config, SoundSender sound_sender, StartGate gate) {
  return start_at(socket_directory(), config, std::move(sound_sender), std::move(gate));
}

ControlThread ControlThread::start_at(std::filesystem::path directory, const Config& config,
                                      SoundSender sound_sender, StartGate gate) {
  auto [control_sender, control_receiver] = make_channel<ControlStop>();
  // The listener waits on its sockets, which a channel cannot join; the bell, rung after each
  // message, wakes it to look at the channel. Each side owns its own descriptor of it.
  UniqueFd bell(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!bell) panic("ControlThread: cannot create its eventfd");
  UniqueFd listener_bell(::fcntl(bell.get(), F_DUPFD_CLOEXEC, 0));
  if (!listener_bell) panic("ControlThread: cannot duplicate its eventfd");
  auto thread = spawn_worker(
      [parts = ListenerParts{config, std::move(sound_sender), std::move(control_receiver),
                             std::move(listener_bell), std::move(directory),
                             std::move(gate)}]() mutable { return run_listener(parts); });
  return ControlThread(std::move(control_sender), std::move(bell), std::move(thread));
}

void ControlThread::ring() const {
  if (!bell_) return;
  const std::uint64_t one = 1;
  while (::write(bell_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

ControlThread::~ControlThread() {
  if (!control_) return;  // stopped, or moved from
  control_.reset();       // closes the channel first, so that the woken listener sees it closed
  ring();
}

std::expected<void, ControlThreadError> ControlThread::stop() && {
  auto control = std::exchange(control_, std::nullopt);
  if (!control || !control->send(ControlStop{})) {
    std::move(thread_).detach();
    return std::unexpected(ControlThreadError::send());
  }
  ring();
  auto outcome = join_worker(std::move(thread_));
  if (!outcome) {
    std::string text = panic_text(outcome.error());
    return std::unexpected(
        ControlThreadError::join_panic(std::move(text), std::move(outcome.error())));
  }
  return std::move(*outcome);
}

}  // namespace tolva
