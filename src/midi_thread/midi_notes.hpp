#pragma once
// What a note that plays a bank does: the note table made from the configuration, and the request
// each matched note sends.

#include "config/config.hpp"
#include "midi/note_table.hpp"
#include "sound_request/sound_request.hpp"

namespace tolva {

// Each note on each channel to the bank it plays, by the rule that the later bank wins
// (config/bank_keys.hpp).
[[nodiscard]] midi::NoteTable note_table(const Config& config);

// A note-on prints "MIDI: note {n} channel {c} velocity {v}" and sends play_note; a note-off
// sends release. A closed sound channel is said on standard error, never to the caller.
void send_matched_note(const SoundSender& sender, const midi::MatchedNote& matched);

}  // namespace tolva
