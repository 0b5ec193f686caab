// Loading sample files: every accepted format, recognition by content, the errors and their
// texts, and the sample table's path keys.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <expected>
#include <optional>

#include "sample_files.hpp"
#include "sound_bank/sample_table.hpp"
#include "temp_dir.hpp"
#include "unprivileged.hpp"

namespace tolva {
namespace {

using testing::SampleFormat;
using testing::TempDir;

// Frequency of a decoded tone, counted from its upward zero crossings on channel 0.
double measured_frequency(const DecodedAudio& audio) {
  // The values are interleaved, so `frame * channels` is the index of channel 0 in each frame; the
  // other channels don't take part.
  std::size_t crossings = 0;
  // Starts at 1 because each frame is compared with the one before it.
  for (std::size_t frame = 1; frame < audio.frames(); ++frame) {
    const auto before = audio.values[(frame - 1) * audio.channels];
    const auto now = audio.values[frame * audio.channels];
    // Strict on one side and inclusive on the other, so a value of exactly zero on the way up is
    // counted once: in -5, 0, 5 only the step from -5 to 0 counts.
    if (before < 0 && now >= 0) ++crossings;
  }
  // Crossings per frame times frames per second: 440 crossings in 44100 frames at 44100 Hz give
  // 440. Needs at least one frame, since an empty recording divides zero by zero and yields NaN,
  // which no EXPECT_NEAR accepts.
  return static_cast<double>(crossings) * audio.sample_rate / static_cast<double>(audio.frames());
}

TEST(LoadSample, DecodesEveryAcceptedFormat) {
  const struct {
    SampleFormat format;
    int rate;
    int channels;
    // Chooses the check below: exact equality of the values, or only a length and a pitch close to
    // what was written.
    bool lossless;
  } cases[] = {
      {SampleFormat::Wav, 44100, 2, true},        {SampleFormat::Wav, 22050, 1, true},
      {SampleFormat::Flac, 48000, 2, true},       {SampleFormat::OggVorbis, 44100, 2, false},
      {SampleFormat::OggVorbis, 48000, 1, false}, {SampleFormat::Mp3, 44100, 2, false},
      {SampleFormat::Mp3, 48000, 1, false},       {SampleFormat::Aiff, 44100, 2, true},
      {SampleFormat::Aiff, 22050, 1, true},       {SampleFormat::AiffC, 48000, 2, true},
      {SampleFormat::Opus, 48000, 2, false},      {SampleFormat::Opus, 16000, 1, false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // Two cases of one format share a file name, so the later case overwrites the earlier file.
    // Each case must therefore load its file before the next one is written.
    const auto path = dir.path() / ("tone." + std::string(testing::extension_of(c.format)));
    const auto values = testing::tone_values(440.0, 1.0, c.rate, c.channels);
    ASSERT_TRUE(testing::write_values(path, c.format, values, c.rate, c.channels));
    auto sample = load_sample(path);
    ASSERT_TRUE(sample) << path << ": " << sample.error().display();
    const DecodedAudio& audio = *sample->audio;
    EXPECT_EQ(sample->path, path);
    EXPECT_EQ(audio.channels, c.channels) << path;
    // The rate must come back as written, also for the Opus case at 16000 Hz.
    EXPECT_EQ(audio.sample_rate, static_cast<std::uint32_t>(c.rate)) << path;
    if (c.lossless) {
      EXPECT_EQ(audio.values, values) << path;
    } else {
      // Lossy codecs may pad or trim a little at either end.
      EXPECT_NEAR(static_cast<double>(audio.frames()), c.rate, c.rate * 0.1) << path;
      // Tighter than the length check above: silent padding adds frames but no crossings, so 4410
      // extra silent frames on 44100 would read as 400 Hz and fail here although the length still
      // passes.
      EXPECT_NEAR(measured_frequency(audio), 440.0, 10.0) << path;
    }
  }
}

TEST(LoadSample, RecognisesTheContentNotTheName) {
  const struct {
    // What the bytes really are. The name beside it claims another format or none, so a loader
    // that went by the extension would fail.
    SampleFormat written;
    const char* name;
  } cases[] = {
      {SampleFormat::Mp3, "really-mp3.wav"},   {SampleFormat::Wav, "really-wav.mp3"},
      {SampleFormat::Flac, "really-flac.ogg"}, {SampleFormat::OggVorbis, "no-extension"},
      {SampleFormat::Aiff, "really-aiff.wav"}, {SampleFormat::AiffC, "really-aifc.wav"},
      {SampleFormat::Opus, "really-opus.ogg"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const auto path = dir.path() / c.name;
    const int rate = c.written == SampleFormat::Opus ? 48000 : 44100;  // Opus has no 44.1 kHz
    ASSERT_TRUE(testing::write_tone(path, c.written, 440.0, 0.5, rate, 1));
    auto sample = load_sample(path);
    ASSERT_TRUE(sample) << c.name << ": " << sample.error().display();
    // Half a second holds about 220 crossings, so one lost at an edge moves the result by 2 Hz;
    // the tolerance leaves room for a few.
    EXPECT_NEAR(measured_frequency(*sample->audio), 440.0, 10.0) << c.name;
  }
}

TEST(LoadSample, RefusesUnrecognisedData) {
  TempDir dir;
  const auto au = dir.path() / "tone.wav";  // a format libsndfile reads, but not one of ours
  ASSERT_TRUE(testing::write_tone(au, SampleFormat::Au, 440.0, 0.2, 44100, 1));
  // Four ways to be unrecognised that must all end in the same error: a foreign audio format,
  // plain text, no bytes at all, and a file that stops after the first four bytes of a WAV header.
  const std::filesystem::path cases[] = {
      au,
      dir.write("text.wav", "This is not audio at all, just some words.\n"),
      dir.write("empty.wav", ""),
      dir.write("short.wav", "RIFF"),
  };
  for (const auto& path : cases) {
    auto sample = load_sample(path);
    ASSERT_FALSE(sample) << path;
    EXPECT_TRUE(sample.error().is<SampleLoadError::Decode>());
    EXPECT_EQ(sample.error().display(), "Failed to decode sample: Unrecognized format");
    EXPECT_EQ(sample.error().debug(), "Decode { source: UnrecognizedFormat }");
    // An ASSERT, because the next check dereferences the pointer.
    ASSERT_NE(sample.error().source(), nullptr);
    EXPECT_EQ(sample.error().source()->display(), "Unrecognized format");
  }
}

TEST(LoadSample, ReportsTheSystemErrorOfOpening) {
  TempDir dir;
  // The content doesn't matter, since this file must already fail at opening.
  const auto unreadable = dir.write("locked.wav", "");
  chmod(unreadable.c_str(), 0);
  // Whoever opens the files needs search permission on the directory. Without it the missing file
  // would report error 13 too, not error 2.
  chmod(dir.path().c_str(), 0755);  // the file's own mode is what refuses
  const struct {
    std::filesystem::path path;
    const char* display;
    const char* debug;
  } cases[] = {
      {dir.path() / "missing.wav",
       "Failed to read sample from file: No such file or directory (os error 2)",
       R"(IO { source: Os { code: 2, kind: NotFound, message: "No such file or directory" } })"},
      {dir.path(), "Failed to read sample from file: Is a directory (os error 21)",
       R"(IO { source: Os { code: 21, kind: IsADirectory, message: "Is a directory" } })"},
      {unreadable, "Failed to read sample from file: Permission denied (os error 13)",
       R"(IO { source: Os { code: 13, kind: PermissionDenied, message: "Permission denied" } })"},
  };
  for (const auto& c : cases) {
    // Starts empty and is filled inside the lambda, so that the result outlives the call and the
    // checks run outside it.
    std::optional<std::expected<Sample, SampleLoadError>> loaded;
    // Root may read a file of mode 0, so a test run as root would see the locked file open. The
    // load therefore goes through this helper, while the setup above does not.
    testing::as_unprivileged_user([&] { loaded = load_sample(c.path); });
    auto& sample = *loaded;
    ASSERT_FALSE(sample) << c.path;
    EXPECT_TRUE(sample.error().is<SampleLoadError::IO>());
    EXPECT_EQ(sample.error().display(), c.display);
    EXPECT_EQ(sample.error().debug(), c.debug);
  }
}

TEST(LoadSample, AFileWithoutAudioLoadsEmpty) {
  TempDir dir;
  const auto path = dir.path() / "nothing.wav";
  // A valid WAV header with no values after it. Unlike the file of zero bytes above, this is a
  // success, and the channel count still comes from the header.
  ASSERT_TRUE(testing::write_values(path, SampleFormat::Wav, {}, 44100, 2));
  auto sample = load_sample(path);
  ASSERT_TRUE(sample) << sample.error().display();
  EXPECT_EQ(sample->audio->frames(), 0u);
  EXPECT_EQ(sample->audio->channels, 2u);
}

TEST(LoadSample, KeepsTwoBytesPerValue) {
  TempDir dir;
  const auto path = dir.path() / "long.mp3";
  ASSERT_TRUE(testing::write_tone(path, SampleFormat::Mp3, 440.0, 3.0, 44100, 2));
  auto sample = load_sample(path);
  ASSERT_TRUE(sample);
  const auto& values = sample->audio->values;
  // A vector grown by doubling can reserve almost twice what it holds. Spare room is limited here
  // to 1/64 of the size plus one: for 3 s of stereo at 44100 Hz, 264600 values, that is 4135
  // values.
  EXPECT_LE(values.capacity(), values.size() + values.size() / 64 + 1);
}

TEST(SampleTable, KeysCompareComponents) {
  // Repeated slashes, `.` components and a trailing slash don't change a key. Letter case, a
  // backslash and a missing leading slash do, and so does `..`: it is not folded away, because `x`
  // may be a symbolic link that leads elsewhere.
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/s/a/b.wav", "/s/a/b.wav", true},       {"/s/a/b.wav", "/s//a///b.wav", true},
      {"/s/a/b.wav", "/s/./a/./b.wav", true},   {"/s/a/b.wav", "/s/a/b.wav/", true},
      {"a/b.wav", "./a/b.wav", true},           {"/s/a/b.wav", "/s/A/b.wav", false},
      {"/s/a/b.wav", "/s/x/../a/b.wav", false}, {"/s/a/b.wav", R"(/s/a\b.wav)", false},
      {"/s/a/b.wav", "s/a/b.wav", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SampleTable::key_of(c.a) == SampleTable::key_of(c.b), c.same) << c.a << " vs " << c.b;
  }
}

// Each sample gets its bare file name as the name and the full path as the one to load.
BankConfig bank_of(std::string title, const std::vector<std::filesystem::path>& files) {
  BankConfig bank;
  bank.title = std::move(title);
  for (const auto& file : files) bank.samples.push_back({file.filename(), file});
  return bank;
}

TEST(LoadSamples, DecodesAFileNamedTwiceOnce) {
  TempDir dir;
  ASSERT_TRUE(
      testing::write_tone(dir.path() / "a" / "b.wav", SampleFormat::Wav, 440, 0.1, 8000, 1));
  // On Linux a backslash is an ordinary character, so this is a single file name in the top
  // directory and not `b.wav` inside `a`.
  ASSERT_TRUE(testing::write_tone(dir.path() / R"(a\b.wav)", SampleFormat::Wav, 880, 0.1, 8000, 1));
  const auto plain = dir.path() / "a" / "b.wav";
  // Joined as a string so that the doubled slash and the `.` stay in the path as written.
  const auto respelled = std::filesystem::path(dir.path().string() + "//a/./b.wav");
  const auto backslashed = dir.path() / R"(a\b.wav)";
  const std::vector<BankConfig> banks = {bank_of("one", {plain}),
                                         bank_of("two", {respelled, backslashed})};
  auto table = load_samples(banks);
  ASSERT_TRUE(table) << table.error().display();
  // Three entries in two banks name two files, so sharing works across banks and not just within
  // one.
  EXPECT_EQ(table->size(), 2u);
  EXPECT_EQ(table->find(plain), table->find(respelled));
  EXPECT_NE(table->find(plain), table->find(backslashed));
  EXPECT_EQ(table->find(plain)->path, plain);  // the spelling that caused the load
}

TEST(LoadSamples, StopsAtTheFirstFailure) {
  TempDir dir;
  const auto good = dir.path() / "good.wav";
  ASSERT_TRUE(testing::write_tone(good, SampleFormat::Wav, 440, 0.1, 8000, 1));
  const auto missing = dir.path() / "missing.wav";
  // Never tried: it comes after the missing file. A directory would fail differently.
  const auto later = dir.path();
  // Files are tried bank by bank in list order. Were the directory reached first, the text would
  // be that of os error 21.
  const std::vector<BankConfig> banks = {bank_of("first", {good, missing}),
                                         bank_of("second", {later})};
  auto table = load_samples(banks);
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().display(),
            "Failed to read sample from file: No such file or directory (os error 2)");
}

TEST(LoadSamples, LoadsNothingForNoBanks) {
  // No banks is a success with an empty table, not an error.
  auto table = load_samples({});
  ASSERT_TRUE(table);
  EXPECT_EQ(table->size(), 0u);
}

}  // namespace
}  // namespace tolva
