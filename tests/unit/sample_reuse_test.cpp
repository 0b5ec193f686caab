// A new set's samples taken over from the set that plays: only new or changed files are decoded.
// The count of decodes is the table's `loaded`, which counts what load_samples decoded.

#include "sound_bank/sample_reuse.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sample_files.hpp"
#include "temp_dir.hpp"

namespace tolva {
namespace {

using testing::SampleFormat;
using testing::TempDir;

// Both paths of a sample are the same here, as no config directory is involved. The loudness
// target belongs to the whole bank.
BankConfig bank_of(std::vector<std::filesystem::path> files,
                   std::optional<double> loudness = std::nullopt) {
  BankConfig bank;
  bank.title = "Bank";
  bank.loudness = loudness;
  for (auto& file : files) bank.samples.push_back({.file = file, .resolved_path = file});
  return bank;
}

// Each test starts with `a` and `b` on disk and loaded as the set that plays. `c` is only a path:
// the file is missing until a test writes it.
class SampleReuseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::write_tone(a, SampleFormat::Wav, 440, 0.2, 48000, 1));
    ASSERT_TRUE(testing::write_tone(b, SampleFormat::Wav, 880, 0.2, 48000, 1));
    const std::vector<BankConfig> banks{bank_of({a, b})};
    // Recorded before the decoding: a file that changed in between would then differ from its
    // record and be decoded again, rather than keep an outdated sample.
    origins = origins_of(banks, std::nullopt);
    auto table = load_samples(banks);
    ASSERT_TRUE(table) << table.error().display();
    current = std::move(*table);
  }

  // Must stay the first member, since members are initialised in order and the paths below are
  // built from it.
  TempDir dir;
  std::filesystem::path a = dir.path() / "a.wav", b = dir.path() / "b.wav",
                        c = dir.path() / "c.wav";
  SampleTable current;
  SampleOrigins origins;
};

TEST_F(SampleReuseTest, UnchangedFilesAreTakenOverAndNotDecodedAgain) {
  ASSERT_TRUE(testing::write_tone(c, SampleFormat::Wav, 660, 0.2, 48000, 1));
  // The files are spread over other banks than in SetUp, so reuse has to go by file and not by
  // bank.
  auto set = load_reusing({bank_of({a}), bank_of({b, c})}, std::nullopt, current, origins);
  ASSERT_TRUE(set) << set.error().display();
  EXPECT_EQ(set->loaded, 1u);
  EXPECT_EQ(set->reused, 2u);
  EXPECT_EQ(set->table.size(), 3u);
  EXPECT_EQ(set->table.find(a), current.find(a)) << "the very sample, not a copy";
  EXPECT_EQ(set->table.find(b), current.find(b));
  EXPECT_NE(set->table.find(c), nullptr);
}

TEST_F(SampleReuseTest, AFileWithAnotherSizeOrTimeIsDecodedAgain) {
  // Twice the length of the first version, so the file size differs even where the two writes get
  // the same timestamp.
  ASSERT_TRUE(testing::write_tone(b, SampleFormat::Wav, 880, 0.4, 48000, 1));
  auto set = load_reusing({bank_of({a, b})}, std::nullopt, current, origins);
  ASSERT_TRUE(set) << set.error().display();
  EXPECT_EQ(set->loaded, 1u);
  EXPECT_EQ(set->reused, 1u);
  EXPECT_NE(set->table.find(b), current.find(b));
  // 19200 frames, where the old sample had 9600.
  EXPECT_EQ(set->table.find(b)->audio->frames(), 48000u * 4 / 10);
}

TEST_F(SampleReuseTest, ASampleAskedForAtANewLoudnessTargetIsMeasuredAnew) {
  // Neither file changed; the new target of the first bank alone makes `a` load again, while `b`
  // is reused.
  auto set = load_reusing({bank_of({a}, -23.0), bank_of({b})}, std::nullopt, current, origins);
  ASSERT_TRUE(set) << set.error().display();
  EXPECT_EQ(set->loaded, 1u);
  EXPECT_EQ(set->reused, 1u);
  EXPECT_TRUE(set->table.find(a)->loudness.has_value());
}

TEST_F(SampleReuseTest, AMissingFileFailsTheWholeSetWithItsPath) {
  auto set = load_reusing({bank_of({a, c})}, std::nullopt, current, origins);
  ASSERT_FALSE(set);
  // `a` could have been reused, yet no partial set comes back.
  EXPECT_EQ(set.error().file(), c);
}

TEST_F(SampleReuseTest, NothingIsTakenOverFromAnEmptySet) {
  // The files are the ones SetUp loaded, but with no table and no origins to compare against both
  // are decoded.
  auto set = load_reusing({bank_of({a, b})}, std::nullopt, SampleTable{}, SampleOrigins{});
  ASSERT_TRUE(set) << set.error().display();
  EXPECT_EQ(set->loaded, 2u);
  EXPECT_EQ(set->reused, 0u);
}

}  // namespace
}  // namespace tolva
