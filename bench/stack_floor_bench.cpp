// Whole-program figures beside floor programs, all measured in the same run on a private X
// server (Xvfb) and a private sound server (PulseAudio with a null sink), each printed with
// the floor's figure and the ratio program / floor:
// - start-up: exec to the window mapped, with an empty bank list (and with the bundled
//   example) against a bare GLFW window;
// - key press to sound: an XTEST key press to the tone's first loud frame at the null sink, on
//   the sink's own frame clock, against a bare SDL audio client; also after idle spells;
// - `tolva-sampler-ctl play` to sound: from the command's start to the first loud frame, on the
//   same launches of the program as the key presses and against their figure;
// - idle cost: the process's CPU over 10 s with nothing happening, and the sound server's CPU
//   over the same 10 s, against the audio client with a 1 ms wait loop.
// The figures are reported, not judged: the status is 1 only when one could not be made.
//
// TOLVA_BENCH_IDLE_SECONDS sets the idle spell before the last presses (default 10);
// TOLVA_BENCH_START_UP_ONLY=1 stops after the start-up figures, for work on start-up alone.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cpu_time.hpp"
#include "monitor_clock.hpp"
#include "process.hpp"
#include "pulse_server.hpp"
#include "sample_files.hpp"
#include "temp_dir.hpp"
#include "x_driver.hpp"
#include "x_server.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tolva::testing;
using tolva::bench::Clock;
using tolva::bench::MonitorClock;
using tolva::bench::XDriver;

constexpr int kStartUps = 20;
constexpr int kPresses = 60;
// The presses in a row are spread over this many launches of each subject: where a stream's
// period falls against the sink's own shifts every median by up to a millisecond, and is fixed
// for the life of a stream, so each launch adds a new one.
constexpr int kLaunches = 3;
constexpr int kIdlePresses = 3;
// Past the 5 s after its last sound in which the sampler keeps its stream open: the idle state
// measured is the one the program stays in.
constexpr auto kSettle = 7s;
constexpr auto kIdleInterval = 10s;
constexpr auto kMapTimeout = 20s;
constexpr auto kEndTimeout = 10s;
constexpr auto kSoundTimeout = 2s;
constexpr auto kBetweenPresses = 50ms;       // after the tone has ended
constexpr std::int64_t kPeriodFrames = 256;  // the audio period of the program and the floor

const std::string kSamplerTitle = "Tolva Sampler";
const std::string kWindowFloorTitle = "Floor Window";
const std::string kAudioFloorTitle = "Floor Audio";

double ms(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// The nearest-rank percentile: a value that was measured.
double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto rank =
      static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
  return values[std::max<std::size_t>(rank, 1) - 1];
}

std::string ratio(double program, double floor) {
  return floor > 0 ? fmt::format("{:.2f}", program / floor) : std::string("n/a (the floor is 0)");
}

std::expected<std::chrono::seconds, std::string> idle_spell() {
  const char* text = std::getenv("TOLVA_BENCH_IDLE_SECONDS");
  if (!text) return 10s;
  char* end = nullptr;
  const long seconds = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || seconds < 0) {
    return std::unexpected(
        fmt::format("TOLVA_BENCH_IDLE_SECONDS is not a number of seconds: {}", text));
  }
  return std::chrono::seconds(seconds);
}

// The rate of the null sink `out`, which SDL reports as the default device's own.
std::expected<int, std::string> sink_rate(const PulseServer& pulse) {
  ProcessOptions options;
  options.set_env = pulse.client_environment();
  Process list({"pactl", "list", "short", "sinks"}, options);
  if (list.wait(kEndTimeout) != 0)
    return std::unexpected("pactl cannot list the sinks: " + list.err());
  // Lines as "<index>\t<name>\t<driver>\t<format> <channels>ch <rate>Hz\t<state>".
  for (const auto& line : lines_of(list.out())) {
    const auto hz = line.find("Hz");
    const auto start = line.rfind(' ', hz);
    if (line.find("\tout\t") != std::string::npos && hz != std::string::npos &&
        start != std::string::npos) {
      return std::stoi(line.substr(start + 1, hz - start - 1));
    }
  }
  return std::unexpected("the sink out has no rate in: " + list.out());
}

// A program under measurement, from its exec on, with its window mapped.
struct Running {
  std::unique_ptr<Process> process;
  Clock::time_point started;
  tolva::bench::MappedWindow mapped;
};

struct Subject {
  std::vector<std::string> argv;
  std::string title;
};

std::expected<Running, std::string> launch(XDriver& x, const Subject& subject,
                                           const ProcessOptions& options) {
  x.forget_events();
  Running running;
  running.started = Clock::now();
  running.process = std::make_unique<Process>(subject.argv, options);
  auto mapped = x.wait_mapped(subject.title, kMapTimeout);
  if (!mapped) return std::unexpected(mapped.error() + ": " + running.process->err());
  running.mapped = *mapped;
  return running;
}

std::expected<void, std::string> close_and_wait(const XServer& server, Running& running) {
  server.close_window(running.mapped.window);
  if (running.process->wait(kEndTimeout)) return {};
  return std::unexpected(
      fmt::format("process {} did not end after its window was closed", running.process->pid()));
}

struct StartUps {
  std::vector<double> empty;
  std::vector<double> example;
  std::vector<double> floor;
};

// Program and floor take turns, so that a drift of the machine touches both alike.
std::expected<StartUps, std::string> measure_start_ups(const XServer& server, XDriver& x,
                                                       const Subject& empty, const Subject& example,
                                                       const Subject& floor,
                                                       const ProcessOptions& options) {
  StartUps start_ups;
  for (int round = 0; round < kStartUps; ++round) {
    for (auto [subject, figures] :
         {std::pair{&empty, &start_ups.empty}, std::pair{&floor, &start_ups.floor},
          std::pair{&example, &start_ups.example}}) {
      auto running = launch(x, *subject, options);
      if (!running) return std::unexpected(running.error());
      figures->push_back(ms(running->mapped.at - running->started));
      if (auto closed = close_and_wait(server, *running); !closed)
        return std::unexpected(closed.error());
    }
  }
  return start_ups;
}

struct Latencies {
  std::vector<double> quick;       // presses in a row, each after the last tone ended
  std::vector<double> after_idle;  // presses after an idle spell
  int silent = 0;                  // presses that made no sound
};

struct Press {
  Clock::time_point at;
  std::int64_t onset;
};

// What starts a sound: returns the time taken just before it acted.
using Trigger = std::function<std::expected<Clock::time_point, std::string>()>;

// Triggers (by default presses `t`) and waits for the sound and then for quiet; nullopt when no
// sound came.
std::expected<std::optional<Press>, std::string> press_and_listen(XDriver& x, MonitorClock& sink,
                                                                  const Trigger& trigger) {
  const auto heard = sink.onsets();
  const auto pressed = trigger ? trigger() : x.tap_key("t");
  if (!pressed) return std::unexpected(pressed.error());
  const auto onset = sink.wait_for_onset(heard, kSoundTimeout);
  sink.wait_for_quiet(kSoundTimeout);
  if (!onset) return std::optional<Press>();
  return Press{*pressed, *onset};
}

void append(Latencies& into, const Latencies& more) {
  into.quick.insert(into.quick.end(), more.quick.begin(), more.quick.end());
  into.after_idle.insert(into.after_idle.end(), more.after_idle.begin(), more.after_idle.end());
  into.silent += more.silent;
}

struct PressPlan {
  int quick = 0;       // presses in a row
  int after_idle = 0;  // then presses each after an idle spell
  Trigger trigger{};   // empty: a key press
};

// Starts `tolva-sampler-ctl play Tone` and waits for it to end; the time is its start's.
Trigger ctl_play(const ProcessOptions& options) {
  return [options]() -> std::expected<Clock::time_point, std::string> {
    const auto started = Clock::now();
    Process ctl({TOLVA_CTL, "play", "Tone"}, options);
    if (const auto status = ctl.wait(kSoundTimeout); status != 0) {
      return std::unexpected("tolva-sampler-ctl play failed: " + ctl.err());
    }
    return started;
  };
}

// The presses of `plan`. The latencies are taken at the end, when the sink's clock is known on
// both sides of every sound.
std::expected<Latencies, std::string> measure_presses(XDriver& x, const Running& running,
                                                      const PulseServer& pulse, int rate,
                                                      std::chrono::seconds spell, PressPlan plan) {
  x.focus(running.mapped.window);
  auto sink = MonitorClock::start(pulse.client_environment(), rate);
  if (!sink) return std::unexpected(sink.error());
  if (!(*sink)->wait_for_frames(rate, 5s))
    return std::unexpected(std::string("the recorder records nothing"));

  // The end of a tone, and so the next press, would keep step with the audio period: a random
  // wait of up to four periods lets the presses fall anywhere in it.
  std::mt19937 random;
  std::uniform_int_distribution<std::int64_t> periods(0, 4 * kPeriodFrames * 1'000'000 / rate);
  const auto jitter = [&] { return std::chrono::microseconds(periods(random)); };

  std::vector<Press> quick, after_idle;
  Latencies latencies;
  auto last_press = Clock::now();
  for (int press = 0; press < plan.quick + plan.after_idle; ++press) {
    const bool idle = press >= plan.quick;
    if (idle) {
      std::this_thread::sleep_until(last_press + spell + jitter());
    } else {
      std::this_thread::sleep_for(kBetweenPresses + jitter());
    }
    auto heard = press_and_listen(x, **sink, plan.trigger);
    if (!heard) return std::unexpected(heard.error());
    if (!*heard) {
      ++latencies.silent;
      last_press = Clock::now();
      continue;
    }
    last_press = (*heard)->at;
    (idle ? after_idle : quick).push_back(**heard);
  }
  for (auto [presses, figures] :
       {std::pair{&quick, &latencies.quick}, std::pair{&after_idle, &latencies.after_idle}}) {
    for (const auto& press : *presses) {
      const auto sounded = (*sink)->sounded_at(press.onset, kSoundTimeout);
      if (!sounded) return std::unexpected(std::string("the recorder stopped after a press"));
      figures->push_back(ms(*sounded - press.at));
    }
  }
  if ((plan.quick > 0 && latencies.quick.empty()) ||
      (plan.after_idle > 0 && latencies.after_idle.empty())) {
    return std::unexpected(fmt::format("{} of {} presses made no sound", latencies.silent,
                                       plan.quick + plan.after_idle));
  }
  return latencies;
}

struct IdleCost {
  double process_percent = 0;  // of one core
  double server_percent = 0;
};

std::expected<IdleCost, std::string> measure_idle(const Running& running,
                                                  const PulseServer& pulse) {
  std::this_thread::sleep_for(kSettle);
  const auto server = pulse.pid();
  if (!server) return std::unexpected(std::string("the sound server has no process"));
  const auto process_before = tolva::bench::cpu_time(running.process->pid());
  const auto server_before = tolva::bench::cpu_time(*server);
  std::this_thread::sleep_for(kIdleInterval);
  const auto process_after = tolva::bench::cpu_time(running.process->pid());
  const auto server_after = tolva::bench::cpu_time(*server);
  if (!process_before || !server_before || !process_after || !server_after) {
    return std::unexpected(std::string("a process ended while its idle cost was measured"));
  }
  const auto percent = [](std::chrono::nanoseconds used) {
    return 100.0 * std::chrono::duration<double>(used).count() /
           std::chrono::duration<double>(kIdleInterval).count();
  };
  return IdleCost{percent(*process_after - *process_before),
                  percent(*server_after - *server_before)};
}

void print_ms(const std::string& figure, double program, const std::string& floor_name,
              double floor) {
  fmt::print("{}: {:.1f} ms; floor ({}) {:.1f} ms; ratio {}\n", figure, program, floor_name, floor,
             ratio(program, floor));
}

void print_percent(const std::string& figure, double program, const std::string& floor_name,
                   double floor) {
  fmt::print("{}: {:.2f} % of a core; floor ({}) {:.2f} %; ratio {}\n", figure, program, floor_name,
             floor, ratio(program, floor));
}

void print_sound_figures(const Latencies& program, const Latencies& floor,
                         const IdleCost& program_idle, const IdleCost& floor_idle,
                         std::chrono::seconds spell) {
  struct Statistic {
    std::string name;
    double fraction;
  };
  const std::string after_idle = fmt::format(" after {} s idle", spell.count());
  for (const auto& [when, ours, theirs, statistic] :
       {std::tuple{std::string(), &program.quick, &floor.quick, Statistic{"p50", 0.5}},
        std::tuple{std::string(), &program.quick, &floor.quick, Statistic{"p90", 0.9}},
        std::tuple{after_idle, &program.after_idle, &floor.after_idle, Statistic{"p50", 0.5}},
        std::tuple{after_idle, &program.after_idle, &floor.after_idle, Statistic{"max", 1.0}}}) {
    const std::string launches = when.empty() ? fmt::format(" over {} launches", kLaunches) : "";
    print_ms(fmt::format("key press to sound{} ({} of {}{})", when, statistic.name, ours->size(),
                         launches),
             percentile(*ours, statistic.fraction), "bare audio client",
             percentile(*theirs, statistic.fraction));
  }
  print_percent("idle process CPU over 10 s, after 7 s settling", program_idle.process_percent,
                "idle audio client", floor_idle.process_percent);
  print_percent("sound server CPU over the same 10 s", program_idle.server_percent,
                "beside the idle audio client", floor_idle.server_percent);
}

std::expected<void, std::string> measure_all() {
  const auto spell = idle_spell();
  if (!spell) return std::unexpected(spell.error());
  XServer server;
  auto pulse = PulseServer::start();
  if (!pulse) return std::unexpected("no sound server: " + pulse.error());
  const auto rate = sink_rate(**pulse);
  if (!rate) return std::unexpected(rate.error());
  auto x = XDriver::connect(server.display());
  if (!x) return std::unexpected(x.error());

  TempDir dir;
  if (auto written =
          write_tone(dir.path() / "tone.wav", SampleFormat::Wav, 440, 0.2, *rate, 2, 0.8);
      !written) {
    return std::unexpected("the tone file cannot be written: " + written.error());
  }
  const auto one_bank = dir.write(
      "tone.yaml", "banks:\n  - title: Tone\n    key: t\n    samples: [{file: tone.wav}]\n");
  const auto no_banks = dir.write("empty.yaml", "banks: []\n");
  const Subject sampler_empty{{TOLVA_EXECUTABLE, no_banks.string()}, kSamplerTitle};
  const Subject sampler_example{
      {TOLVA_EXECUTABLE, std::string(TOLVA_SOURCE_DIR) + "/examples/config.yaml"}, kSamplerTitle};
  const Subject sampler_tone{{TOLVA_EXECUTABLE, one_bank.string()}, kSamplerTitle};
  const Subject window_floor{{TOLVA_FLOOR_GLFW_WINDOW}, kWindowFloorTitle};
  const Subject audio_floor{{TOLVA_FLOOR_AUDIO_CLIENT}, kAudioFloorTitle};
  const Subject idle_floor{{TOLVA_FLOOR_AUDIO_CLIENT, "--wait-loop"}, kAudioFloorTitle};
  const Subject quiet_probe{{TOLVA_FLOOR_AUDIO_CLIENT, "--close-when-idle"}, kAudioFloorTitle};
  ProcessOptions options;
  options.set_env = server.env();
  for (const auto& [name, value] : (*pulse)->client_environment()) options.set_env[name] = value;

  fmt::print(
      "Floors, measured in this run beside the program (ratio = program / floor):\n"
      "  bare GLFW window, for start-up: a 1024x768 OpenGL 3.3 core window, one cleared frame,\n"
      "    then waiting for events\n"
      "  bare audio client, for key press to sound: SDL2 audio opened as the program opens it\n"
      "    (32-bit float, 256 frames, the sink's rate) and an Xlib window; a key press starts a\n"
      "    440 Hz tone of 0.2 s\n"
      "  idle audio client, for idle CPU: the bare audio client and a thread waiting 1 ms on a\n"
      "    condition variable, over and over\n"
      "Set-up: Xvfb; PulseAudio with a null sink at {} Hz, whose monitor gives the frame clock;\n"
      "  keys through XTEST; idle spells of {} s\n",
      *rate, spell->count());
  std::fflush(stdout);

  const auto start_ups =
      measure_start_ups(server, **x, sampler_empty, sampler_example, window_floor, options);
  if (!start_ups) return std::unexpected(start_ups.error());
  const double floor_start = percentile(start_ups->floor, 0.5);
  print_ms(fmt::format("start-up, exec to window mapped (p50 of {})", kStartUps),
           percentile(start_ups->empty, 0.5), "bare GLFW window", floor_start);
  print_ms(fmt::format("start-up with the bundled example (p50 of {})", kStartUps),
           percentile(start_ups->example, 0.5), "bare GLFW window", floor_start);
  std::fflush(stdout);
  if (const char* only = std::getenv("TOLVA_BENCH_START_UP_ONLY"); only && std::string(only) == "1")
    return {};

  // Presses in a row: program and floor take turns, a new launch each time.
  // The program's launches also take as many plays from tolva-sampler-ctl, after the keys.
  Latencies sampler_presses, floor_presses, sampler_key_beside_ctl, ctl_plays;
  for (int round = 0; round < kLaunches; ++round) {
    for (auto [subject, figures] :
         {std::pair{&sampler_tone, &sampler_presses}, std::pair{&audio_floor, &floor_presses}}) {
      auto running = launch(**x, *subject, options);
      if (!running) return std::unexpected(running.error());
      const auto presses =
          measure_presses(**x, *running, **pulse, *rate, *spell, {kPresses / kLaunches, 0});
      if (!presses) return std::unexpected(presses.error());
      append(*figures, *presses);
      if (subject == &sampler_tone) {
        append(sampler_key_beside_ctl, *presses);
        const auto plays = measure_presses(**x, *running, **pulse, *rate, *spell,
                                           {kPresses / kLaunches, 0, ctl_play(options)});
        if (!plays) return std::unexpected(plays.error());
        append(ctl_plays, *plays);
      }
      if (auto closed = close_and_wait(server, *running); !closed)
        return std::unexpected(closed.error());
    }
  }

  // Presses after idle spells, then the idle cost, on one more launch.
  auto sampler = launch(**x, sampler_tone, options);
  if (!sampler) return std::unexpected(sampler.error());
  const auto sampler_idle_presses =
      measure_presses(**x, *sampler, **pulse, *rate, *spell, {0, kIdlePresses});
  if (!sampler_idle_presses) return std::unexpected(sampler_idle_presses.error());
  append(sampler_presses, *sampler_idle_presses);
  const auto sampler_idle = measure_idle(*sampler, **pulse);
  if (!sampler_idle) return std::unexpected(sampler_idle.error());
  if (auto closed = close_and_wait(server, *sampler); !closed)
    return std::unexpected(closed.error());

  auto floor = launch(**x, audio_floor, options);
  if (!floor) return std::unexpected(floor.error());
  const auto floor_idle_presses =
      measure_presses(**x, *floor, **pulse, *rate, *spell, {0, kIdlePresses});
  if (!floor_idle_presses) return std::unexpected(floor_idle_presses.error());
  append(floor_presses, *floor_idle_presses);
  if (auto closed = close_and_wait(server, *floor); !closed) return std::unexpected(closed.error());

  auto idle = launch(**x, idle_floor, options);
  if (!idle) return std::unexpected(idle.error());
  const auto floor_idle = measure_idle(*idle, **pulse);
  if (!floor_idle) return std::unexpected(floor_idle.error());
  if (auto closed = close_and_wait(server, *idle); !closed) return std::unexpected(closed.error());

  // What letting the stream go quiet would give and cost: the audio client again, closing its
  // stream after a second without a press and opening it at the next one.
  auto quiet = launch(**x, quiet_probe, options);
  if (!quiet) return std::unexpected(quiet.error());
  const auto quiet_presses =
      measure_presses(**x, *quiet, **pulse, *rate, *spell, {0, kIdlePresses});
  if (!quiet_presses) return std::unexpected(quiet_presses.error());
  const auto quiet_idle = measure_idle(*quiet, **pulse);
  if (!quiet_idle) return std::unexpected(quiet_idle.error());
  if (auto closed = close_and_wait(server, *quiet); !closed) return std::unexpected(closed.error());

  print_sound_figures(sampler_presses, floor_presses, *sampler_idle, *floor_idle, *spell);
  for (const auto& [name, fraction] : {std::pair{"p50", 0.5}, std::pair{"p90", 0.9}}) {
    print_ms(fmt::format("tolva-sampler-ctl play to sound ({} of {} over {} launches)", name,
                         ctl_plays.quick.size(), kLaunches),
             percentile(ctl_plays.quick, fraction), "key press to sound, same launches",
             percentile(sampler_key_beside_ctl.quick, fraction));
  }
  fmt::print("probe: an audio client whose stream closes after 1 s without a press (ratio = probe "
             "/ floor)\n");
  print_ms(fmt::format("  key press to sound after {} s idle, stream opened again (p50 of {})",
                       spell->count(), quiet_presses->after_idle.size()),
           percentile(quiet_presses->after_idle, 0.5), "bare audio client",
           percentile(floor_presses.after_idle, 0.5));
  print_percent("  sound server CPU while it idles", quiet_idle->server_percent,
                "beside the idle audio client", floor_idle->server_percent);
  if (ctl_plays.silent > 0) {
    return std::unexpected(
        fmt::format("{} plays of tolva-sampler-ctl made no sound", ctl_plays.silent));
  }
  if (sampler_presses.silent + floor_presses.silent + quiet_presses->silent > 0) {
    return std::unexpected(
        fmt::format("presses without sound: {} of the program's, {} of the floor's, {} of the probe's",
                    sampler_presses.silent, floor_presses.silent, quiet_presses->silent));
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
