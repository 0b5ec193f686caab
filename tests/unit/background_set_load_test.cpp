// A new set's samples loaded on a thread of their own while the sound worker goes on.

#include "sound_bank/background_set_load.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "sample_files.hpp"
#include "temp_dir.hpp"

namespace tolva {
namespace {

using testing::SampleFormat;
using testing::TempDir;

BankConfig bank_of(const std::vector<std::filesystem::path>& files) {
  BankConfig bank;
  bank.title = "Bank";
  for (const auto& file : files) bank.samples.push_back({.file = file, .resolved_path = file});
  return bank;
}

// Takes the outcome as the worker does, between requests, in steps.
BackgroundSetLoad::Outcome outcome_of(BackgroundSetLoad& load) {
  for (;;) {
    if (auto outcome = load.take()) return std::move(*outcome);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TEST(BackgroundSetLoad, GivesTheNewSetWithTheUnchangedSamplesTakenOver) {
  TempDir dir;
  const auto a = dir.path() / "a.wav", b = dir.path() / "b.wav";
  ASSERT_TRUE(testing::write_tone(a, SampleFormat::Wav, 440, 0.2, 48000, 1));
  const std::vector<BankConfig> before{bank_of({a})};
  const auto origins = origins_of(before, std::nullopt);
  auto table = load_samples(before);
  ASSERT_TRUE(table);
  ASSERT_TRUE(testing::write_tone(b, SampleFormat::Wav, 880, 0.2, 48000, 1));
  BackgroundSetLoad load({bank_of({a, b})}, std::nullopt, *table, origins);
  auto outcome = outcome_of(load);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->loaded, 1u);
  EXPECT_EQ(outcome->reused, 1u);
  EXPECT_EQ(outcome->table.find(a), table->find(a));
  EXPECT_FALSE(load.take()) << "one outcome";
}

TEST(BackgroundSetLoad, GivesTheFirstSampleThatFailed) {
  TempDir dir;
  BackgroundSetLoad load({bank_of({dir.path() / "missing.wav"})}, std::nullopt, {}, {});
  auto outcome = outcome_of(load);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().file(), dir.path() / "missing.wav");
}

// The worker that ends while a set loads abandons it, and does not wait for every file.
TEST(BackgroundSetLoad, EndsWhileLoadingWithoutWaitingForEveryFile) {
  TempDir dir;
  const auto paths = testing::write_tone_set(dir.path(), 40);
  ASSERT_TRUE(paths) << paths.error();
  { BackgroundSetLoad load({bank_of(*paths)}, std::nullopt, {}, {}); }
  SUCCEED();
}

}  // namespace
}  // namespace tolva
