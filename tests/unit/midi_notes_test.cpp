#include "midi_thread/midi_notes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "console_capture.hpp"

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
  for (unsigned channel = 1; channel <= 16; ++channel) {
    EXPECT_EQ(table.find(channel, 36), 0u) << channel;
    EXPECT_EQ(table.find(channel, 37), std::nullopt) << channel;
  }
}

TEST(MidiNotes, TheLaterBankWinsASharedNoteOnTheChannelsItAnswers) {
  const auto table = note_table(
      Config{.banks = {bank("Kick", MidiNote{36, std::nullopt}), bank("Silent", std::nullopt),
                       bank("Drum kit kick", MidiNote{36, 10})}});
  EXPECT_EQ(table.find(10, 36), 2u);
  EXPECT_EQ(table.find(1, 36), 0u);
  EXPECT_EQ(table.find(16, 36), 0u);

  const auto later_everywhere = note_table(
      Config{.banks = {bank("Drum kit kick", MidiNote{36, 10}), bank("Kick", MidiNote{36, {}})}});
  EXPECT_EQ(later_everywhere.find(10, 36), 1u);
}

TEST(MidiNotes, NoBankWithANoteMakesAnEmptyTable) {
  EXPECT_TRUE(note_table(Config{.banks = {bank("Kick", std::nullopt)}}).empty());
  EXPECT_FALSE(note_table(Config{.banks = {bank("Kick", MidiNote{0, 1})}}).empty());
}

TEST(MidiNotes, ANoteOnSaysSoThenPlaysAndANoteOffReleases) {
  auto [sender, receiver] = make_channel<SoundRequest>();
  testing::ConsoleCapture console;
  send_matched_note(sender, {{midi::NoteEvent::Kind::On, 10, 36, 100}, 2});
  send_matched_note(sender, {{midi::NoteEvent::Kind::Off, 10, 36, 0}, 2});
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

}  // namespace
}  // namespace tolva
