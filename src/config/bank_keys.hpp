#pragma once
// Which bank a typed key or a MIDI note plays. The window and the control listener both answer a
// key, and must agree on it; a note follows the same rule: when banks share a key or a note, the
// later one in the configuration plays.

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "config/config.hpp"

namespace tolva {

// Key character → index of the bank it plays. Every bank counts for the index, with or without a
// key; a key is an exact code point (no case folding, no normalisation).
using BankKeyMap = std::unordered_map<char32_t, std::size_t>;

[[nodiscard]] BankKeyMap banks_by_key(const std::vector<BankConfig>& banks);

// A note on one channel, as midi_note_slot numbers it: (channel - 1) · 128 + note.
[[nodiscard]] constexpr unsigned midi_note_slot(unsigned channel, unsigned note) {
  return (channel - 1) * 128 + note;
}

// midi_note_slot → index of the bank the note plays on that channel. A bank whose `midi` names no
// channel answers its note on all sixteen.
using BankNoteMap = std::unordered_map<unsigned, std::size_t>;

[[nodiscard]] BankNoteMap banks_by_midi_note(const std::vector<BankConfig>& banks);

}  // namespace tolva
