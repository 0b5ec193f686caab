#include "midi_thread/midi_thread.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "base/console.hpp"
#include "base/escape.hpp"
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
  MidiReload reload;
};

// Takes the configurations that wait, so that they do not pile up while no note comes.
void take_reloads(MidiWorkerParts& parts, std::optional<midi::NoteTable>& reloaded) {
  if (parts.reload.bell) {
    std::uint64_t rings = 0;
    (void)::read(parts.reload.bell.get(), &rings, sizeof rings);
  }
  while (parts.reload.configs) {
    auto config = parts.reload.configs->recv_timeout(std::chrono::steady_clock::duration::zero());
    if (!config) break;
    reloaded = note_table(*config);
  }
}

// The note of `matched` in the newest reloaded configuration: the input matches with the table
// it was opened with, but the banks' indices are the new set's. A note that no bank of the new
// set plays any more is dropped; a note that only the new set plays is not heard until the next
// start, as the input does not match it.
std::optional<midi::MatchedNote> in_reloaded_set(MidiWorkerParts& parts,
                                                 std::optional<midi::NoteTable>& reloaded,
                                                 midi::MatchedNote matched) {
  take_reloads(parts, reloaded);
  if (!reloaded) return matched;
  const auto bank = reloaded->find(matched.event.channel, matched.event.note);
  if (!bank) return std::nullopt;
  matched.bank = *bank;
  return matched;
}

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
  // The bell, the input, and the bell of reloads (none: -1, which poll passes by).
  pollfd descriptors[3] = {
      {parts.bell.get(), POLLIN, 0}, {-1, POLLIN, 0}, {parts.reload.bell.get(), POLLIN, 0}};
  std::optional<midi::NoteTable> reloaded;
  if (parts.table.empty()) {  // no bank has `midi`: nothing is opened
    while (wait_past_bell(descriptors, 3)) take_reloads(parts, reloaded);
    return {};
  }
  parts.gate.wait();
  auto input = midi::open_midi_input(parts.table);
  if (!input) {
    console::err_line(printable(input.error().display()));
    while (wait_past_bell(descriptors, 3)) take_reloads(parts, reloaded);
    return {};
  }
  descriptors[1].fd = (*input)->descriptor();
  const std::function<void(const midi::MatchedNote&)> send = [&](const midi::MatchedNote& matched) {
    if (const auto note = in_reloaded_set(parts, reloaded, matched)) {
      send_matched_note(parts.sound_sender, *note);
    }
  };
  while (wait_past_bell(descriptors, 3)) {
    if (descriptors[2].revents != 0) take_reloads(parts, reloaded);
    if (descriptors[1].revents != 0) (*input)->drain(send);
  }
  return {};
}

}  // namespace

MidiThread MidiThread::start(const Config& config, SoundSender sound_sender, StartGate gate,
                             MidiReload reload) {
  // Like the control listener, the worker waits on descriptors, which a channel cannot join: the
  // bell is its one stop request. Each side owns its own descriptor of it.
  UniqueFd bell(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!bell) panic("MidiThread: cannot create its eventfd");
  UniqueFd worker_bell(::fcntl(bell.get(), F_DUPFD_CLOEXEC, 0));
  if (!worker_bell) panic("MidiThread: cannot duplicate its eventfd");
  auto thread = spawn_worker(
      [parts = MidiWorkerParts{note_table(config), std::move(sound_sender), std::move(worker_bell),
                               std::move(gate), std::move(reload)}]() mutable {
        return run_midi_worker(parts);
      });
  auto shared_bell = std::make_shared<UniqueFd>(std::move(bell));
  return MidiThread(
      std::move(thread), [shared_bell] { return ring(*shared_bell); },
      [shared_bell] { (void)ring(*shared_bell); });
}

}  // namespace tolva
