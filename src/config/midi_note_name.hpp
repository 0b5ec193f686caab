#pragma once
// MIDI note names as a configuration writes them: a letter A–G (either case), an optional sharp
// `#` or flat `b`, and an octave from -1 to 9, with middle C as C4 = 60. So C-1 is 0 and G9 is 127.

#include <optional>
#include <string_view>

namespace tolva {

inline constexpr unsigned kMaxMidiNote = 127;
inline constexpr unsigned kMidiChannels = 16;

// The note a name stands for; nothing for text that is no note name or names a note beyond 0–127
// (Cb-1, G#9).
[[nodiscard]] std::optional<unsigned> midi_note_from_name(std::string_view name);

}  // namespace tolva
