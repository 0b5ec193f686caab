// Fuzz target for the MIDI byte-stream parser: any bytes, as a source may send them, give notes
// within MIDI's ranges (note and velocity at most 127, channel 1–16, a note-on never at velocity
// 0), never a crash or undefined behaviour. The parser keeps no more state however long the
// stream runs.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "midi/midi_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static_assert(sizeof(tolva::midi::MidiParser) <= 8, "bounded state");
  tolva::midi::MidiParser parser;
  for (std::size_t i = 0; i < size; ++i) {
    const auto note = parser.feed(data[i]);
    if (!note) continue;
    if (note->note > 127 || note->velocity > 127 || note->channel < 1 || note->channel > 16) {
      std::abort();
    }
    if (note->kind == tolva::midi::NoteEvent::Kind::On && note->velocity == 0) std::abort();
  }
  return 0;
}
