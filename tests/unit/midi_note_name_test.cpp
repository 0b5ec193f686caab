/*
 * Checks how a note name, a letter with an optional sharp or flat and an octave, is read as a MIDI
 * note number.
 */
#include "config/midi_note_name.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolva {
namespace {

TEST(MidiNoteName, ReadsEachNameAsItsNoteWithMiddleCAsC4) {
  const struct {
    std::string name;
    // Empty where the name must be refused. C4 is 12 * (4 + 1) = 60; G#9 would be 128, past the
    // highest note, 127.
    std::optional<unsigned> note;
  } cases[] = {
      {"C4", 60},  {"C-1", 0},  {"G9", 127}, {"C2", 36},   {"F#3", 54},  {"Bb2", 46},  {"A4", 69},
      {"c4", 60},  {"bb2", 46}, {"B3", 59},  {"Cb4", 59},  {"B#3", 60},  {"E#4", 65},  {"Fb4", 64},
      {"C#-1", 1}, {"G#9", {}}, {"Ab9", {}}, {"F#9", 126}, {"Cb-1", {}}, {"A9", {}},   {"H2", {}},
      {"C10", {}}, {"C-2", {}}, {"C", {}},   {"", {}},     {"C#", {}},   {"C##4", {}}, {"Cx4", {}},
      {" C4", {}}, {"C4 ", {}}, {"C+4", {}}, {"36", {}},   {"C-0", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(midi_note_from_name(c.name), c.note) << c.name;
}

}  // namespace
}  // namespace tolva
