// Samples made ready for an output: converted once, no sample held twice, locked in memory as
// far as the user's limit allows.

#include "sound_bank/prepared_samples.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sample_files.hpp"
#include "temp_dir.hpp"

namespace tolva {
namespace {

constexpr audio::DeviceFormat kStereo48k{48000,
                                         {audio::Speaker::FrontLeft, audio::Speaker::FrontRight}};

SampleHandle sample_of(const std::string& path, std::size_t frames, std::uint32_t rate) {
  auto audio = std::make_shared<const DecodedAudio>(
      DecodedAudio{std::vector<std::int16_t>(frames, 1000), 1, rate, {}});
  return std::make_shared<const Sample>(
      Sample{.path = path, .audio = std::move(audio), .loudness = audio::Loudness{}});
}

// The memory this process has locked, from the kernel's own count.
std::size_t locked_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmLck:", 0) == 0) return std::stoul(line.substr(6)) * 1024;  // in kB
  }
  return 0;
}

TEST(PreparedSamples, ConvertsWhatDoesNotFitAndKeepsWhatDoes) {
  SampleTable table;
  const auto at_44k = sample_of("/s/a.wav", 44100, 44100);
  const auto at_48k = sample_of("/s/b.wav", 48000, 48000);
  const std::weak_ptr<const DecodedAudio> old_44k = at_44k->audio;
  const std::int16_t* values_48k = at_48k->audio->values.data();
  table.insert("/s/a.wav", at_44k);
  table.insert("/s/b.wav", at_48k);

  const auto report = prepare_samples(table, kStereo48k);
  EXPECT_EQ(report.samples, 2u);
  EXPECT_EQ(report.failed, 0u);
  const auto a = table.find("/s/a.wav"), b = table.find("/s/b.wav");
  EXPECT_EQ(a->audio->sample_rate, 48000u);
  EXPECT_NEAR(static_cast<double>(a->audio->frames()), 48000.0, 2.0);
  EXPECT_EQ(a->path, "/s/a.wav");
  EXPECT_TRUE(a->loudness.has_value()) << "what was measured stays";
  EXPECT_EQ(b->audio->values.data(), values_48k) << "fits already: not copied";
  EXPECT_EQ(report.bytes, (a->audio->values.size() + b->audio->values.size()) * 2);
}

// Only the table held the old sample: it is gone once its prepared one is in.
TEST(PreparedSamples, NoSampleIsHeldTwice) {
  SampleTable table;
  std::weak_ptr<const DecodedAudio> old;
  {
    auto sample = sample_of("/s/a.wav", 44100, 22050);
    old = sample->audio;
    table.insert("/s/a.wav", std::move(sample));
  }
  (void)prepare_samples(table, kStereo48k);
  EXPECT_TRUE(old.expired());
}

constexpr audio::DeviceFormat kStereo44k{44100,
                                         {audio::Speaker::FrontLeft, audio::Speaker::FrontRight}};
constexpr audio::DeviceFormat kSurround48k{
    48000,
    {audio::Speaker::FrontLeft, audio::Speaker::FrontRight, audio::Speaker::FrontCenter,
     audio::Speaker::LowFrequency, audio::Speaker::BackLeft, audio::Speaker::BackRight}};

// The root mean square of the first channel over the middle half of `audio`, in dB of full scale.
double middle_level_db(const DecodedAudio& audio) {
  const std::size_t frames = audio.frames();
  double sum = 0.0;
  for (std::size_t frame = frames / 4; frame < frames * 3 / 4; ++frame) {
    const double value = audio.values[frame * audio.channels] / 32768.0;
    sum += value * value;
  }
  return 10.0 * std::log10(sum / static_cast<double>(frames / 2));
}

// A 5.1 sample at 48 kHz, prepared for a stereo output at 44.1 kHz and then for a 5.1 one at
// 48 kHz (the output reopened in another format), plays as it was decoded: all its channels,
// and its 18 kHz tone at its level, not folded down and filtered by the first preparation.
TEST(PreparedSamples, AFormatChangePreparesSamplesFromTheAudioAsDecoded) {
  testing::TempDir dir;
  const auto path = dir.path() / "surround.wav";
  ASSERT_TRUE(testing::write_tone(path, testing::SampleFormat::Wav, 18000.0, 1.0, 48000, 6, 0.5));
  auto decoded = load_sample(path);
  ASSERT_TRUE(decoded) << decoded.error().display();
  const double decoded_level = middle_level_db(*decoded->audio);
  SampleTable table;
  table.insert(path.string(), std::make_shared<const Sample>(std::move(*decoded)));

  EXPECT_EQ(prepare_samples(table, kStereo44k).failed, 0u);
  EXPECT_EQ(table.find(path.string())->audio->sample_rate, 44100u);
  EXPECT_EQ(prepare_samples(table, kSurround48k).failed, 0u);

  const auto& prepared = *table.find(path.string())->audio;
  EXPECT_EQ(prepared.sample_rate, 48000u);
  EXPECT_EQ(prepared.channels, 6u);
  EXPECT_NEAR(middle_level_db(prepared), decoded_level, 0.1);
}

// AddressSanitizer replaces mlock with a call that locks nothing and says it did.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLocksForReal = false;
#else
constexpr bool kLocksForReal = true;
#endif

TEST(PreparedSamples, LocksThePreparedAudioUntilItIsFreed) {
  if (!kLocksForReal) GTEST_SKIP() << "mlock does nothing under AddressSanitizer";
  const std::size_t before = locked_bytes();
  {
    SampleTable table;
    table.insert("/s/a.wav", sample_of("/s/a.wav", 200'000, 44100));
    const auto report = prepare_samples(table, kStereo48k);
    ASSERT_TRUE(report.all_locked()) << report.locked_bytes << " of " << report.bytes;
    EXPECT_GE(locked_bytes(), before + report.bytes - 4096);
  }
  EXPECT_LE(locked_bytes(), before + 4096) << "unlocked with the last handle";
}

// Two prepared handles of one buffer (a reload took a sample over while it was being prepared):
// the buffer stays locked until the last of them has gone, as each counts itself locked.
TEST(PreparedSamples, ABufferHeldByTwoPreparedSamplesStaysLockedUntilBothHaveGone) {
  if (!kLocksForReal) GTEST_SKIP() << "mlock does nothing under AddressSanitizer";
  const std::size_t before = locked_bytes();
  const auto sample = sample_of("/s/a.wav", 500'000, 48000);  // 1 MB, fits: not copied
  PreparedSamples first_report, second_report;
  auto first = prepare_sample(sample, kStereo48k, first_report);
  auto second = prepare_sample(sample, kStereo48k, second_report);
  ASSERT_EQ(first->audio->values.data(), second->audio->values.data());
  ASSERT_TRUE(first_report.all_locked() && second_report.all_locked());
  EXPECT_GE(locked_bytes(), before + 1'000'000 - 4096);

  first.reset();
  EXPECT_GE(locked_bytes(), before + 1'000'000 - 4096) << "unlocked under the sample still held";
  second.reset();
  EXPECT_LE(locked_bytes(), before + 4096) << "unlocked with the last handle";
}

// In a child process: prepares a sample of 1 MB under a lock limit of 64 KiB, as a user without
// the right to lock more (as on a desktop), and ends with 0 when the report says so.
[[noreturn]] void prepare_beyond_the_lock_limit() {
  const rlimit small{64 * 1024, 64 * 1024};
  if (setrlimit(RLIMIT_MEMLOCK, &small) != 0) std::_Exit(2);
  if (geteuid() == 0 && setuid(65534) != 0) std::_Exit(3);  // root may lock past any limit
  SampleTable table;
  table.insert("/s/a.wav", sample_of("/s/a.wav", 500'000, 48000));
  const auto report = prepare_samples(table, kStereo48k);
  const bool reported = report.bytes == 1'000'000 && report.locked_bytes < report.bytes &&
                        report.limit_bytes == 64 * 1024 && !report.all_locked();
  std::_Exit(reported ? 0 : 1);
}

TEST(PreparedSamples, BeyondTheLockLimitTheReportSaysHowMuchIsLocked) {
  if (!kLocksForReal) GTEST_SKIP() << "mlock does nothing under AddressSanitizer";
  EXPECT_EXIT(prepare_beyond_the_lock_limit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tolva
