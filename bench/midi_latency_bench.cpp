// Note-on to sound beside key press to sound, on a private PipeWire, in the same launches: the
// sampler plays one bank from the key `t` and from note 36; a MIDI source node of the tests'
// own (tests/support/midi_source.cpp), which the sampler links when it appears, sends the notes,
// and the benchmark's own X connection presses the key (XTEST). Both are timed from just before
// the trigger to the tone's first loud frame at the null sink (MonitorClock). Presses and notes
// alternate, each after the last tone has ended and a random wait, so that both fall anywhere in
// the audio period and in the graph's cycle. Printed as p50 and p90 in milliseconds for each,
// and the note's over the key's; the note should take no longer.

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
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
constexpr int kPairsPerLaunch = 20;
constexpr auto kSoundTimeout = 5s;

struct Figures {
  std::vector<double> key;
  std::vector<double> note;
};

// One launch of the sampler: its window, the source linked to it, then the pairs.
std::expected<void, std::string> launch(Figures& figures, std::mt19937& random) {
  SamplerSession session;
  if (auto started = session.start_server(ServerKind::PipeWire); !started) {
    return std::unexpected(started.error());
  }
  if (!write_tone(session.dir.path() / "tone.wav", SampleFormat::Wav, 440, 0.15, kRate, 2)) {
    return std::unexpected(std::string("cannot write the tone"));
  }
  session.write_config(
      config_text({{.title = "Tone", .key = "t", .files = {"tone.wav"}, .more = {"midi: 36"}}}));
  auto sampler = session.start(session.options());
  if (!session.window) return std::unexpected("no window: " + sampler->err());
  ProcessOptions tools;
  tools.set_env = session.server->client_environment();

  const auto pipe = session.dir.path() / "source-commands";
  if (::mkfifo(pipe.c_str(), 0600) != 0) return std::unexpected(std::string("no fifo"));
  Process source({TOLVA_TEST_MIDI_SOURCE, pipe.string()}, tools);
  std::ofstream commands(pipe);
  if (!source.wait_for_out("ready\n")) return std::unexpected("no source: " + source.err());
  bool linked = false;
  for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
    const auto links = run_to_end({"pw-link", "--links"}, tools);
    linked = links.out.find("tolva-test-midi-source:output\n  |-> tolva-sampler-midi:input") !=
             std::string::npos;
    if (!linked) std::this_thread::sleep_for(100ms);
  }
  if (!linked) return std::unexpected(std::string("the sampler did not link the source"));

  auto x = XDriver::connect(session.x.display());
  if (!x) return std::unexpected(x.error());
  (*x)->focus(*session.window);
  auto sink = MonitorClock::start(session.server->client_environment(), kRate);
  if (!sink) return std::unexpected(sink.error());
  if (!(*sink)->wait_for_frames(kRate, 5s)) return std::unexpected(std::string("no recording"));

  std::uniform_int_distribution<int> wait_us(0, 20'000);
  struct Trigger {
    Clock::time_point at;
    std::int64_t onset;
    bool note;
  };
  std::vector<Trigger> triggers;
  // A first note and key, not counted: the link's first cycles and the output's first open.
  for (int round = -1; round < 2 * kPairsPerLaunch; ++round) {
    const bool note = round % 2 != 0;
    std::this_thread::sleep_for(150ms + std::chrono::microseconds(wait_us(random)));
    const auto heard = (*sink)->onsets();
    Clock::time_point at;
    if (note) {
      at = Clock::now();
      commands << "on 1 36 100\n" << std::flush;
    } else {
      auto pressed = (*x)->tap_key("t");
      if (!pressed) return std::unexpected(pressed.error());
      at = *pressed;
    }
    const auto onset = (*sink)->wait_for_onset(heard, kSoundTimeout);
    if (note) commands << "off 1 36\n" << std::flush;
    (*sink)->wait_for_quiet(kSoundTimeout);
    if (!onset) return std::unexpected(fmt::format("a {} made no sound", note ? "note" : "key"));
    if (round >= 1) triggers.push_back({at, *onset, note});
  }
  for (const auto& trigger : triggers) {
    const auto sounded = (*sink)->sounded_at(trigger.onset, kSoundTimeout);
    if (!sounded) return std::unexpected(std::string("the recorder stopped"));
    (trigger.note ? figures.note : figures.key).push_back(ms(*sounded - trigger.at));
  }
  commands.close();
  session.close(*sampler);
  return {};
}

}  // namespace

int main() {
  Figures figures;
  std::mt19937 random(7);
  for (int run = 0; run < kLaunches; ++run) {
    if (auto launched = launch(figures, random); !launched) {
      fmt::print(stderr, "midi_latency_bench: {}\n", launched.error());
      return 1;
    }
  }
  const double key50 = percentile(figures.key, 0.5), key90 = percentile(figures.key, 0.9);
  const double note50 = percentile(figures.note, 0.5), note90 = percentile(figures.note, 0.9);
  fmt::print("trigger to sound on PipeWire, {} launches, {} key presses and {} notes:\n", kLaunches,
             figures.key.size(), figures.note.size());
  fmt::print("  key press  p50 {:6.2f} ms  p90 {:6.2f} ms\n", key50, key90);
  fmt::print("  note-on    p50 {:6.2f} ms  p90 {:6.2f} ms\n", note50, note90);
  fmt::print("  note / key p50 {:6.2f}     p90 {:6.2f}\n", note50 / key50, note90 / key90);
  return 0;
}
