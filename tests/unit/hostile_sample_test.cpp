// Sample files that no one here wrote: what is not a plain file, streams larger than the memory
// there is, decodes that must be given up, and rates or channel counts the output cannot
// convert. Each ends in its named error, with the file's path, and never waits or crashes.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "bounded_wait.hpp"
#include "mix/mixer.hpp"
#include "sample_files.hpp"
#include "sound_bank/sample_table.hpp"
#include "temp_dir.hpp"

namespace tolva {
namespace {

using testing::SampleFormat;
using testing::TempDir;

// A stereo output at `rate`.
audio::DeviceFormat stereo_at(std::uint32_t rate) {
  return {rate, {audio::Speaker::FrontLeft, audio::Speaker::FrontRight}};
}

TEST(HostileSample, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  TempDir dir;
  const auto fifo = dir.path() / "fifo.wav";  // no writer will ever come
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto socket_path = dir.path() / "socket.wav";
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const auto refused = [](const char* kind) {
    return std::pair{
        std::string("Failed to read sample from file: not a regular file (") + kind + ")",
        std::string("IO { source: Custom { kind: InvalidInput, error: \"not a regular "
                    "file (") +
            kind + ")\" } }"};
  };
  const struct {
    std::filesystem::path path;
    std::pair<std::string, std::string> display_and_debug;
  } cases[] = {
      {fifo, refused("a FIFO")},
      {"/dev/zero", refused("a character device")},
      {"/dev/urandom", refused("a character device")},
      // The system itself refuses to open a socket, at once.
      {socket_path,
       {"Failed to read sample from file: No such device or address (os error 6)",
        R"(IO { source: Os { code: 6, kind: Uncategorized, message: "No such device or address" } })"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto sample = testing::returns_within("load_sample", [&] { return load_sample(c.path); });
    ASSERT_FALSE(sample);
    EXPECT_TRUE(sample.error().is<SampleLoadError::IO>());
    EXPECT_EQ(sample.error().display(), c.display_and_debug.first);
    EXPECT_EQ(sample.error().debug(), c.display_and_debug.second);
    EXPECT_EQ(sample.error().file(), c.path);
  }
  close(listener);
}

// What the address space of this process takes now, in bytes.
std::uint64_t address_space_in_use() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// Loads `path` in a child process whose address space may grow by `headroom` bytes at most, and
// returns the error's debug form and path, "loaded", or how the child ended.
std::string load_in_small_address_space(const std::filesystem::path& path, std::uint64_t headroom) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    const rlim_t limit = address_space_in_use() + headroom;
    const rlimit bound{limit, limit};
    setrlimit(RLIMIT_AS, &bound);
    const auto sample = load_sample(path);
    const std::string answer =
        sample ? "loaded" : sample.error().debug() + " in " + sample.error().file().string();
    (void)!write(pipe_ends[1], answer.data(), answer.size());
    _exit(0);
  }
  close(pipe_ends[1]);
  std::string answer;
  char buffer[512];
  for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    answer.append(buffer, got);
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "the child ended with status " + std::to_string(status) + ": " + answer;
  }
  return answer;
}

// The sanitizers reserve terabytes of shadow address space: no address-space limit there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "an address-space limit does not work here"
#else
#define SKIP_UNDER_SANITIZERS() (void)0
#endif

// A 16-bit stereo WAV of `data_bytes` of silence as a sparse file, which takes no disk: its
// header is true and the file holds what it announces.
void write_sparse_wav(const std::filesystem::path& path, std::uint32_t data_bytes) {
  ASSERT_TRUE(testing::write_values(path, SampleFormat::Wav, {0, 0}, 48000, 2));
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  const auto put32 = [&](std::streamoff at, std::uint32_t value) {
    file.seekp(at);
    for (int i = 0; i < 4; ++i) file.put(static_cast<char>(value >> (8 * i)));
  };
  put32(4, 36 + data_bytes);  // RIFF size
  put32(40, data_bytes);      // data size
  file.close();
  std::filesystem::resize_file(path, 44 + data_bytes);
}

// 200 MiB decoded, when the process may take 64 MiB more.
TEST(HostileSample, AStreamLargerThanTheMemoryAvailableIsRefusedBeforeDecoding) {
  SKIP_UNDER_SANITIZERS();
  TempDir dir;
  const auto path = dir.path() / "huge.wav";
  write_sparse_wav(path, 200u << 20);

  const std::string answer = load_in_small_address_space(path, 64u << 20);
  EXPECT_TRUE(answer.starts_with("TooLarge { needed_bytes: 209715200, available_bytes: "))
      << answer;
  EXPECT_TRUE(answer.ends_with(" in " + path.string())) << answer;
}

// Silence compresses so well that a FLAC of a few kilobytes decodes to 55 MiB: no header length
// gives that away in advance, so the decode itself stops at the limit.
TEST(HostileSample, AStreamThatDecodesPastTheMemoryAvailableIsRefusedAsSoonAsItDoes) {
  SKIP_UNDER_SANITIZERS();
  TempDir dir;
  const auto path = dir.path() / "silence.flac";
  const std::vector<std::int16_t> silence(48000 * 2 * 300, 0);  // five minutes of stereo
  ASSERT_TRUE(testing::write_values(path, SampleFormat::Flac, silence, 48000, 2));
  ASSERT_LT(std::filesystem::file_size(path), 1u << 20);

  const std::string answer = load_in_small_address_space(path, 48u << 20);
  EXPECT_TRUE(answer.starts_with("TooLarge { needed_bytes: ")) << answer;
  EXPECT_TRUE(answer.ends_with(" in " + path.string())) << answer;
  // The same file, with room for it, loads.
  EXPECT_EQ(load_in_small_address_space(path, 512u << 20), "loaded");
}

// While set, every allocation of 64 MiB or more fails, as it would on a machine whose memory ran
// out after loading had looked at what was available.
std::atomic<bool> large_allocations_fail{false};

}  // namespace
}  // namespace tolva

void* operator new(std::size_t size) {
  if (size >= (64u << 20) && tolva::large_allocations_fail.load()) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// The pair of the operator new above, which takes its memory from malloc (GCC cannot tell, once
// it has inlined them, and would warn at every delete of this file).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

namespace tolva {
namespace {

TEST(HostileSample, AFailedAllocationIsTheSamplesErrorWithItsPathNotAPanic) {
  TempDir dir;
  const auto path = dir.path() / "big.wav";
  write_sparse_wav(path, 100u << 20);
  BankConfig bank;
  bank.title = "b";
  bank.samples = {{"big.wav", path}};
  large_allocations_fail = true;
  const auto table = load_samples({bank});
  large_allocations_fail = false;
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().display(),
            "Failed to read sample from file: Cannot allocate memory (os error 12)");
  EXPECT_EQ(table.error().file(), path);
}

TEST(HostileSample, ADecodeIsAbandonedWhenStopSaysSo) {
  TempDir dir;
  const auto path = dir.path() / "long.flac";
  ASSERT_TRUE(testing::write_tone(path, SampleFormat::Flac, 440.0, 10.0, 48000, 2));
  int asked = 0;
  const LoadStop stop_on_third = [&] { return ++asked == 3; };
  const auto sample = load_sample_unless_stopped(path, stop_on_third);
  ASSERT_TRUE(sample) << sample.error().display();
  EXPECT_FALSE(*sample) << "the decode went on after stop said so";
  EXPECT_EQ(asked, 3);

  // Loading several files stops before the next one.
  asked = 0;
  BankConfig bank;
  bank.title = "b";
  bank.samples = {{"long.flac", path}, {"other", dir.path() / "x"}};
  const LoadStop always = [&] {
    ++asked;
    return true;
  };
  const auto table = load_samples({bank}, std::nullopt, always);
  ASSERT_TRUE(table) << "the missing second file was tried";
  EXPECT_EQ(table->size(), 0u);
  EXPECT_EQ(asked, 1);
}

TEST(HostileSample, RatesAndChannelCountsTheOutputCannotConvertAreRefusedAtLoad) {
  const struct {
    int rate;
    int channels;
    const char* display;  // nullptr: loads
    const char* debug;
  } cases[] = {
      {700, 1,
       "Cannot play sample: the sample rate of 700 Hz is below 750 Hz, the lowest the output "
       "converts",
       "Unplayable { source: SampleRateTooLow { sample_rate: 700, lowest: 750 } }"},
      {749, 2,
       "Cannot play sample: the sample rate of 749 Hz is below 750 Hz, the lowest the "
       "output converts",
       "Unplayable { source: SampleRateTooLow { sample_rate: 749, lowest: 750 } }"},
      {750, 1, nullptr, nullptr},
      {2'048'000, 1, nullptr, nullptr},
      {2'048'001, 1,
       "Cannot play sample: the sample rate of 2048001 Hz is above 2048000 Hz, the highest the "
       "output converts",
       "Unplayable { source: SampleRateTooHigh { sample_rate: 2048001, highest: 2048000 } }"},
      {48000, 128, nullptr, nullptr},
      {48000, 129,
       "Cannot play sample: 129 channels are more than 128, the most the output converts",
       "Unplayable { source: TooManyChannels { channels: 129, most: 128 } }"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
    const auto path = dir.path() / "odd.wav";
    ASSERT_TRUE(testing::write_tone(path, SampleFormat::Wav, 100.0, 0.05, c.rate, c.channels));
    const auto sample = load_sample(path);
    if (!c.display) {
      ASSERT_TRUE(sample) << sample.error().display();
      continue;
    }
    ASSERT_FALSE(sample);
    EXPECT_EQ(sample.error().display(), c.display);
    EXPECT_EQ(sample.error().debug(), c.debug);
    EXPECT_EQ(sample.error().file(), path);
  }
}

// What load lets through, the output plays: the extreme rates at the extreme device rates, and
// the most channels at a rate that needs converting, all give sound.
TEST(HostileSample, EverythingThatLoadsPlaysOnEveryDeviceRate) {
  const struct {
    std::uint32_t sample_rate;
    std::uint16_t channels;
    std::uint32_t device_rate;
  } cases[] = {
      {750, 1, 192000},       {750, 2, 8000},      {2'048'000, 1, 8000},
      {2'048'000, 2, 192000}, {44100, 128, 48000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sample_rate) + " Hz on " + std::to_string(c.device_rate));
    auto audio = std::make_shared<DecodedAudio>();
    audio->channels = c.channels;
    audio->sample_rate = c.sample_rate;
    audio->values.assign(static_cast<std::size_t>(c.sample_rate) * c.channels / 4, 8000);  // 0.25 s
    ASSERT_TRUE(audio::check_playable(c.sample_rate, c.channels));
    auto sound = audio::prepare_sound(audio, stereo_at(c.device_rate));
    ASSERT_TRUE(sound) << sound.error().display();
    audio::Cursor cursor(std::move(*sound));
    std::vector<float> block(256 * 2, 0.0f);
    EXPECT_EQ(cursor.mix_into(block.data(), 256), 256u);
    EXPECT_NE(block[255 * 2], 0.0f);
  }
}

// A device outside the range load assumes is refused when the sound is prepared, with a named
// error, not left to fail in the audio callback, where it would only be silent.
TEST(HostileSample, ASoundBeyondTheResamplersRatioIsRefused) {
  auto audio = std::make_shared<DecodedAudio>();
  audio->channels = 1;
  audio->sample_rate = 750;
  audio->values.assign(750, 8000);
  const auto sound = audio::prepare_sound(audio, stereo_at(384000));
  ASSERT_FALSE(sound);
  EXPECT_EQ(sound.error().display(), "the rate ratio is beyond what it converts");
}

}  // namespace
}  // namespace tolva
