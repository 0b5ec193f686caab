#pragma once
// The MIDI input on the ALSA sequencer (see alsa_midi_input.cpp).

#include <expected>
#include <memory>
#include <string>

#include "midi_input/midi_input.hpp"

namespace tolva::midi {

// Fails with the reason when the sequencer cannot be opened.
[[nodiscard]] std::expected<std::unique_ptr<MidiInput>, std::string> open_alsa_midi_input(
    const NoteTable& table);

}  // namespace tolva::midi
