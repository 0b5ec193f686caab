// Trigger latency: the time from send_play_bank to the audio callback that first mixes the new
// voice, through the whole sound worker, with a 256-frame period at 48 kHz. Printed as p50 and
// p99 in milliseconds and in periods.
//
// The output is SDL's disk driver writing to /dev/null, which paces its callbacks like a sound
// card; set SDL_AUDIODRIVER (e.g. pulseaudio) to measure another output instead.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "audio/mixer.hpp"
#include "sample_files.hpp"
#include "sound_thread/sound_thread.hpp"

namespace {

constexpr int kRate = 48000;
constexpr double kPeriodMs = 256.0 * 1000.0 / kRate;
constexpr int kTriggers = 1000;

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

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

void BM_TriggerLatency(benchmark::State& state) {
  if (!std::getenv("SDL_AUDIODRIVER")) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  }
  setenv("SDL_AUDIO_FREQUENCY", std::to_string(kRate).c_str(), 1);
  setenv("SDL_AUDIO_CHANNELS", "2", 1);
  std::string dir = (std::filesystem::temp_directory_path() / "tolva-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) std::abort();
  const auto click = std::filesystem::path(dir) / "click.wav";
  if (!tolva::testing::write_click(click, tolva::testing::SampleFormat::Wav, 0.05, kRate, 2)) {
    std::abort();
  }
  tolva::Config config;
  config.sample_dir = dir;
  config.banks.push_back(
      {.title = "click", .key = {}, .gamepad = {}, .samples = {{click.filename(), click}}});

  std::vector<double> latencies_ms;
  std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> pause_us(2000, 12000);  // de-phases triggers and periods
  for (auto _ : state) {
    QuietStdout quiet;
    auto thread = tolva::SoundThread::start(config);
    const tolva::SoundSender sender = thread.sender();
    // The first play also waits for loading and for the output to open.
    tolva::send_play_bank(sender, 0);
    while (tolva::audio::stats::voices_started() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int trigger = 0; trigger < kTriggers; ++trigger) {
      std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
      const auto before = tolva::audio::stats::voices_started();
      const std::int64_t sent = now_ns();
      tolva::send_play_bank(sender, 0);
      // Polls gently: the time is taken by the audio callback, and a spinning poller would
      // take a processor from the worker and the audio thread.
      while (tolva::audio::stats::voices_started() == before) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      latencies_ms.push_back(
          static_cast<double>(tolva::audio::stats::last_voice_start_ns() - sent) / 1e6);
    }
    if (!std::move(thread).stop()) state.SkipWithError("the sound worker failed");
  }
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
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TriggerLatency)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
