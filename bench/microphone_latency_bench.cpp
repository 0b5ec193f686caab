// Key press to sound on the speakers beside key press to sound in the virtual microphone, on a
// private PipeWire, from the same presses: the sampler plays one bank on both outputs; the
// benchmark's own X connection presses the key (XTEST), and two recorders place what the null
// sink `out` plays and what the microphone carries on the harness's clock (MonitorClock). Each
// press is timed from just before it to the tone's first loud frame in each recording. Presses
// come after the last tone has ended and a random wait, so that they fall anywhere in the
// graph's cycle. Printed as p50 and p90 in milliseconds for each output, the microphone's p50
// less the speakers' (within 1 ms: both are rendered in the same cycles), and the microphone's
// over the speakers'. With `--busy`, two busy loops run beside the sampler all along, and every
// press must still sound on both outputs.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config_text.hpp"
#include "figures.hpp"
#include "monitor_clock.hpp"
#include "sample_files.hpp"
#include "sampler_session.hpp"
#include "x_driver.hpp"

namespace {

using tolva::bench::ms;
using tolva::bench::percentile;

using namespace std::chrono_literals;
using tolva::bench::Clock;
using tolva::bench::MonitorClock;
using tolva::bench::XDriver;
using namespace tolva::testing;

constexpr int kRate = 48000;
constexpr int kLaunches = 3;
constexpr int kPressesPerLaunch = 20;
constexpr auto kSoundTimeout = 5s;
constexpr const char* kSource = "tolva-sampler-microphone";

struct Figures {
  std::vector<double> speakers;
  std::vector<double> microphone;
  std::vector<double> apart;  // per press: the microphone's less the speakers'
};

// One launch of the sampler: its window, its microphone, then the presses.
std::expected<void, std::string> launch(Figures& figures, std::mt19937& random) {
  SamplerSession session;
  if (auto started = session.start_server(ServerKind::PipeWire); !started) {
    return std::unexpected(started.error());
  }
  if (!write_tone(session.dir.path() / "tone.wav", SampleFormat::Wav, 440, 0.15, kRate, 2)) {
    return std::unexpected(std::string("cannot write the tone"));
  }
  session.write_config("outputs:\n  microphone: {}\n" +
                       config_text({{.title = "Tone", .key = "t", .files = {"tone.wav"}}}));
  auto sampler = session.start(session.options());
  if (!session.window) return std::unexpected("no window: " + sampler->err());

  auto x = XDriver::connect(session.x.display());
  if (!x) return std::unexpected(x.error());
  (*x)->focus(*session.window);
  const auto& environment = session.server->client_environment();
  std::unique_ptr<MonitorClock> microphone;
  for (int attempt = 0; attempt < 50 && !microphone; ++attempt) {
    if (auto started = MonitorClock::start(environment, kRate, 2, kSource)) {
      if ((*started)->wait_for_frames(kRate / 4, 2s)) microphone = std::move(*started);
    }
    if (!microphone) std::this_thread::sleep_for(100ms);
  }
  if (!microphone) return std::unexpected(std::string("the microphone cannot be recorded"));
  auto speakers = MonitorClock::start(environment, kRate);
  if (!speakers) return std::unexpected(speakers.error());
  if (!(*speakers)->wait_for_frames(kRate, 5s) || !microphone->wait_for_frames(kRate, 5s)) {
    return std::unexpected(std::string("no recording"));
  }

  std::uniform_int_distribution<int> wait_us(0, 20'000);
  struct Press {
    Clock::time_point at;
    std::int64_t speakers_onset;
    std::int64_t microphone_onset;
  };
  std::vector<Press> presses;
  // A first press, not counted: the output's first open.
  for (int round = -1; round < kPressesPerLaunch; ++round) {
    std::this_thread::sleep_for(150ms + std::chrono::microseconds(wait_us(random)));
    const auto heard_speakers = (*speakers)->onsets();
    const auto heard_microphone = microphone->onsets();
    auto pressed = (*x)->tap_key("t");
    if (!pressed) return std::unexpected(pressed.error());
    const auto on_speakers = (*speakers)->wait_for_onset(heard_speakers, kSoundTimeout);
    const auto in_microphone = microphone->wait_for_onset(heard_microphone, kSoundTimeout);
    (*speakers)->wait_for_quiet(kSoundTimeout);
    microphone->wait_for_quiet(kSoundTimeout);
    if (!on_speakers) return std::unexpected(std::string("a press made no sound on the speakers"));
    if (!in_microphone)
      return std::unexpected(std::string("a press made no sound in the microphone"));
    if (round >= 0) presses.push_back({*pressed, *on_speakers, *in_microphone});
  }
  for (const auto& press : presses) {
    const auto on_speakers = (*speakers)->sounded_at(press.speakers_onset, kSoundTimeout);
    const auto in_microphone = microphone->sounded_at(press.microphone_onset, kSoundTimeout);
    if (!on_speakers || !in_microphone) return std::unexpected(std::string("a recorder stopped"));
    figures.speakers.push_back(ms(*on_speakers - press.at));
    figures.microphone.push_back(ms(*in_microphone - press.at));
    figures.apart.push_back(ms(*in_microphone - *on_speakers));
  }
  session.close(*sampler);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const bool busy = argc > 1 && std::strcmp(argv[1], "--busy") == 0;
  std::atomic<bool> spinning{busy};
  std::vector<std::thread> loops;
  for (int loop = 0; busy && loop < 2; ++loop) {
    loops.emplace_back([&spinning] {
      volatile std::uint64_t count = 0;
      while (spinning.load(std::memory_order_relaxed)) count = count + 1;
    });
  }
  Figures figures;
  std::mt19937 random(11);
  int status = 0;
  for (int run = 0; run < kLaunches && status == 0; ++run) {
    if (auto launched = launch(figures, random); !launched) {
      fmt::print(stderr, "microphone_latency_bench: {}\n", launched.error());
      status = 1;
    }
  }
  spinning = false;
  for (auto& loop : loops) loop.join();
  if (status != 0) return status;
  const double speakers50 = percentile(figures.speakers, 0.5);
  const double speakers90 = percentile(figures.speakers, 0.9);
  const double microphone50 = percentile(figures.microphone, 0.5);
  const double microphone90 = percentile(figures.microphone, 0.9);
  fmt::print("key press to sound on PipeWire, {} launches, {} presses{}:\n", kLaunches,
             figures.speakers.size(), busy ? ", two busy loops beside" : "");
  fmt::print("  speakers            p50 {:6.2f} ms  p90 {:6.2f} ms\n", speakers50, speakers90);
  fmt::print("  microphone          p50 {:6.2f} ms  p90 {:6.2f} ms\n", microphone50, microphone90);
  fmt::print("  microphone-speakers p50 {:6.2f} ms  (per press: p50 {:6.2f} ms  p90 {:6.2f} ms)\n",
             microphone50 - speakers50, percentile(figures.apart, 0.5),
             percentile(figures.apart, 0.9));
  fmt::print("  microphone/speakers p50 {:6.2f}     p90 {:6.2f}\n", microphone50 / speakers50,
             microphone90 / speakers90);
  return 0;
}
