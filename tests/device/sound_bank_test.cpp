// Banks: building them from the sample table, the random choice, and what play prints and
// queues.

#include "sound_bank/sound_bank.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <map>

#include "console_capture.hpp"
#include "disk_audio.hpp"
#include "sample_files.hpp"
#include "temp_dir.hpp"

namespace tolva {
namespace {

using testing::SampleFormat;
using testing::TempDir;

class SoundBankTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kToneFrames = 400;  // each tone SetUp writes: 0.05 s at 8000 Hz

  void SetUp() override {
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
      const auto path = dir_.path() / name;
      ASSERT_TRUE(testing::write_tone(path, SampleFormat::Wav, 440.0, 0.05, 8000, 1));
    }
  }

  std::filesystem::path path(const char* name) const { return dir_.path() / name; }

  BankConfig bank(std::string title, const std::vector<const char*>& names) const {
    BankConfig config;
    config.title = std::move(title);
    for (const char* name : names) config.samples.push_back({name, path(name)});
    return config;
  }

  SoundBank built(const BankConfig& config) {
    auto table = load_samples({config});
    EXPECT_TRUE(table);
    auto sound_bank = SoundBank::from_config(config, *table);
    EXPECT_TRUE(sound_bank);
    return std::move(*sound_bank);
  }

  TempDir dir_;
};

TEST_F(SoundBankTest, HoldsOneHandlePerEntryInOrder) {
  const auto config = bank("Drums", {"a.wav", "b.wav", "a.wav"});
  auto table = load_samples({config});
  ASSERT_TRUE(table);
  auto sound_bank = SoundBank::from_config(config, *table);
  ASSERT_TRUE(sound_bank);
  EXPECT_EQ(sound_bank->config(), config);
  ASSERT_EQ(sound_bank->samples().size(), 3u);
  EXPECT_EQ(sound_bank->samples()[0], table->find(path("a.wav")));
  EXPECT_EQ(sound_bank->samples()[1], table->find(path("b.wav")));
  EXPECT_EQ(sound_bank->samples()[2], sound_bank->samples()[0]);
}

TEST_F(SoundBankTest, MissingFromTheTableIsSampleNotFound) {
  auto table = load_samples({bank("one", {"a.wav"})});
  ASSERT_TRUE(table);
  auto sound_bank = SoundBank::from_config(bank("two", {"a.wav", "b.wav"}), *table);
  ASSERT_FALSE(sound_bank);
  EXPECT_EQ(sound_bank.error().debug(), "SampleNotFoundError");
  EXPECT_EQ(sound_bank.error().display(), "The sample table holds no sample for this path");
}

// With 60000 draws a share is within 0.015 of its probability unless something is wrong: that
// is more than 7 standard deviations, a chance below 1e-12 of failing by bad luck.
constexpr int kDraws = 60000;
constexpr double kTolerance = 0.015;

TEST_F(SoundBankTest, ChoosesEveryEntryAlike) {
  const struct {
    std::vector<const char*> entries;
    std::map<std::string, double> expected;
  } cases[] = {
      {{"a.wav", "a.wav", "b.wav"}, {{"a.wav", 2.0 / 3.0}, {"b.wav", 1.0 / 3.0}}},
      {{"a.wav", "b.wav", "c.wav"},
       {{"a.wav", 1.0 / 3.0}, {"b.wav", 1.0 / 3.0}, {"c.wav", 1.0 / 3.0}}},
      {{"c.wav"}, {{"c.wav", 1.0}}},
  };
  for (const auto& c : cases) {
    const SoundBank sound_bank = built(bank("bank", c.entries));
    std::map<std::string, int> counts;
    for (int draw = 0; draw < kDraws; ++draw) {
      ++counts[sound_bank.choose()->path.filename().string()];
    }
    for (const auto& [name, probability] : c.expected) {
      EXPECT_NEAR(counts[name] / static_cast<double>(kDraws), probability, kTolerance) << name;
    }
    EXPECT_EQ(counts.size(), c.expected.size());
  }
}

TEST_F(SoundBankTest, EmptyBankChoosesNothing) {
  EXPECT_EQ(built(bank("silent", {})).choose(), nullptr);
}

TEST_F(SoundBankTest, PlayPrintsTheChoiceAndQueuesIt) {
  testing::DiskAudio disk(8000, 1);
  auto output = AudioOutput::open();
  ASSERT_TRUE(output) << output.error().display();
  const SoundBank one = built(bank("Bell \"one\"", {"b.wav"}));
  const SoundBank empty = built(bank("Empty", {}));
  ASSERT_TRUE(testing::write_values(path("quiet.wav"), SampleFormat::Wav, {}, 8000, 1));
  const SoundBank quiet = built(bank("Quiet", {"quiet.wav"}));

  const testing::ConsoleCapture capture;
  for (int round = 0; round < 3; ++round) {
    auto sink = output->create_sink();
    ASSERT_TRUE(sink);
    one.play(*sink);
  }
  auto sink = output->create_sink();
  ASSERT_TRUE(sink);
  empty.play(*sink);
  sink = output->create_sink();
  ASSERT_TRUE(sink);
  quiet.play(*sink);  // printed, and silent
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

// A sound that cannot be queued (here: a device far faster than load assumes) is reported, and
// never announced as playing.
TEST_F(SoundBankTest, ASampleThatCannotBeQueuedIsReportedAndNotAnnounced) {
  testing::DiskAudio disk(384000, 1);
  auto output = AudioOutput::open();
  ASSERT_TRUE(output) << output.error().display();
  ASSERT_TRUE(testing::write_tone(path("low.wav"), SampleFormat::Wav, 100.0, 0.1, 750, 1));
  const SoundBank low = built(bank("Low", {"low.wav"}));
  const testing::ConsoleCapture capture;
  auto sink = output->create_sink();
  ASSERT_TRUE(sink);
  low.play(*sink);
  EXPECT_EQ(capture.out(), std::vector<std::string>{});
  EXPECT_EQ(capture.err(), std::vector<std::string>{
                               "Failed to queue the sample on the sink: A backend-specific error "
                               "has occurred: the rate ratio is beyond what it converts"});
}

}  // namespace
}  // namespace tolva
