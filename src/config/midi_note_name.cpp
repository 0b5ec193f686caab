/*
 * Turns a note name into its number by reading from the left: a letter, at most one accidental,
 * then an octave that must be all of the remaining text.
 */
#include "config/midi_note_name.hpp"

#include <array>

namespace tolva {

std::optional<unsigned> midi_note_from_name(std::string_view name) {
  // Semitones above C of the natural notes A to G.
  constexpr std::array<int, 7> kNatural = {9, 11, 0, 2, 4, 5, 7};
  if (name.empty()) return std::nullopt;
  const char letter = name[0];
  int semitone = 0;
  if (letter >= 'A' && letter <= 'G') {
    semitone = kNatural[static_cast<std::size_t>(letter - 'A')];
  } else if (letter >= 'a' && letter <= 'g') {
    semitone = kNatural[static_cast<std::size_t>(letter - 'a')];
  } else {
    return std::nullopt;
  }
  std::size_t at = 1;
  // The first character is already taken as the letter, so a `b` here is a flat: bb4 is B flat, 60
  // + 11 - 1 = 70.
  if (at < name.size() && (name[at] == '#' || name[at] == 'b')) {
    semitone += name[at] == '#' ? 1 : -1;
    ++at;
  }
  // The octave: -1, or one digit 0–9.
  int octave = 0;
  const std::string_view written = name.substr(at);
  if (written == "-1") {
    octave = -1;
  } else if (written.size() == 1 && written[0] >= '0' && written[0] <= '9') {
    octave = written[0] - '0';
  } else {
    return std::nullopt;
  }
  // An accidental may cross into the next octave: Cb4 is 60 - 1 = 59, the same as B3.
  const int note = (octave + 1) * 12 + semitone;
  if (note < 0 || note > static_cast<int>(kMaxMidiNote)) return std::nullopt;
  return static_cast<unsigned>(note);
}

}  // namespace tolva
