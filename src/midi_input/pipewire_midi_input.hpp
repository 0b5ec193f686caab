#pragma once
// The MIDI input on PipeWire's own client API (see pipewire_midi_input.cpp).

#include <expected>
#include <memory>
#include <string>

#include "midi_input/midi_input.hpp"

namespace tolva::midi {

// The node's name in the graph, which `pw-midiplay --target` takes.
inline constexpr const char* kPipeWireMidiNodeName = "tolva-sampler-midi";

// Fails with the reason when no PipeWire server answers.
[[nodiscard]] std::expected<std::unique_ptr<MidiInput>, std::string> open_pipewire_midi_input(
    const NoteTable& table);

}  // namespace tolva::midi
