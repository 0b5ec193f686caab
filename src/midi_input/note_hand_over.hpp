#pragma once
// How matched notes go from the thread that reads them (PipeWire's real-time data thread) to the
// MIDI worker: the mix's lock-free ring, and beside it a fixed table of the note-offs that found
// the ring full. Only the inputs include it (the room links the mix privately).
//
// A note-off is never lost: a lost one would leave a bank with `hold`, or a looping one, sounding.
// One that finds the ring full waits in the table, which has one place for each note on each
// channel: a second note-off of a note whose note-off waits says nothing more, so the table holds
// every note-off a flood can bring, where a share of the ring kept for note-offs would still
// overflow under a flood of them. The waiting note-offs go first, in the order they came, as soon
// as the ring has room, and nothing passes them: a note-on never overtakes the note-off before it.
// A note-on that finds the ring full, or note-offs still waiting, is dropped and counted; the
// worker says how many, once, after it has taken the notes that wait.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "midi/note_table.hpp"
#include "mix/spsc_ring.hpp"

namespace tolva::midi {

class NoteHandOver {
 public:
  // Matched notes the ring holds between two wakes of the worker.
  static constexpr std::size_t kRingNotes = 1024;

  // Data thread: hands `note` over. True when a note went into the ring (the waiting note-offs
  // count), so that the worker's bell is rung.
  bool hand(const MatchedNote& note);
  // Data thread: moves the waiting note-offs into the ring while it has room, oldest first; at the
  // start of every cycle. True when one went.
  bool flush();

  // Worker: hands every note that waits to `take`, in the order they went in; then, when note-ons
  // were dropped since the last call, says so in one line on standard error:
  // "MIDI: {n} note-ons dropped: the queue of notes was full" ("1 note-on").
  void drain(const std::function<void(const MatchedNote&)>& take);

 private:
  static constexpr std::size_t kSlots = 16 * 128;
  void wait(const MatchedNote& note);

  SpscRing<MatchedNote, kRingNotes> ring_;     // data thread pushes; worker pops
  std::atomic<std::uint64_t> dropped_{0};      // data thread adds; worker takes
  std::array<MatchedNote, kSlots> waiting_{};  // data: the note-off waiting in each slot
  std::array<bool, kSlots> is_waiting_{};      // data
  std::array<std::uint16_t, kSlots> order_{};  // data: waiting slots, oldest first, circular
  std::size_t first_ = 0;                      // data: where the oldest is in order_
  std::size_t count_ = 0;                      // data: how many wait
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
};

}  // namespace tolva::midi
