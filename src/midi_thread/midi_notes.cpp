/*
 * Builds the table that inputs match notes against, and turns each matched note into one request
 * to the sound thread.
 */
#include "midi_thread/midi_notes.hpp"

#include "base/console.hpp"
#include "config/bank_keys.hpp"

namespace tolva {

midi::NoteTable note_table(const Config& config) {
  midi::NoteTable table;
  for (const auto& [slot, bank] : banks_by_midi_note(config.banks)) {
    // Slots count channels from 0, the table from 1: slot 1188 is channel 10 (1188 / 128 + 1),
    // note 36.
    table.set(slot / 128 + 1, slot % 128, static_cast<std::uint32_t>(bank));
  }
  return table;
}

void send_matched_note(const SoundSender& sender, const midi::MatchedNote& matched) {
  const midi::NoteEvent& event = matched.event;
  if (event.kind == midi::NoteEvent::Kind::On) {
    console::out("MIDI: note {} channel {} velocity {}", event.note, event.channel, event.velocity);
    if (auto sent = sender.send(SoundRequest::play_note(matched.bank, event.velocity)); !sent) {
      console::err("Error sending play_note to sound thread {}", sent.error().display());
    }
    return;
  }
  // Only the bank goes along; the release velocity is not used.
  if (auto sent = sender.send(SoundRequest::release(matched.bank)); !sent) {
    console::err("Error sending release to sound thread {}", sent.error().display());
  }
}

}  // namespace tolva
