/*
 * Follows a MIDI note from a bank's configuration to the request that plays or releases the bank.
 * note_table turns the configured banks into a lookup from channel and note to a bank's index; a
 * matched event carries that index to send_matched_note, which prints a line for a note-on and
 * queues a SoundRequest. The last test runs raw bytes through the whole path, to show that a note
 * without a bank leaves nothing behind for the next one.
 */
#include "midi_thread/midi_notes.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "console_capture.hpp"
#include "midi/source_parsers.hpp"
#include "midi_input/note_hand_over.hpp"

namespace tolva {
namespace {

BankConfig bank(std::string title, std::optional<MidiNote> note) {
  BankConfig made;
  made.title = std::move(title);
  made.midi = note;
  return made;
}

TEST(MidiNotes, ABankWithoutAChannelAnswersOnEveryChannel) {
  const auto table = note_table(Config{.banks = {bank("Kick", MidiNote{36, std::nullopt})}});
  // Channels count from 1 here. Note 37 shows that the bank answers on every channel but not to
  // every note.
  for (unsigned channel = 1; channel <= 16; ++channel) {
    EXPECT_EQ(table.find(channel, 36), 0u) << channel;
    EXPECT_EQ(table.find(channel, 37), std::nullopt) << channel;
  }
}

TEST(MidiNotes, TheLaterBankWinsASharedNoteOnTheChannelsItAnswers) {
  const auto table = note_table(
      Config{.banks = {bank("Kick", MidiNote{36, std::nullopt}), bank("Silent", std::nullopt),
                       bank("Drum kit kick", MidiNote{36, 10})}});
  // The index counts every configured bank, so the silent one at 1 still leaves the drum kit at 2.
  EXPECT_EQ(table.find(10, 36), 2u);
  EXPECT_EQ(table.find(1, 36), 0u);
  EXPECT_EQ(table.find(16, 36), 0u);

  // The same two notes in the other order: the bank for every channel now comes last and takes
  // channel 10 too, so position decides, not how narrowly a bank names its channel.
  const auto later_everywhere = note_table(
      Config{.banks = {bank("Drum kit kick", MidiNote{36, 10}), bank("Kick", MidiNote{36, {}})}});
  EXPECT_EQ(later_everywhere.find(10, 36), 1u);
}

TEST(MidiNotes, NoBankWithANoteMakesAnEmptyTable) {
  EXPECT_TRUE(note_table(Config{.banks = {bank("Kick", std::nullopt)}}).empty());
  // Note 0 is a real note and must not be taken for the lack of one.
  EXPECT_FALSE(note_table(Config{.banks = {bank("Kick", MidiNote{0, 1})}}).empty());
}

TEST(MidiNotes, ANoteOnSaysSoThenPlaysAndANoteOffReleases) {
  auto [sender, receiver] = make_channel<SoundRequest>();
  testing::ConsoleCapture console;
  send_matched_note(sender, {{midi::NoteEvent::Kind::On, 10, 36, 100}, 2});
  send_matched_note(sender, {{midi::NoteEvent::Kind::Off, 10, 36, 0}, 2});
  // One line for two events: the note-off prints nothing.
  EXPECT_EQ(console.out(), std::vector<std::string>{"MIDI: note 36 channel 10 velocity 100"});
  const auto play = receiver.recv();
  ASSERT_TRUE(play);
  EXPECT_EQ(play->kind, SoundRequest::Kind::PlayBank);
  EXPECT_EQ(play->bank_index, 2u);
  EXPECT_EQ(play->velocity, 100u);
  const auto release = receiver.recv();
  ASSERT_TRUE(release);
  EXPECT_EQ(release->kind, SoundRequest::Kind::Release);
  EXPECT_EQ(release->bank_index, 2u);
}

// Each case's bytes go the way a PipeWire input takes them (a source's parser, the note table,
// the hand-over to the worker), then to the requests the worker sends; with and without `hold`,
// which is the sound worker's alone, so the requests are the same.
TEST(MidiNotes, ANoteIgnoredOnOneChannelNeverChangesWhatTheSameNoteDoesOnAnother) {
  using Request = std::tuple<SoundRequest::Kind, std::size_t, unsigned>;
  const Request play_tom{SoundRequest::Kind::PlayBank, 0, 100};
  const Request release_tom{SoundRequest::Kind::Release, 0, 0};
  const std::string tom_line = "MIDI: note 62 channel 10 velocity 100";
  const struct {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::vector<Request> requests;
    std::vector<std::string> lines;
  } cases[] = {
      {"on and off on another channel, then on the bank's",
       {0x90, 62, 100, 0x80, 62, 0, 0x99, 62, 100, 0x89, 62, 0},
       {play_tom, release_tom},
       {tom_line}},
      {"on and off on the bank's channel, then on another",
       {0x99, 62, 100, 0x89, 62, 0, 0x90, 62, 100, 0x80, 62, 0},
       {play_tom, release_tom},
       {tom_line}},
      {"another channel's note-on first, the bank's between it and its note-off",
       {0x90, 62, 100, 0x99, 62, 100, 0x80, 62, 0, 0x89, 62, 0},
       {play_tom, release_tom},
       {tom_line}},
      {"the bank's note-on first, another channel's on and off while it sounds",
       {0x99, 62, 100, 0x90, 62, 100, 0x80, 62, 0},
       {play_tom},
       {tom_line}},
      {"a note-off on another channel alone", {0x99, 62, 100, 0x80, 62, 0}, {play_tom}, {tom_line}},
      {"a note-on at velocity 0 on another channel, then the bank's note",
       {0x90, 62, 100, 0x90, 62, 0, 0x99, 62, 100},
       {play_tom},
       {tom_line}},
      {"another note on another channel's bank after the ignored one",
       {0x90, 62, 100, 0x80, 62, 0, 0x90, 60, 90},
       {Request{SoundRequest::Kind::PlayBank, 1, 90}},
       {"MIDI: note 60 channel 1 velocity 90"}},
  };
  for (const bool hold : {false, true}) {
    BankConfig tom = bank("Tom", MidiNote{62, 10});
    tom.hold = hold;
    const auto table = note_table(Config{.banks = {tom, bank("Bell", MidiNote{60, 1})}});
    for (const auto& c : cases) {
      auto [sender, receiver] = make_channel<SoundRequest>();
      testing::ConsoleCapture console;
      // New parsers for each case, since running status or a half message left by one would change
      // how the next one's bytes read.
      midi::SourceParsers<1> parsers;
      auto hand_over = std::make_unique<midi::NoteHandOver>();
      for (std::uint8_t byte : c.bytes) {
        const auto event = parsers.feed(0, byte);
        // A byte that completes no message gives no event: 0x99 and 62 give nothing, then 100
        // completes the note-on.
        if (!event) continue;
        // A note that no bank answers is dropped here and never enters the hand-over. 0x90, 62,
        // 100 is note 62 on channel 1, where Tom, bound to channel 10, is not found.
        if (const auto found = table.find(event->channel, event->note)) {
          (void)hand_over->hand({*event, *found});
        }
      }
      hand_over->drain([&](const midi::MatchedNote& note) { send_matched_note(sender, note); });
      std::vector<Request> requests;
      // The sender is still open, so the end of the queue is found by a wait of zero; the drain
      // above has already sent every request on this thread.
      while (auto request = receiver.recv_timeout(std::chrono::steady_clock::duration::zero())) {
        requests.emplace_back(request->kind, request->bank_index, request->velocity);
      }
      EXPECT_EQ(requests, c.requests) << c.name << (hold ? ", with hold" : "");
      EXPECT_EQ(console.out(), c.lines) << c.name << (hold ? ", with hold" : "");
    }
  }
}

}  // namespace
}  // namespace tolva
