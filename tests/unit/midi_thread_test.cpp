#include "midi_thread/midi_thread.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "bounded_wait.hpp"
#include "console_capture.hpp"
#include "temp_dir.hpp"

namespace tolva {
namespace {

// Neither way to MIDI answers here, whatever the machine runs: PipeWire is asked for a server
// that does not exist, and ALSA reads a configuration that defines no sequencer.
class MidiThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto empty = dir_.path() / "alsa.conf";
    std::ofstream(empty).close();
    ::setenv("PIPEWIRE_REMOTE", "tolva-test-no-such-server", 1);
    ::setenv("ALSA_CONFIG_PATH", empty.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("PIPEWIRE_REMOTE");
    ::unsetenv("ALSA_CONFIG_PATH");
  }

  static Config config_with(std::optional<MidiNote> note) {
    BankConfig bank;
    bank.title = "Kick";
    bank.midi = note;
    return Config{.banks = {bank}};
  }

 private:
  testing::TempDir dir_;
};

TEST_F(MidiThreadTest, WithNoBankOnANoteItOpensNothingAndStopsWell) {
  testing::ConsoleCapture console;
  auto [sender, receiver] = make_channel<SoundRequest>();
  auto thread = MidiThread::start(config_with(std::nullopt), sender);
  EXPECT_TRUE(std::move(thread).stop());
  EXPECT_EQ(console.err(), std::vector<std::string>{});
  EXPECT_EQ(console.out(), std::vector<std::string>{});
}

TEST_F(MidiThreadTest, WithNeitherPipeWireNorTheAlsaSequencerItSaysSoOnceAndStopsWell) {
  testing::ConsoleCapture console;
  auto [sender, receiver] = make_channel<SoundRequest>();
  auto thread = MidiThread::start(config_with(MidiNote{36, std::nullopt}), sender);
  EXPECT_TRUE(std::move(thread).stop());
  EXPECT_EQ(console.err(),
            std::vector<std::string>{"MIDI: no MIDI input: PipeWire: no server answers; ALSA "
                                     "sequencer: No such file or directory"});
  EXPECT_EQ(console.out(), std::vector<std::string>{});
}

TEST_F(MidiThreadTest, AHandleReleasedWithoutStopLetsTheWorkerEnd) {
  auto [sender, receiver] = make_channel<SoundRequest>();
  { auto thread = MidiThread::start(config_with(MidiNote{36, 10}), std::move(sender)); }
  // The worker ends by itself and lets its sender go: the channel then closes.
  EXPECT_EQ(testing::recv_within(receiver, "the channel to close"), std::nullopt);
}

}  // namespace
}  // namespace tolva
