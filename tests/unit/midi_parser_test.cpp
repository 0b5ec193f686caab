/*
 * Feeds raw MIDI bytes one at a time to the parser and compares the notes that come out. The
 * parser keeps state between bytes, such as the running status, a half-read message or an open
 * sysex, so a note appears only on the byte that completes it. SourceParsers keeps that state
 * apart for each source, which lets streams interleave, and restart clears it for one source.
 */
#include "midi/midi_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi/source_parsers.hpp"

namespace tolva::midi {
namespace {

using Kind = NoteEvent::Kind;

// One parser takes the whole stream, so that running status and unfinished messages carry over
// from byte to byte.
std::vector<NoteEvent> parse(const std::vector<std::uint8_t>& bytes) {
  MidiParser parser;
  std::vector<NoteEvent> notes;
  for (std::uint8_t byte : bytes) {
    if (auto note = parser.feed(byte)) notes.push_back(*note);
  }
  return notes;
}

// Channels count from 1 here, while the low four bits of a status byte count from 0: 0x90 is
// channel 1 and 0x9F is channel 16.
NoteEvent on(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
  return {Kind::On, channel, note, velocity};
}
NoteEvent off(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
  return {Kind::Off, channel, note, velocity};
}

TEST(MidiParser, ReadsEachByteStreamIntoItsNotes) {
  const struct {
    std::string name;
    // A byte from 0x80 up is a status, one below it is data. In 0x99, 36, 100, 38, 90 the second
    // pair reuses 0x99 and gives another note-on for channel 10.
    std::vector<std::uint8_t> bytes;
    std::vector<NoteEvent> notes;
  } cases[] = {
      {"a note-on", {0x90, 36, 100}, {on(1, 36, 100)}},
      {"a note-off", {0x80, 36, 64}, {off(1, 36, 64)}},
      {"a note-on at velocity 0 is a note-off", {0x99, 36, 0}, {off(10, 36, 0)}},
      {"the last channel", {0x9F, 127, 127}, {on(16, 127, 127)}},
      {"running status",
       {0x99, 36, 100, 38, 90, 36, 0},
       {on(10, 36, 100), on(10, 38, 90), off(10, 36, 0)}},
      {"running status across a real-time byte",
       {0x90, 60, 0xF8, 100, 0xFE, 61, 0xFF, 101},
       {on(1, 60, 100), on(1, 61, 101)}},
      {"every real-time byte between status and data",
       {0x90, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF, 60, 100},
       {on(1, 60, 100)}},
      {"a sysex skipped, then a note",
       {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x90, 60, 100},
       {on(1, 60, 100)}},
      {"data after a sysex end is stray",
       {0x90, 60, 100, 0xF0, 1, 2, 0xF7, 61, 100},
       {on(1, 60, 100)}},
      {"a note-on ends an unfinished sysex", {0xF0, 1, 2, 3, 0x91, 62, 5}, {on(2, 62, 5)}},
      {"real-time inside a sysex", {0xF0, 1, 0xF8, 2, 0xF7, 0x90, 60, 1}, {on(1, 60, 1)}},
      {"stray data bytes before any status", {60, 100, 0x90, 60, 100}, {on(1, 60, 100)}},
      {"a system common message cancels running status",
       {0x90, 60, 100, 0xF2, 1, 2, 61, 100},
       {on(1, 60, 100)}},
      {"song select takes one data byte", {0xF3, 5, 0x90, 60, 100}, {on(1, 60, 100)}},
      {"tune request takes none", {0x90, 60, 100, 0xF6, 61, 100}, {on(1, 60, 100)}},
      {"program change takes one data byte, then runs",
       {0xC0, 5, 6, 0x90, 60, 100},
       {on(1, 60, 100)}},
      {"control change is no note", {0xB0, 7, 100, 0xE0, 0, 64, 0xA0, 60, 10, 0xD0, 3}, {}},
      {"a new status drops a half message", {0x90, 60, 0x80, 60, 0}, {off(1, 60, 0)}},
      {"notes on every channel",
       {0x90, 1, 1, 0x91, 2, 2, 0x92, 3, 3, 0x9E, 15, 15},
       {on(1, 1, 1), on(2, 2, 2), on(3, 3, 3), on(15, 15, 15)}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.bytes), c.notes) << c.name;
}

TEST(MidiParser, SkipsASysexOfAnyLength) {
  std::vector<std::uint8_t> bytes = {0xF0};
  // A million data bytes must give no note of their own and must not disturb the one that follows
  // 0xF7.
  bytes.insert(bytes.end(), 1'000'000, 0x11);
  bytes.insert(bytes.end(), {0xF7, 0x90, 60, 100});
  EXPECT_EQ(parse(bytes), std::vector<NoteEvent>{on(1, 60, 100)});
}

TEST(MidiParser, TwoInterleavedSourcesEachKeepTheirOwnMessageOneInTheMiddleOfASysex) {
  // Source 0 sends a system exclusive message in three events; source 1's notes come between
  // them. Data bytes of the sysex after source 1's note-on must not read as its running status,
  // and source 0's note after the sysex is its own.
  const struct {
    std::size_t source;
    std::vector<std::uint8_t> bytes;
  } events[] = {
      {0, {0xF0, 0x7E, 0x7F}}, {1, {0x90, 60, 100}}, {0, {0x09, 0x01, 0x40}}, {1, {0x80, 60, 0}},
      {0, {0x22, 0xF7}},       {0, {0x99, 36, 90}},  {1, {61, 80}},           {0, {36, 0}},
  };
  SourceParsers<2> parsers;
  std::vector<std::pair<std::size_t, NoteEvent>> notes;
  for (const auto& event : events) {
    for (std::uint8_t byte : event.bytes) {
      if (auto note = parsers.feed(event.source, byte)) notes.emplace_back(event.source, *note);
    }
  }
  // The events 61, 80 and 36, 0 carry no status: the first runs on source 1's 0x80, the second on
  // source 0's 0x99, where velocity 0 makes it a note-off.
  const std::vector<std::pair<std::size_t, NoteEvent>> expected = {{1, on(1, 60, 100)},
                                                                   {1, off(1, 60, 0)},
                                                                   {0, on(10, 36, 90)},
                                                                   {1, off(1, 61, 80)},
                                                                   {0, off(10, 36, 0)}};
  EXPECT_EQ(notes, expected);
}

TEST(MidiParser, ASourceRestartedInThePlaceOfAnotherStartsWithNoMessageOpen) {
  SourceParsers<1> parsers;
  EXPECT_EQ(parsers.feed(0, 0x90), std::nullopt);
  EXPECT_EQ(parsers.feed(0, 60), std::nullopt);
  // Without the restart the next byte, 100, would complete a note-on for note 60.
  parsers.restart(0);
  EXPECT_EQ(parsers.feed(0, 100), std::nullopt);  // stray: the message went with its source
  // Had 0x90 survived as running status, 100 and 61 would together read as note 100 at velocity
  // 61.
  EXPECT_EQ(parsers.feed(0, 61), std::nullopt);
}

}  // namespace
}  // namespace tolva::midi
