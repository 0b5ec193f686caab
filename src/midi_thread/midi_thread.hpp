#pragma once
// The MIDI worker's handle. The worker opens the MIDI input once its gate is open, when a bank
// has `midi` (with none it opens nothing), and turns the notes that play banks into requests:
// a note-on prints "MIDI: note {n} channel {c} velocity {v}" and then sends play_note; a note-off
// (or a note-on at velocity 0) sends release. The worker waits in `poll` on the input's
// descriptor and on its bell, an eventfd that the handle rings to stop it (also when it is
// released without stop).

#include <optional>

#include "base/channel.hpp"
#include "base/unique_fd.hpp"
#include "config/config.hpp"
#include "midi_thread/midi_thread_error.hpp"
#include "sound_request/sound_request.hpp"
#include "worker/start_gate.hpp"
#include "worker/worker_handle.hpp"

namespace tolva {

// Reloaded configurations for the worker, and an eventfd rung after each is sent.
struct MidiReload {
  std::optional<Receiver<Config>> configs;
  UniqueFd bell;
};

class MidiThread : public WorkerHandle<MidiThreadError> {
 public:
  // The notes of each configuration on `reloads` name the banks from then on (see
  // midi_thread.cpp: the input keeps matching the notes of the configuration it opened with).
  [[nodiscard]] static MidiThread start(const Config& config, SoundSender sound_sender,
                                        StartGate gate = {}, MidiReload reload = {});

 private:
  using WorkerHandle::WorkerHandle;
};

}  // namespace tolva
