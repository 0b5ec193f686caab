// Measured loudness kept across starts: a file measured once is found at the next load, a file
// changed since is measured again, and a cache that is corrupt or cannot be written only costs
// the measuring again, silently; an entry measuring could not give is measured again and
// replaced; a cache directory that is not the user's alone is neither read nor written, and
// says so; a link at the temporary file's name is not followed. The measurements are counted by
// the meter loading is given.

#include "sound_bank/loudness_cache.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "console_capture.hpp"
#include "sample_files.hpp"
#include "sound_bank/sample_table.hpp"
#include "temp_dir.hpp"

namespace tolva {
namespace {

constexpr double kTarget = -3.0;  // raises the quietest tone near full scale

// A few tone files in a bank at kTarget, loaded with a cache file of the test's own and a meter
// that counts what it measures.
class LoudnessCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bank_.title = "bank";
    bank_.loudness = kTarget;
    const double levels[] = {0.9, 0.3, 0.05};
    for (std::size_t i = 0; i < std::size(levels); ++i) {
      const auto path = dir_.path() / ("tone" + std::to_string(i) + ".wav");
      ASSERT_TRUE(testing::write_tone(path, testing::SampleFormat::Wav, 300.0 + 100.0 * i, 1.0,
                                      48000, 2, levels[i]));
      bank_.samples.push_back({path.filename(), path});
    }
  }

  // The loudness of each sample, in the bank's order, loaded through `cache_file`.
  std::vector<std::optional<audio::Loudness>> load(const std::filesystem::path& cache_file) {
    LoudnessSource source{cache_file, [this](const DecodedAudio& audio, double highest,
                                             const std::function<bool()>& stop) {
                            ++measured_;
                            return audio::measure_loudness(audio, highest, stop);
                          }};
    auto table = load_samples({bank_}, std::nullopt, {}, source);
    EXPECT_TRUE(table);
    std::vector<std::optional<audio::Loudness>> loudness;
    if (!table) return loudness;
    for (const auto& entry : bank_.samples)
      loudness.push_back(table->find(entry.resolved_path)->loudness);
    return loudness;
  }

  // How many samples were measured since the last time this was asked.
  int measured() { return measured_.exchange(0); }

  std::filesystem::path cache_file() const { return dir_.path() / "cache" / "loudness"; }

  testing::TempDir dir_;
  BankConfig bank_;
  std::atomic<int> measured_{0};
};

void expect_same(const std::vector<std::optional<audio::Loudness>>& found,
                 const std::vector<std::optional<audio::Loudness>>& measured) {
  ASSERT_EQ(found.size(), measured.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    ASSERT_EQ(found[i].has_value(), measured[i].has_value()) << i;
    if (!found[i]) continue;
    EXPECT_EQ(found[i]->integrated_lufs, measured[i]->integrated_lufs) << i;
    EXPECT_EQ(found[i]->sample_peak, measured[i]->sample_peak) << i;
    EXPECT_EQ(found[i]->true_peak, measured[i]->true_peak) << i;
  }
}

TEST_F(LoudnessCacheTest, AFileMeasuredOnceIsFoundExactlyAsMeasuredAtTheNextLoad) {
  const auto first = load(cache_file());
  EXPECT_EQ(measured(), 3);
  EXPECT_TRUE(std::filesystem::is_regular_file(cache_file()));
  const auto second = load(cache_file());
  EXPECT_EQ(measured(), 0);
  expect_same(second, first);
  ASSERT_TRUE(first[2] && first[2]->true_peak)
      << "the quiet tone is raised, so its true peak counts";
}

TEST_F(LoudnessCacheTest, AFileChangedSinceIsMeasuredAgainAndTheOthersAreNot) {
  (void)load(cache_file());
  EXPECT_EQ(measured(), 3);
  ASSERT_TRUE(testing::write_tone(bank_.samples[1].resolved_path, testing::SampleFormat::Wav, 500.0,
                                  1.5, 48000, 2, 0.6));
  const auto changed = load(cache_file());
  EXPECT_EQ(measured(), 1);
  const auto again = load(std::filesystem::path{});  // no cache: measured afresh
  EXPECT_EQ(measured(), 3);
  expect_same(changed, again);
}

TEST_F(LoudnessCacheTest, ATruePeakNotMeasuredBeforeIsMeasuredWhenAHigherTargetNeedsIt) {
  bank_.loudness = -40.0;  // every tone lowered: no true peak measured
  const auto lowered = load(cache_file());
  EXPECT_EQ(measured(), 3);
  ASSERT_TRUE(lowered[0]);
  EXPECT_FALSE(lowered[0]->true_peak);
  int raised = 0;  // the tones raised near full scale at kTarget, whose true peak counts now
  for (const auto& loudness : lowered) {
    raised += audio::true_peak_needed(loudness->integrated_lufs, loudness->sample_peak, kTarget);
  }
  ASSERT_GE(raised, 1);
  ASSERT_LT(raised, 3);
  bank_.loudness = kTarget;
  (void)load(cache_file());
  EXPECT_EQ(measured(), raised);
  bank_.loudness = -40.0;  // and lowered again: as measuring at -40 would give it
  const auto again = load(cache_file());
  EXPECT_EQ(measured(), 0);
  expect_same(again, lowered);
}

TEST_F(LoudnessCacheTest, ACorruptOrForeignCacheIsOnlyASlowerStart) {
  const auto measured_without = load(std::filesystem::path{});
  EXPECT_EQ(measured(), 3);
  const std::vector<std::string> contents = {
      "",
      "not a cache at all\n",
      std::string(4096, '\0'),
      "tolva-sampler loudness 1\n12 x y z - - - /a\n1 2 3 4 0x1p+0 zz - /b\n1 2 3 4",
  };
  for (const auto& content : contents) {
    std::filesystem::create_directories(cache_file().parent_path());
    std::ofstream(cache_file(), std::ios::binary | std::ios::trunc) << content;
    testing::ConsoleCapture console;
    expect_same(load(cache_file()), measured_without);
    EXPECT_EQ(measured(), 3);
    EXPECT_TRUE(console.out().empty());
    EXPECT_TRUE(console.err().empty());
    (void)load(cache_file());
    EXPECT_EQ(measured(), 0) << "the cache was not written again in place of the corrupt one";
  }
}

// The whole text of `path`.
std::string text_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The loudness fields (loudness, sample peak, true peak) of the line of `sample` in `cache`.
struct Fields {
  std::size_t start;  // where they begin in `cache`
  std::size_t end;
  std::string lufs, sample_peak, true_peak;
};

Fields fields_of(const std::string& cache, const std::filesystem::path& sample) {
  Fields fields;
  fields.end = cache.find(" " + sample.string() + "\n");
  fields.start = cache.rfind('\n', fields.end) + 1;
  // after size, modification time, inode and device
  for (int field = 0; field < 4; ++field) fields.start = cache.find(' ', fields.start) + 1;
  const std::size_t peak = cache.find(' ', fields.start);
  const std::size_t true_peak = cache.find(' ', peak + 1);
  fields.lufs = cache.substr(fields.start, peak - fields.start);
  fields.sample_peak = cache.substr(peak + 1, true_peak - peak - 1);
  fields.true_peak = cache.substr(true_peak + 1, fields.end - true_peak - 1);
  return fields;
}

// `cache` with the loudness fields of the line of `sample` replaced by `fields`.
std::string with_entry(const std::string& cache, const std::filesystem::path& sample,
                       const std::string& fields) {
  const Fields found = fields_of(cache, sample);
  return cache.substr(0, found.start) + fields + cache.substr(found.end);
}

TEST_F(LoudnessCacheTest, AnEntryMeasuringCouldNotGiveIsMeasuredAgainAndReplaced) {
  const auto measured_without = load(std::filesystem::path{});
  EXPECT_EQ(measured(), 3);
  (void)load(cache_file());
  EXPECT_EQ(measured(), 3);
  const std::string good = text_of(cache_file());
  // Values are written as hexadecimal floating point without "0x", as the cache has them.
  // The quiet tone is raised to kTarget, so its true peak decides its gain: each of these made
  // it play far louder than its bank's target, or not at all.
  const auto& quiet = bank_.samples[2].resolved_path;
  const Fields measured_fields = fields_of(good, quiet);
  const std::string lufs = measured_fields.lufs, peak = measured_fields.sample_peak,
                    true_peak = measured_fields.true_peak;
  ASSERT_NE(true_peak, "-");
  const std::vector<std::string> entries = {
      "inf " + peak + " " + true_peak,  // a loudness that is not finite
      "-inf " + peak + " " + true_peak,
      "nan " + peak + " " + true_peak,
      "-1.2cp+6 " + peak + " " + true_peak,  // -75 LUFS: below the gate
      "-1p+10 " + peak + " " + true_peak,    // -1024 LUFS
      "1.9p+4 " + peak + " " + true_peak,    // +25 LUFS: louder than the peak allows
      lufs + " " + peak + " 0p+0",           // a true peak of 0
      lufs + " " + peak + " -1p-4",          // a negative true peak
      lufs + " " + peak + " inf",            // a true peak that is not finite
      lufs + " " + peak + " nan",
      lufs + " " + peak + " 1p-3",  // a true peak far above the sample peak
      lufs + " 0p+0 " + true_peak,  // a sample peak the file does not have
      lufs + " 1p+0 " + true_peak,
      lufs + " nan " + true_peak,
      "- - -",                              // nothing to match, for a tone
      "garbage " + peak + " " + true_peak,  // not a number
  };
  for (const auto& entry : entries) {
    std::ofstream(cache_file(), std::ios::binary | std::ios::trunc)
        << with_entry(good, quiet, entry);
    testing::ConsoleCapture console;
    expect_same(load(cache_file()), measured_without);
    EXPECT_EQ(measured(), 1) << entry;
    EXPECT_EQ(text_of(cache_file()), good) << entry << ": not replaced";
    EXPECT_TRUE(console.err().empty()) << entry;
  }
}

TEST_F(LoudnessCacheTest, ALinkAtTheTemporaryNameIsNotFollowed) {
  const auto victim = dir_.write("victim", "the victim's own");
  std::filesystem::create_directories(cache_file().parent_path());
  ASSERT_EQ(::chmod(cache_file().parent_path().c_str(), 0700), 0);
  auto temporary = cache_file();
  temporary += ".tmp-" + std::to_string(::getpid());
  std::filesystem::create_symlink(victim, temporary);
  const auto first = load(cache_file());
  EXPECT_EQ(measured(), 3);
  EXPECT_EQ(text_of(victim), "the victim's own");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(cache_file())));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporary)));
  expect_same(load(cache_file()), first);
  EXPECT_EQ(measured(), 0);
}

struct NotTheUsersAlone {
  std::string name;
  unsigned owner;  // 0: the test's own user
  mode_t mode;
  std::string reason;  // after "the directory {path} "
};

TEST_F(LoudnessCacheTest, ACacheDirectoryNotTheUsersAloneIsNeitherReadNorWrittenAndSaysWhy) {
  const auto me = ::geteuid();
  std::vector<NotTheUsersAlone> cases = {
      {"open to all", 0, 0777,
       "is open to other users for writing (mode 0777; it must be closed to them, as 0700 is)"},
      {"open to the group", 0, 0770,
       "is open to other users for writing (mode 0770; it must be closed to them, as 0700 is)"},
      {"sticky", 0, 01777,
       "is open to other users for writing (mode 1777; it must be closed to them, as 0700 is)"},
  };
  if (me == 0) {  // only root gives a directory away
    cases.push_back({"another user's", 65534, 0755,
                     "belongs to user 65534, not to user " + std::to_string(me)});
  }
  const auto measured_without = load(std::filesystem::path{});
  EXPECT_EQ(measured(), 3);
  const auto directory = cache_file().parent_path();
  for (const auto& c : cases) {
    std::filesystem::remove_all(directory);
    (void)load(cache_file());
    EXPECT_EQ(measured(), 3);
    // As another user could write it: the loud tone said to be 30 dB quieter than it is.
    const std::string written = text_of(cache_file());
    const auto& loud = bank_.samples[0].resolved_path;
    const Fields fields = fields_of(written, loud);
    const std::string planted =
        with_entry(written, loud,
                   "-1.2p+5 " + fields.sample_peak + " " + fields.true_peak);  // -36 LUFS
    std::ofstream(cache_file(), std::ios::binary | std::ios::trunc) << planted;
    ASSERT_EQ(::chmod(directory.c_str(), c.mode), 0);
    if (c.owner != 0) ASSERT_EQ(::chown(directory.c_str(), c.owner, c.owner), 0);
    testing::ConsoleCapture console;
    expect_same(load(cache_file()), measured_without);
    EXPECT_EQ(measured(), 3) << c.name << ": read";
    EXPECT_EQ(text_of(cache_file()), planted) << c.name << ": written";
    EXPECT_EQ(console.err(),
              std::vector<std::string>{"Loudness cache: not written: the directory " +
                                       directory.string() + " " + c.reason})
        << c.name;
    EXPECT_TRUE(console.out().empty());
  }
}

TEST_F(LoudnessCacheTest, ACacheThatCannotBeWrittenIsOnlyASlowerStart) {
  // Its directory would have to be made where a plain file is.
  const auto blocked = dir_.write("blocked", "a file") / "loudness";
  testing::ConsoleCapture console;
  const auto first = load(blocked);
  EXPECT_EQ(measured(), 3);
  const auto second = load(blocked);
  EXPECT_EQ(measured(), 3);
  expect_same(second, first);
  EXPECT_TRUE(console.out().empty());
  EXPECT_TRUE(console.err().empty());
}

// Sets an environment variable for its scope, or unsets it (nothing).
class Environment {
 public:
  Environment(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~Environment() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(LoudnessCacheTest, TheCacheLivesUnderXdgCacheHomeElseUnderHomesDotCache) {
  struct Where {
    std::optional<std::string> xdg_cache_home;
    std::optional<std::string> home;
    std::optional<std::filesystem::path> file;
  };
  const std::vector<Where> table = {
      {"/x/cache", "/home/u", "/x/cache/tolva-sampler/loudness"},
      {std::nullopt, "/home/u", "/home/u/.cache/tolva-sampler/loudness"},
      {"", "/home/u", "/home/u/.cache/tolva-sampler/loudness"},
      {"relative/cache", "/home/u", "/home/u/.cache/tolva-sampler/loudness"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& where : table) {
    Environment xdg("XDG_CACHE_HOME", where.xdg_cache_home);
    Environment home("HOME", where.home);
    EXPECT_EQ(loudness_cache_file(), where.file)
        << where.xdg_cache_home.value_or("(unset)") << " " << where.home.value_or("(unset)");
  }
}

TEST_F(LoudnessCacheTest, LoadingWritesTheCacheUnderXdgCacheHome) {
  Environment xdg("XDG_CACHE_HOME", (dir_.path() / "xdg").string());
  auto table = load_samples({bank_});
  ASSERT_TRUE(table);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.path() / "xdg" / "tolva-sampler" / "loudness"));
  (void)load(dir_.path() / "xdg" / "tolva-sampler" / "loudness");
  EXPECT_EQ(measured(), 0);
}

TEST_F(LoudnessCacheTest, AFileIsKnownByItsAbsolutePathSizeTimeInodeAndDevice) {
  const auto identity = identity_of(bank_.samples[0].resolved_path);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->path, bank_.samples[0].resolved_path.string());
  EXPECT_EQ(identity->size, std::filesystem::file_size(bank_.samples[0].resolved_path));
  EXPECT_FALSE(identity_of(dir_.path() / "missing.wav"));
}

}  // namespace
}  // namespace tolva
