/*
 * Tries PipeWire first and opens the ALSA sequencer only when that fails, keeping the first reason
 * for the error.
 */
#include "midi_input/midi_input.hpp"

#include "midi_input/alsa_midi_input.hpp"
#include "midi_input/pipewire_midi_input.hpp"

namespace tolva::midi {

std::expected<std::unique_ptr<MidiInput>, MidiInputError> open_midi_input(const NoteTable& table) {
  auto pipewire = open_pipewire_midi_input(table);
  if (pipewire) return std::move(*pipewire);
  auto alsa = open_alsa_midi_input(table);
  if (alsa) return std::move(*alsa);
  // Both results hold errors here, so both reasons go out.
  return std::unexpected(MidiInputError(
      MidiInputError::Unavailable{std::move(pipewire.error()), std::move(alsa.error())}));
}

}  // namespace tolva::midi
