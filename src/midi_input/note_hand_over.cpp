/*
 * Sends notes through the ring while it has room; note-offs that do not fit wait in a table that
 * flush empties first.
 */
#include "midi_input/note_hand_over.hpp"

#include "base/console.hpp"

namespace tolva::midi {

bool NoteHandOver::hand(const MatchedNote& note) {
  const bool flushed = flush();
  // Note-offs still waiting bar the ring, even if the worker has just made room, so the order
  // holds.
  if (count_ == 0 && ring_.push(note)) return true;
  if (note.event.kind == NoteEvent::Kind::Off) {
    wait(note);
  } else {
    dropped_.fetch_add(1, std::memory_order_relaxed);
  }
  return flushed;
}

bool NoteHandOver::flush() {
  bool moved = false;
  while (count_ > 0) {
    const std::uint16_t slot = order_[first_];
    if (!ring_.push(waiting_[slot])) break;
    is_waiting_[slot] = false;
    first_ = (first_ + 1) % kSlots;
    --count_;
    moved = true;
  }
  return moved;
}

void NoteHandOver::wait(const MatchedNote& note) {
  // Channel 10, note 36 gives 9 * 128 + 36 = 1188.
  const auto slot =
      static_cast<std::uint16_t>(((note.event.channel - 1) & 15) * 128 + (note.event.note & 127));
  waiting_[slot] = note;  // the latest release velocity; the bank is the same
  // A slot queued already keeps its place, so count_ cannot pass kSlots.
  if (is_waiting_[slot]) return;
  is_waiting_[slot] = true;
  order_[(first_ + count_) % kSlots] = slot;
  ++count_;
}

void NoteHandOver::drain(const std::function<void(const MatchedNote&)>& take) {
  while (auto note = ring_.pop()) take(*note);
  // Reading and zeroing in one step loses no drop counted meanwhile.
  if (const std::uint64_t dropped = dropped_.exchange(0, std::memory_order_relaxed)) {
    console::err("MIDI: {} note-on{} dropped: the queue of notes was full", dropped,
                 dropped == 1 ? "" : "s");
  }
}

}  // namespace tolva::midi
