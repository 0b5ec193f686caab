// Trigger latency: the time from send_play_bank to the audio callback that first mixes the new
// voice, through the whole sound worker, with a 256-frame period at 48 kHz. Printed as p50 and
// p99 in milliseconds and in periods.
//
// Nothing in the audio callback takes a time: the sound itself is watched. The output is SDL's
// disk driver, which paces its callbacks like a sound card, writing into a pipe that a thread of
// this program reads as the data comes. That thread finds the first frame of each click, and
// when the callback that made its block ran from the moments the data reached the pipe.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "base/channel.hpp"
#include "sample_files.hpp"
#include "sound_thread/sound_thread.hpp"

namespace {

constexpr int kRate = 48000;
constexpr std::size_t kChannels = 2;
constexpr std::size_t kPeriodFrames = 256;  // the output's default period
constexpr double kPeriodMs = kPeriodFrames * 1000.0 / kRate;
constexpr int kTriggers = 1000;
constexpr auto kStartTimeout = std::chrono::seconds(30);

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Console lines of the worker would drown the report: standard output goes to /dev/null
// while the triggers run.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

// When the callback of each output block ran, from the moments the output's data reached the
// pipe.
//
// SDL writes the device through stdio, whose buffer is a page: two blocks. A callback's block
// that finds the buffer full first pushes the two before it into the pipe, so the data that
// brings the pipe to n blocks arrives as the callback of block n has run; its own block waits in
// the buffer. A block between two such moments is placed between them in proportion.
class BlockClock {
 public:
  static constexpr std::size_t kPageBlocks = 2;

  // Data arrived at `ns`, bringing the pipe to `blocks` blocks in all.
  void arrived(std::size_t blocks, std::int64_t ns) { moments_.push_back({blocks, ns}); }

  // When the callback of `block` ran; nullopt while no data has reached that block.
  [[nodiscard]] std::optional<std::int64_t> made(std::size_t block) const {
    const auto after = std::lower_bound(
        moments_.begin(), moments_.end(), block,
        [](const Moment& moment, std::size_t wanted) { return moment.blocks < wanted; });
    if (after == moments_.end()) return std::nullopt;
    // The first page has no moment before it: its blocks count from its arrival.
    if (after->blocks == block || after == moments_.begin()) return after->ns;
    const auto before = std::prev(after);
    const double share = static_cast<double>(block - before->blocks) /
                         static_cast<double>(after->blocks - before->blocks);
    return before->ns +
           static_cast<std::int64_t>(share * static_cast<double>(after->ns - before->ns));
  }

 private:
  struct Moment {
    std::size_t blocks;
    std::int64_t ns;
  };
  std::vector<Moment> moments_;
};

// What the reader sends for each click: when the callback that started it ran, or nullopt when
// the output came in pieces other than whole pages, which BlockClock cannot place.
using ClickStart = std::optional<std::int64_t>;

// Reads the output from the pipe until the output closes it, and sends the start of every click:
// its first sounding frame after silence. Reads on to the end whatever comes: a pipe closed early
// would end the writer, and the whole program with it, by SIGPIPE.
void watch_output(const std::filesystem::path& pipe, tolva::Sender<ClickStart> starts) {
  const int fd = open(pipe.c_str(), O_RDONLY);  // waits until the output opens the pipe
  if (fd < 0) return;
  constexpr std::size_t kFrameValues = kChannels;
  constexpr std::size_t kPageBytes =
      BlockClock::kPageBlocks * kPeriodFrames * kFrameValues * sizeof(float);
  std::vector<float> values(16 * kPageBytes / sizeof(float));
  BlockClock clock;
  std::size_t frames = 0;
  bool silent = true;  // the frame before was silent
  bool in_pages = true;
  for (;;) {
    const ssize_t got = read(fd, values.data(), values.size() * sizeof(float));
    const std::int64_t ns = now_ns();
    if (got <= 0) break;
    if (!in_pages) continue;
    if (static_cast<std::size_t>(got) % kPageBytes != 0) {
      (void)starts.send(std::nullopt);
      in_pages = false;
      continue;
    }
    const std::size_t got_frames = static_cast<std::size_t>(got) / sizeof(float) / kFrameValues;
    clock.arrived((frames + got_frames) / kPeriodFrames, ns);
    for (std::size_t i = 0; i < got_frames; ++i) {
      const bool sounds = values[i * kFrameValues] != 0.0f;
      if (sounds && silent) (void)starts.send(clock.made((frames + i) / kPeriodFrames));
      silent = !sounds;
    }
    frames += got_frames;
  }
  close(fd);
}

// A reader still waiting for the output to open the pipe (it never did) is let go by a writer
// that comes and goes.
void let_watcher_go(const std::filesystem::path& pipe) {
  const int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) close(fd);
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

void BM_TriggerLatency(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "tolva-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) std::abort();
  const auto click = std::filesystem::path(dir) / "click.wav";
  if (!tolva::testing::write_click(click, tolva::testing::SampleFormat::Wav, 0.05, kRate, 2)) {
    std::abort();
  }
  const auto pipe = std::filesystem::path(dir) / "output.pipe";
  if (mkfifo(pipe.c_str(), 0600) != 0) std::abort();
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", pipe.c_str(), 1);
  setenv("SDL_AUDIO_FREQUENCY", std::to_string(kRate).c_str(), 1);
  setenv("SDL_AUDIO_CHANNELS", std::to_string(kChannels).c_str(), 1);
  tolva::Config config;
  config.sample_dir = dir;
  tolva::BankConfig bank;
  bank.title = "click";
  bank.samples = {{click.filename(), click}};
  config.banks.push_back(std::move(bank));

  std::vector<double> latencies_ms;
  std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> pause_us(2000, 12000);  // de-phases triggers and periods
  for (auto _ : state) {
    QuietStdout quiet;
    auto [start_sender, starts] = tolva::make_channel<ClickStart>();
    std::thread watcher(watch_output, pipe, std::move(start_sender));
    auto thread = tolva::SoundThread::start(config);
    const tolva::SoundSender sender = thread.sender();
    // The first play also waits for loading and for the output to open.
    tolva::send_play_bank(sender, 0);
    auto start = starts.recv_timeout(kStartTimeout);
    for (int trigger = 0; start && *start && trigger < kTriggers; ++trigger) {
      std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
      const std::int64_t sent = now_ns();
      tolva::send_play_bank(sender, 0);
      start = starts.recv_timeout(kStartTimeout);
      if (start && *start) latencies_ms.push_back(static_cast<double>(**start - sent) / 1e6);
    }
    const bool stopped = static_cast<bool>(std::move(thread).stop());
    let_watcher_go(pipe);
    watcher.join();
    if (!start) {
      state.SkipWithError("no click reached the output");
    } else if (!*start) {
      state.SkipWithError("the output reached the pipe in pieces other than pages");
    } else if (!stopped) {
      state.SkipWithError("the sound worker failed");
    }
  }
  std::filesystem::remove_all(dir);
  if (latencies_ms.empty()) return;
  const double p50 = percentile(latencies_ms, 0.50);
  const double p99 = percentile(latencies_ms, 0.99);
  state.counters["p50_ms"] = p50;
  state.counters["p99_ms"] = p99;
  state.counters["p50_periods"] = p50 / kPeriodMs;
  state.counters["p99_periods"] = p99 / kPeriodMs;
  std::printf(
      "trigger latency over %zu plays, period 256 frames = %.3f ms:\n"
      "  p50 %.3f ms = %.2f periods\n  p99 %.3f ms = %.2f periods (target <= %.3f ms)\n",
      latencies_ms.size(), kPeriodMs, p50, p50 / kPeriodMs, p99, p99 / kPeriodMs, kPeriodMs + 1.0);
}
BENCHMARK(BM_TriggerLatency)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
