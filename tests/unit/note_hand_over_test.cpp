#include "midi_input/note_hand_over.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_capture.hpp"

namespace tolva::midi {
namespace {

using Kind = NoteEvent::Kind;

MatchedNote on(std::uint8_t channel, std::uint8_t note) {
  return {{Kind::On, channel, note, 100}, 7};
}
MatchedNote off(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity = 0) {
  return {{Kind::Off, channel, note, velocity}, 7};
}

std::vector<MatchedNote> drained(NoteHandOver& hand_over) {
  std::vector<MatchedNote> taken;
  hand_over.drain([&](const MatchedNote& note) { taken.push_back(note); });
  return taken;
}

TEST(NoteHandOver, EveryNoteOffOfAFloodArrivesAndTheDroppedNoteOnsAreSaidOnce) {
  testing::ConsoleCapture console;
  auto hand_over = std::make_unique<NoteHandOver>();
  // The ring fills with note-ons.
  std::vector<MatchedNote> expected;
  for (std::size_t i = 0; i < NoteHandOver::kRingNotes; ++i) {
    const MatchedNote note = on(static_cast<std::uint8_t>(i / 128 + 1), i % 128);
    EXPECT_TRUE(hand_over->hand(note)) << i;
    expected.push_back(note);
  }
  // Then more than a ringful of note-offs, each note's twice, among note-ons that find no room.
  std::size_t note_ons = 0;
  for (unsigned channel = 1; channel <= 16; ++channel) {
    for (unsigned note = 0; note < 128; ++note) {
      const auto c = static_cast<std::uint8_t>(channel);
      const auto n = static_cast<std::uint8_t>(note);
      EXPECT_FALSE(hand_over->hand(off(c, n, 1)));
      EXPECT_FALSE(hand_over->hand(on(c, n)));
      EXPECT_FALSE(hand_over->hand(off(c, n, 2)));
      ++note_ons;
      expected.push_back(off(c, n, 2));
    }
  }
  // The worker takes what waits; each cycle moves the waiting note-offs into the room it leaves.
  std::vector<MatchedNote> taken = drained(*hand_over);
  while (hand_over->flush()) {
    for (const auto& note : drained(*hand_over)) taken.push_back(note);
  }
  EXPECT_EQ(taken.size(), expected.size());
  EXPECT_TRUE(taken == expected);
  EXPECT_EQ(console.err(),
            std::vector<std::string>{"MIDI: " + std::to_string(note_ons) +
                                     " note-ons dropped: the queue of notes was full"});
  EXPECT_EQ(console.out(), std::vector<std::string>{});
}

TEST(NoteHandOver, ANoteComesAfterTheNoteOffsThatWaitAndOneDropIsSaidInTheSingular) {
  testing::ConsoleCapture console;
  auto hand_over = std::make_unique<NoteHandOver>();
  for (std::size_t i = 0; i < NoteHandOver::kRingNotes; ++i) {
    ASSERT_TRUE(hand_over->hand(on(1, 60)));
  }
  EXPECT_FALSE(hand_over->hand(off(1, 60)));
  EXPECT_FALSE(hand_over->hand(on(2, 61)));  // dropped: the ring is full
  EXPECT_EQ(drained(*hand_over).size(), NoteHandOver::kRingNotes);
  // Room again: the waiting note-off goes before the next note-on, without a cycle between.
  EXPECT_TRUE(hand_over->hand(on(1, 60)));
  EXPECT_TRUE(drained(*hand_over) == (std::vector<MatchedNote>{off(1, 60), on(1, 60)}));
  EXPECT_FALSE(hand_over->flush());
  EXPECT_TRUE(drained(*hand_over).empty());
  EXPECT_EQ(console.err(),
            std::vector<std::string>{"MIDI: 1 note-on dropped: the queue of notes was full"});
}

}  // namespace
}  // namespace tolva::midi
