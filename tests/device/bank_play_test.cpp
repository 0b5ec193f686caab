// What a play prints and queues: the bank's choice on a sink of SDL's disk driver, the line after
// it, and a sound that cannot be queued.

#include "sound_thread/bank_play.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "console_capture.hpp"
#include "disk_audio.hpp"
#include "process.hpp"
#include "sample_files.hpp"
#include "temp_dir.hpp"

namespace tolva {
namespace {

using testing::SampleFormat;

class BankPlayTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kToneFrames = 400;  // b.wav: 0.05 s at 8000 Hz

  void SetUp() override {
    ASSERT_TRUE(testing::write_tone(path("b.wav"), SampleFormat::Wav, 440.0, 0.05, 8000, 1));
  }

  std::filesystem::path path(const char* name) const { return dir_.path() / name; }

  SoundBank built(std::string title, const std::vector<const char*>& names) const {
    BankConfig config;
    config.title = std::move(title);
    for (const char* name : names) config.samples.push_back({name, path(name)});
    auto table = load_samples({config});
    EXPECT_TRUE(table);
    auto sound_bank = SoundBank::from_config(config, *table);
    EXPECT_TRUE(sound_bank);
    return std::move(*sound_bank);
  }

  // A play as the sound worker serves it.
  static void play(const SoundBank& bank, AudioSink& sink) {
    if (const auto chosen = bank.choose(sink.format())) play_on(sink, bank.config().title, *chosen);
  }

  testing::TempDir dir_;
};

TEST_F(BankPlayTest, PlayPrintsTheChoiceAndQueuesIt) {
  testing::DiskAudio disk(8000, 1);
  auto output = AudioOutput::open();
  ASSERT_TRUE(output) << output.error().display();
  const SoundBank one = built("Bell \"one\"", {"b.wav"});
  const SoundBank empty = built("Empty", {});
  ASSERT_TRUE(testing::write_values(path("quiet.wav"), SampleFormat::Wav, {}, 8000, 1));
  const SoundBank quiet = built("Quiet", {"quiet.wav"});

  const testing::ConsoleCapture capture;
  for (int round = 0; round < 3; ++round) {
    auto sink = output->create_sink();
    ASSERT_TRUE(sink);
    play(one, *sink);
  }
  auto sink = output->create_sink();
  ASSERT_TRUE(sink);
  play(empty, *sink);
  sink = output->create_sink();
  ASSERT_TRUE(sink);
  play(quiet, *sink);  // printed, and silent
  const std::string line = "Playing from bank Bell \"one\", the sample " + path("b.wav").string();
  EXPECT_EQ(capture.out(), (std::vector<std::string>{line, line, line,
                                                     "Playing from bank Quiet, the sample " +
                                                         path("quiet.wav").string()}));
  // Neither the empty bank's sink nor the quiet sample sounds: what sounds at all is at most
  // the three plays of b.wav, each whole or cut short.
  ASSERT_TRUE(testing::poll_until([&] { return disk.frames() > 8000; }));
  const auto written = disk.values();
  const auto sounding =
      std::count_if(written.begin(), written.end(), [](float value) { return value != 0.0f; });
  EXPECT_LE(static_cast<std::size_t>(sounding), 3 * kToneFrames);
}

TEST_F(BankPlayTest, ATitleAndAPathWithControlCharactersPrintEscaped) {
  testing::DiskAudio disk(8000, 1);
  auto output = AudioOutput::open();
  ASSERT_TRUE(output) << output.error().display();
  const char* name = "b\x1B[2J.wav";
  ASSERT_TRUE(testing::write_tone(path(name), SampleFormat::Wav, 440.0, 0.05, 8000, 1));
  const SoundBank bank = built("Bell\x1B]0;owned\x07 AC\\DC", {name});
  const testing::ConsoleCapture capture;
  auto sink = output->create_sink();
  ASSERT_TRUE(sink);
  play(bank, *sink);
  EXPECT_EQ(capture.out(),
            std::vector<std::string>{"Playing from bank Bell\\e]0;owned\\x07 AC\\DC, "
                                     "the sample " +
                                     dir_.path().string() + "/b\\e[2J.wav"});
}

// A sound that cannot be queued (here: a device far faster than load assumes) is reported, and
// never announced as playing.
TEST_F(BankPlayTest, ASampleThatCannotBeQueuedIsReportedAndNotAnnounced) {
  testing::DiskAudio disk(384000, 1);
  auto output = AudioOutput::open();
  ASSERT_TRUE(output) << output.error().display();
  ASSERT_TRUE(testing::write_tone(path("low.wav"), SampleFormat::Wav, 100.0, 0.1, 750, 1));
  const SoundBank low = built("Low", {"low.wav"});
  const testing::ConsoleCapture capture;
  auto sink = output->create_sink();
  ASSERT_TRUE(sink);
  play(low, *sink);
  EXPECT_EQ(capture.out(), std::vector<std::string>{});
  EXPECT_EQ(capture.err(), std::vector<std::string>{
                               "Failed to queue the sample on the sink: A backend-specific error "
                               "has occurred: the rate ratio is beyond what it converts"});
}

}  // namespace
}  // namespace tolva
