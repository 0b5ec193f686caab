// Damaged sample files: each loads as far as the decoders go, or fails with Decode; none crashes.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "sample_files.hpp"
#include "sound_bank/sample.hpp"
#include "temp_dir.hpp"

namespace tolva {
namespace {

using testing::SampleFormat;
using testing::TempDir;

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// What a damaged file must load as.
enum class Expect { Decode, SomeAudio, DecodeOrSomeAudio };

struct Damage {
  const char* name;
  SampleFormat format;
  std::function<std::string(const std::string&)> damage;
  Expect expect;
};

TEST(DamagedSample, LoadsAsFarAsTheDecoderGoesOrFailsWithDecode) {
  const Damage cases[] = {
      {"truncated WAV header", SampleFormat::Wav,
       [](const std::string& f) { return f.substr(0, 30); }, Expect::Decode},
      {"WAV whose header claims more data than the file holds", SampleFormat::Wav,
       [](const std::string& f) { return f.substr(0, f.size() / 3); }, Expect::SomeAudio},
      {"zero-length file", SampleFormat::Wav, [](const std::string&) { return std::string(); },
       Expect::Decode},
      {"FLAC with a broken frame", SampleFormat::Flac,
       [](const std::string& f) {
         std::string broken = f;
         for (std::size_t i = f.size() / 2; i < f.size() / 2 + 64; ++i) broken[i] = '\0';
         return broken;
       },
       Expect::SomeAudio},
      {"truncated FLAC header", SampleFormat::Flac,
       [](const std::string& f) { return f.substr(0, 20); }, Expect::Decode},
      {"MP3 that is only an ID3 tag", SampleFormat::Mp3,
       [](const std::string&) {
         return std::string("ID3\x04\0\0\0\0\0\x64", 10) + std::string(100, '\0');
       },
       Expect::Decode},
      {"truncated MP3", SampleFormat::Mp3,
       [](const std::string& f) { return f.substr(0, f.size() / 2); }, Expect::SomeAudio},
      {"truncated Ogg Vorbis", SampleFormat::OggVorbis,
       [](const std::string& f) { return f.substr(0, f.size() / 2); }, Expect::DecodeOrSomeAudio},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto whole = dir.path() / ("whole." + std::string(testing::extension_of(c.format)));
    ASSERT_TRUE(testing::write_tone(whole, c.format, 440, 1.0, 44100, 2));
    const auto damaged = dir.write("damaged", c.damage(read_all(whole)));

    const auto sample = load_sample(damaged);
    switch (c.expect) {
      case Expect::Decode:
        ASSERT_FALSE(sample);
        EXPECT_EQ(sample.error().display(), "Failed to decode sample: Unrecognized format");
        break;
      case Expect::SomeAudio:
        ASSERT_TRUE(sample) << sample.error().display();
        EXPECT_GT(sample->audio->frames(), 0u);
        EXPECT_LE(sample->audio->frames(), 44100u + 2048u);  // never more than the whole
        break;
      case Expect::DecodeOrSomeAudio:
        if (sample) {
          EXPECT_LE(sample->audio->frames(), 44100u + 2048u);
        } else {
          EXPECT_TRUE(sample.error().is<SampleLoadError::Decode>());
        }
        break;
    }
  }
}

// A header may announce any length. Loading must not take memory for what the file cannot hold:
// in a process limited to 256 MiB of address space, a 1-second FLAC whose stream header
// announces about a billion frames still loads, with the frames it really has.
TEST(DamagedSample, AnAnnouncedLengthBeyondTheFileTakesNoMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers reserve terabytes of shadow address space, so the limit cannot be set there;
  // the plain build runs this test.
  GTEST_SKIP() << "an address-space limit does not work under a sanitizer";
#endif
  TempDir dir;
  const auto whole = dir.path() / "whole.flac";
  ASSERT_TRUE(testing::write_tone(whole, SampleFormat::Flac, 440, 1.0, 44100, 1));
  std::string bytes = read_all(whole);
  ASSERT_EQ(bytes.substr(0, 4), "fLaC");
  // The stream header's 36-bit total of frames ends in bytes 21 (low nibble) to 25.
  bytes[21] = static_cast<char>(bytes[21] & 0xF0);
  bytes.replace(22, 4, std::string("\x40\x00\x00\x00", 4));  // 2^30 frames
  const auto damaged = dir.write("damaged.flac", bytes);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{256u << 20, 256u << 20};
    setrlimit(RLIMIT_AS, &limit);
    const auto sample = load_sample(damaged);
    _exit(sample && sample->audio->frames() <= 44100 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the load failed or ran out of memory (status " << status << ")";
}

}  // namespace
}  // namespace tolva
