// What a quiet stream costs, and what it costs the first sound after a quiet spell, for each way
// the output can spend its quiet time, on a private PulseAudio (SDL's way) and a private
// PipeWire (PipeWire's own API), each with a null sink that is suspended after 1 s without a
// running stream:
// - a sound on a stream that carries sound: from create_sink to the tone's first loud frame at
//   the null sink, on the sink's own frame clock (the reference, measured in the same run);
// - the first sound after a quiet spell, the same way, and its difference from the reference;
// - the idle cost: this process's CPU and the sound server's over 10 s of quiet.
// The ways: the stream stopped while quiet (closed on SDL's way, paused on PipeWire: the sink
// then sleeps, and on a real device the first sound also waits for its resume, which the null
// sink does not show), the stream kept running (on PipeWire at several quiet periods: the graph
// takes the small period again only after the cycle in flight), and on SDL's way a second stream
// of a large period that carries silence while quiet.
//
// The recorder of the sink asks for chunks as long as the quiet period, so that on PipeWire it
// does not shorten the cycle in flight; it keeps the null sink awake, which is why the first
// sound here shows only what the quiet stream costs it, not a device's resume. It is stopped
// for the idle cost, measured last.
// The figures are reported, not judged: the status is 1 only when one could not be made.
//
// TOLVA_BENCH_QUIET_SECONDS sets the quiet spell before each first sound (default 30),
// TOLVA_BENCH_QUIET_SOUNDS the number of first sounds of each way (default 3),
// TOLVA_BENCH_QUIET_SERVER=pipewire or pulseaudio measures on that server alone.

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cpu_time.hpp"
#include "figures.hpp"
#include "monitor_clock.hpp"
#include "pulse_server.hpp"
#include "sample_files.hpp"
#include "sound_thread/live_output.hpp"

namespace {

using tolva::bench::ms;
using tolva::bench::percentile;

using namespace std::chrono_literals;
using tolva::AudioOutputOptions;
using tolva::AudioSink;
using tolva::LiveOutput;
using tolva::bench::MonitorClock;
using tolva::testing::ServerKind;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr int kCarryingSounds = 20;
constexpr int kQuietSounds = 3;  // TOLVA_BENCH_QUIET_SOUNDS sets another number
constexpr auto kIdleInterval = 10s;
constexpr auto kSoundTimeout = 2s;

struct Way {
  std::string name;
  ServerKind server;
  AudioOutputOptions options;
  std::uint16_t quiet_frames;  // the period while quiet, for the recorder and the jitter
};

std::expected<std::chrono::seconds, std::string> quiet_spell() {
  const char* text = std::getenv("TOLVA_BENCH_QUIET_SECONDS");
  if (!text) return 30s;
  char* end = nullptr;
  const long seconds = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || seconds < 2) {
    return std::unexpected(
        fmt::format("TOLVA_BENCH_QUIET_SECONDS is not a number of seconds from 2 on: {}", text));
  }
  return std::chrono::seconds(seconds);
}

std::optional<std::chrono::nanoseconds> cpu_time_of(const std::vector<int>& pids) {
  std::chrono::nanoseconds sum{};
  for (const int pid : pids) {
    const auto used = tolva::bench::cpu_time(pid);
    if (!used) return std::nullopt;
    sum += *used;
  }
  return sum;
}

// One way measured on one server.
class Measurement {
 public:
  Measurement(const tolva::testing::SoundServer& server, const Way& way)
      : server_(server), way_(way) {}

  std::expected<void, std::string> run(std::chrono::seconds spell) {
    auto output = LiveOutput::open(way_.options);
    if (!output) return std::unexpected("the output does not open: " + output.error().display());
    output_.emplace(std::move(*output));
    if (auto started = start_recorder(); !started) return started;
    std::uniform_int_distribution<int> gap(0, 20);
    for (int sound = 0; sound < kCarryingSounds; ++sound) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250 + gap(random_)));
      auto latency = sound_once();
      if (!latency) return std::unexpected(latency.error());
      carrying_.push_back(*latency);
    }
    const char* sounds = std::getenv("TOLVA_BENCH_QUIET_SOUNDS");
    const int quiet_sounds = sounds ? std::max(1, std::atoi(sounds)) : kQuietSounds;
    for (int sound = 0; sound < quiet_sounds; ++sound) {
      if (auto quiet = go_quiet(); !quiet) return quiet;
      // The press falls anywhere in the quiet period's cycle.
      const auto cycle =
          std::chrono::microseconds(std::int64_t{way_.quiet_frames} * 1'000'000 / kRate);
      std::uniform_int_distribution<std::int64_t> within(0, cycle.count());
      std::this_thread::sleep_for(spell + std::chrono::microseconds(within(random_)));
      auto latency = sound_once();
      if (!latency) return std::unexpected(latency.error());
      after_quiet_.push_back(*latency);
    }
    if (auto quiet = go_quiet(); !quiet) return quiet;
    recorder_.reset();
    measure_idle();
    return {};
  }

  void print(std::chrono::seconds spell) const {
    const double carrying = percentile(carrying_, 0.5);
    fmt::print("{}:\n", way_.name);
    fmt::print("  sound on a stream that carries sound (p50 / max of {}): {:.2f} / {:.2f} ms\n",
               carrying_.size(), carrying, percentile(carrying_, 1.0));
    fmt::print(
        "  first sound after {} s quiet (p50 / max of {}): {:.2f} / {:.2f} ms; "
        "p50 minus the carrying p50: {:+.2f} ms\n",
        spell.count(), after_quiet_.size(), percentile(after_quiet_, 0.5),
        percentile(after_quiet_, 1.0), percentile(after_quiet_, 0.5) - carrying);
    fmt::print("  quiet over 10 s: this process {:.2f} % of a core, the sound server {:.2f} %\n",
               process_percent_, server_percent_);
    std::fflush(stdout);
  }

 private:
  std::expected<void, std::string> start_recorder() {
    const int latency_ms = std::max(2, way_.quiet_frames * 1000 / kRate);
    recorder_.reset();
    auto recorder = MonitorClock::start(server_.client_environment(), kRate, latency_ms);
    if (!recorder) return std::unexpected(recorder.error());
    recorder_ = std::move(*recorder);
    if (!recorder_->wait_for_frames(kRate / 2, 5s)) {
      return std::unexpected(std::string("the recorder records nothing"));
    }
    return {};
  }

  // One sound of the tone; its latency from just before create_sink to its first loud frame.
  std::expected<double, std::string> sound_once() {
    const auto heard = recorder_->onsets();
    const auto pressed = Clock::now();
    auto sink = output_->create_sink(current_);
    if (!sink) return std::unexpected("no sink: " + sink.error().display());
    if (!sink->append(tone_)) return std::unexpected(std::string("the tone does not fit"));
    output_->sound_started(200ms);
    const auto made = Clock::now();
    current_ = std::move(*sink);
    const auto onset = recorder_->wait_for_onset(heard, kSoundTimeout);
    if (!onset) {
      return std::unexpected(fmt::format(
          "a sound was not heard (the output {}, {} onsets, {:.1f} ms to make the sink)",
          static_cast<int>(output_->state()), recorder_->onsets(), ms(made - pressed)));
    }
    recorder_->wait_for_quiet(kSoundTimeout);
    const auto sounded = recorder_->sounded_at(*onset, kSoundTimeout);
    if (!sounded) return std::unexpected(std::string("the recorder stopped after a sound"));
    return ms(*sounded - pressed);
  }

  std::expected<void, std::string> go_quiet() {
    current_.reset();
    const auto give_up = Clock::now() + 2s;
    while (!output_->go_quiet()) {
      if (Clock::now() > give_up) return std::unexpected(std::string("the voices never came back"));
      std::this_thread::sleep_for(5ms);
    }
    return {};
  }

  void measure_idle() {
    const auto server = server_.pids();
    const auto process_before = tolva::bench::cpu_time(getpid());
    const auto server_before = cpu_time_of(server);
    std::this_thread::sleep_for(kIdleInterval);
    const auto process_after = tolva::bench::cpu_time(getpid());
    const auto server_after = cpu_time_of(server);
    const auto percent = [](std::chrono::nanoseconds used) {
      return 100.0 * std::chrono::duration<double>(used).count() /
             std::chrono::duration<double>(kIdleInterval).count();
    };
    if (process_before && process_after)
      process_percent_ = percent(*process_after - *process_before);
    if (server_before && server_after) server_percent_ = percent(*server_after - *server_before);
  }

  const tolva::testing::SoundServer& server_;
  const Way& way_;
  std::optional<LiveOutput> output_;
  std::optional<AudioSink> current_;
  std::unique_ptr<MonitorClock> recorder_;
  std::shared_ptr<const tolva::DecodedAudio> tone_ = std::make_shared<const tolva::DecodedAudio>(
      tolva::DecodedAudio{tolva::testing::tone_values(440.0, 0.2, kRate, 2, 0.8), 2, kRate, {}});
  std::mt19937 random_;
  std::vector<double> carrying_;
  std::vector<double> after_quiet_;
  double process_percent_ = 0;
  double server_percent_ = 0;
};

std::expected<void, std::string> measure_all() {
  const auto spell = quiet_spell();
  if (!spell) return std::unexpected(spell.error());
  using tolva::audio::AudioServer;
  const std::vector<Way> ways{
      {"PulseAudio (SDL, 256 frames), the stream closed while quiet",
       ServerKind::PulseAudio,
       {.stop_when_quiet = true},
       256},
      {"PulseAudio (SDL, 256 frames), the stream kept running while quiet",
       ServerKind::PulseAudio,
       {.quiet_period_frames = 256},
       256},
      {"PulseAudio (SDL, 256 frames), a second stream of 8192 frames carrying silence while quiet "
       "(the default)",
       ServerKind::PulseAudio,
       {},
       8192},
      {"PipeWire (128 frames), the stream paused while quiet",
       ServerKind::PipeWire,
       {.server = AudioServer::PipeWire, .stop_when_quiet = true},
       128},
  };
  std::vector<Way> all = ways;
  for (const int frames : {128, 512, 1024, 2048, 8192}) {
    const auto quiet = static_cast<std::uint16_t>(frames);
    all.push_back(
        {fmt::format("PipeWire (128 frames), the stream kept running at {} frames while "
                     "quiet{}",
                     quiet, quiet == tolva::kPipeWirePeriodFrames ? " (the default)" : ""),
         ServerKind::PipeWire,
         {.server = AudioServer::PipeWire, .quiet_period_frames = quiet},
         quiet});
  }
  fmt::print(
      "Quiet streams: null sinks at {} Hz, suspended after 1 s without a running stream; "
      "quiet spells of {} s\n",
      kRate, spell->count());
  std::fflush(stdout);
  const char* only = std::getenv("TOLVA_BENCH_QUIET_SERVER");
  for (const auto kind : {ServerKind::PulseAudio, ServerKind::PipeWire}) {
    if (only && std::string(only) != (kind == ServerKind::PipeWire ? "pipewire" : "pulseaudio")) {
      continue;
    }
    auto server = tolva::testing::SoundServer::start(kind, {.suspend_after_seconds = 1});
    if (!server) return std::unexpected("no sound server: " + server.error());
    (*server)->use_in_this_process();
    for (const auto& way : all) {
      if (way.server != kind) continue;
      Measurement measurement(**server, way);
      if (auto measured = measurement.run(*spell); !measured) {
        return std::unexpected(way.name + ": " + measured.error());
      }
      measurement.print(*spell);
    }
  }
  return {};
}

}  // namespace

int main() {
  try {
    if (auto measured = measure_all(); !measured) {
      fmt::print(stderr, "a figure could not be measured: {}\n", measured.error());
      return 1;
    }
  } catch (const std::exception& failure) {  // the servers' helpers throw when they cannot start
    fmt::print(stderr, "a figure could not be measured: {}\n", failure.what());
    return 1;
  }
  return 0;
}
