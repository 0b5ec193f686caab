/*
 * Starts the listener on a worker thread and returns a handle that can stop it from outside. start
 * only fills in the usual directory; start_at makes the eventfd, gives one descriptor of it to the
 * thread and keeps the other for the handle's two callbacks. Failing to get either descriptor
 * panics before the thread is started.
 */
#include "control/control_thread.hpp"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>

#include "base/unique_fd.hpp"
#include "control/listener.hpp"
#include "control_protocol/socket_place.hpp"

namespace tolva {
namespace {}  // namespace

ControlThread ControlThread::start(const Config& config, SoundSender sound_sender, StartGate gate,
                                   ControlReload reload) {
  return start_at(socket_directory(), config, std::move(sound_sender), std::move(gate),
                  std::move(reload));
}

ControlThread ControlThread::start_at(std::filesystem::path directory, const Config& config,
                                      SoundSender sound_sender, StartGate gate,
                                      ControlReload reload) {
  // The listener waits on its sockets, which a channel cannot join: the bell is its one stop
  // request. Each side owns its own descriptor of it.
  UniqueFd bell(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!bell) panic("ControlThread: cannot create its eventfd");
  // The duplicate refers to the same counter and shares its non-blocking flag, so a ring on one is
  // read on the other.
  UniqueFd listener_bell(::fcntl(bell.get(), F_DUPFD_CLOEXEC, 0));
  if (!listener_bell) panic("ControlThread: cannot duplicate its eventfd");
  auto thread = spawn_worker(
      [parts = ListenerParts{config, std::move(sound_sender), std::move(listener_bell),
                             std::move(directory), std::move(gate), std::move(reload)}]() mutable {
        return run_listener(parts);
      });
  // Shared by both callbacks: the descriptor is closed when the last of them is gone.
  auto shared_bell = std::make_shared<UniqueFd>(std::move(bell));
  return ControlThread(
      std::move(thread), [shared_bell] { return ring(*shared_bell); },
      [shared_bell] { (void)ring(*shared_bell); });
}

}  // namespace tolva
