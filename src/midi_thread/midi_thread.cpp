#include "midi_thread/midi_thread.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>

#include "base/console.hpp"
#include "base/unique_fd.hpp"
#include "midi_input/midi_input.hpp"
#include "midi_thread/midi_notes.hpp"

namespace tolva {
namespace {

// Everything the worker owns, kept by its thread until it ends.
struct MidiWorkerParts {
  midi::NoteTable table;
  SoundSender sound_sender;
  UniqueFd bell;
  StartGate gate;
};

// Waits on `descriptors` until one is readable; false once the bell (the first) has rung.
bool wait_past_bell(pollfd* descriptors, nfds_t count) {
  for (;;) {
    for (nfds_t i = 0; i < count; ++i) descriptors[i].revents = 0;
    if (::poll(descriptors, count, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    return (descriptors[0].revents & (POLLIN | POLLERR | POLLHUP)) == 0;
  }
}

std::expected<void, MidiThreadError> run_midi_worker(MidiWorkerParts& parts) {
  pollfd descriptors[2] = {{parts.bell.get(), POLLIN, 0}, {-1, POLLIN, 0}};
  if (parts.table.empty()) {  // no bank has `midi`: nothing is opened
    while (wait_past_bell(descriptors, 1)) {
    }
    return {};
  }
  parts.gate.wait();
  auto input = midi::open_midi_input(parts.table);
  if (!input) {
    console::err_line(input.error().display());
    while (wait_past_bell(descriptors, 1)) {
    }
    return {};
  }
  descriptors[1].fd = (*input)->descriptor();
  const std::function<void(const midi::MatchedNote&)> send = [&](const midi::MatchedNote& matched) {
    send_matched_note(parts.sound_sender, matched);
  };
  while (wait_past_bell(descriptors, 2)) {
    if (descriptors[1].revents != 0) (*input)->drain(send);
  }
  return {};
}

}  // namespace

MidiThread MidiThread::start(const Config& config, SoundSender sound_sender, StartGate gate) {
  // Like the control listener, the worker waits on descriptors, which a channel cannot join: the
  // bell is its one stop request. Each side owns its own descriptor of it.
  UniqueFd bell(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!bell) panic("MidiThread: cannot create its eventfd");
  UniqueFd worker_bell(::fcntl(bell.get(), F_DUPFD_CLOEXEC, 0));
  if (!worker_bell) panic("MidiThread: cannot duplicate its eventfd");
  auto thread = spawn_worker(
      [parts = MidiWorkerParts{note_table(config), std::move(sound_sender), std::move(worker_bell),
                               std::move(gate)}]() mutable { return run_midi_worker(parts); });
  auto shared_bell = std::make_shared<UniqueFd>(std::move(bell));
  return MidiThread(
      std::move(thread), [shared_bell] { return ring(*shared_bell); },
      [shared_bell] { (void)ring(*shared_bell); });
}

}  // namespace tolva
