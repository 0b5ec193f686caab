// Whole-program figures beside floor programs, all measured in the same run on a private X
// server (Xvfb) and each of the two sound servers a desktop runs (PulseAudio, and PipeWire with
// WirePlumber and pipewire-pulse, each with a null sink), each printed with the floor's figure
// and the ratio program / floor:
// - start-up: exec to the window mapped, with an empty bank list (and with the bundled
//   example) against a bare GLFW window;
// - key press to sound: an XTEST key press to the tone's first loud frame at the null sink, on
//   the sink's own frame clock, against a bare SDL audio client at 256 frames (through
//   pipewire-pulse on PipeWire) and, on PipeWire, a bare client of PipeWire's own API at 128
//   frames; also after idle spells, and with two busy loops running beside;
// - `tolva-sampler-ctl play` to sound: from the command's start to the first loud frame, on the
//   same launches of the program as the key presses in a row and against their figure, and
//   against a static C program that sends the same request (the least a command can cost);
// - dropouts: gaps, dips and jumps in three 3-second tones at the sink, with two busy loops;
// - exec to the first key heard: a key sent every 10 ms from the moment the window maps;
// - idle cost: the process's CPU over 10 s with nothing happening, and the sound server's CPU
//   over the same 10 s, against the audio client with a 1 ms wait loop; the program's quiet
//   stream keeps running to keep the sink awake, and the same is measured with it stopped while
//   quiet (TOLVA_QUIET_STREAM=stop), as it was before.
// - key press to sound under an emulated 60 Hz vertical blank, with the pointer moving over the
//   window without pause, against the same on a still window (see measure_presses_under_vsync).
// The figures are reported, not judged: the status is 1 only when one could not be made.
//
// TOLVA_BENCH_IDLE_SECONDS sets the idle spell before the last presses (default 10);
// TOLVA_BENCH_START_UP_ONLY=1 stops after the start-up figures, for work on start-up alone;
// TOLVA_BENCH_CTL_ONLY=1 measures, on each server, only the command's plays beside the key
// presses of the same launches.

#include <fmt/format.h>

#include <algorithm>
#include <array>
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
#include "emulated_vsync.hpp"
#include "figures.hpp"
#include "monitor_clock.hpp"
#include "moving_pointer.hpp"
#include "pipewire_server.hpp"
#include "process.hpp"
#include "pulse_server.hpp"
#include "sample_files.hpp"
#include "temp_dir.hpp"
#include "x_driver.hpp"
#include "x_server.hpp"

namespace {

using tolva::bench::ms;
using tolva::bench::percentile;

using namespace std::chrono_literals;
using namespace tolva::testing;
using tolva::bench::Clock;
using tolva::bench::MonitorClock;
using tolva::bench::MovingPointer;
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
constexpr std::int64_t kPeriodFrames = 256;  // the longest audio period among program and floors
constexpr int kBusyPresses = 20;
constexpr int kLongTones = 3;
constexpr double kLongToneSeconds = 3.0;
constexpr int kFirstKeyLaunches = 5;
constexpr auto kKeyEvery = 10ms;

const std::string kSamplerTitle = "Tolva Sampler";
const std::string kWindowFloorTitle = "Floor Window";
const std::string kAudioFloorTitle = "Floor Audio";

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
std::expected<int, std::string> sink_rate(const SoundServer& pulse) {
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

// A pixel that a window shows once its first frame is drawn: the first button's grey for the
// sampler, the cleared white for the bare window.
struct ShownPixel {
  int x = 200;
  int y = 40;
  Rgb colour;
};

struct Subject {
  std::vector<std::string> argv;
  std::string title;
  std::optional<ShownPixel> shown;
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
  std::vector<double> example_shown;  // exec to the buttons shown
  std::vector<double> floor_shown;    // exec to the first frame shown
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
      if (const auto& pixel = subject->shown) {
        const auto shown =
            x.wait_pixel(running->mapped.window, pixel->x, pixel->y, pixel->colour, kMapTimeout);
        if (!shown) return std::unexpected(shown.error());
        (subject == &floor ? start_ups.floor_shown : start_ups.example_shown)
            .push_back(ms(*shown - running->started));
      }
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

// Starts `command play Tone` (tolva-sampler-ctl, or the floor request) and waits for it to end;
// the time is its start's.
Trigger command_play(const std::string& command, const ProcessOptions& options) {
  return [command, options]() -> std::expected<Clock::time_point, std::string> {
    const auto started = Clock::now();
    Process process({command, "play", "Tone"}, options);
    if (const auto status = process.wait(kSoundTimeout); status != 0) {
      return std::unexpected(command + " play failed: " + process.err());
    }
    return started;
  };
}

// The presses of `plan`. The latencies are taken at the end, when the sink's clock is known on
// both sides of every sound.
std::expected<Latencies, std::string> measure_presses(XDriver& x, const Running& running,
                                                      const SoundServer& pulse, int rate,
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

// The CPU time of every process in `pids`, summed.
std::optional<std::chrono::nanoseconds> cpu_time_of(const std::vector<int>& pids) {
  std::chrono::nanoseconds sum{};
  for (const int pid : pids) {
    const auto used = tolva::bench::cpu_time(pid);
    if (!used) return std::nullopt;
    sum += *used;
  }
  return sum;
}

std::expected<IdleCost, std::string> measure_idle(const Running& running,
                                                  const SoundServer& pulse) {
  std::this_thread::sleep_for(kSettle);
  const auto server = pulse.pids();
  if (server.empty()) return std::unexpected(std::string("the sound server has no process"));
  const auto process_before = tolva::bench::cpu_time(running.process->pid());
  const auto server_before = cpu_time_of(server);
  std::this_thread::sleep_for(kIdleInterval);
  const auto process_after = tolva::bench::cpu_time(running.process->pid());
  const auto server_after = cpu_time_of(server);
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

// Two processes that spin without end, as a busy machine has; gone with the object.
class BusyLoops {
 public:
  BusyLoops() {
    for (auto& loop : loops_) {
      loop = std::make_unique<Process>(std::vector<std::string>{"sh", "-c", "while :; do :; done"});
    }
  }

 private:
  std::array<std::unique_ptr<Process>, 2> loops_;
};

// What went wrong in a recorded tone of one channel: runs of at least 4 frames near zero inside
// it (gaps), jumps between neighbouring frames steeper than the tone can make (a lost or repeated
// piece, a phase jump), and 10 ms windows whose peak falls below 70 % of the tone's (dips).
struct Dropouts {
  int gaps = 0;
  int jumps = 0;
  int dips = 0;
  [[nodiscard]] int total() const { return gaps + jumps + dips; }
};

Dropouts find_dropouts(const std::vector<std::int16_t>& values, int channels, int rate,
                       double frequency, double amplitude) {
  std::vector<int> tone;
  for (std::size_t index = 0; index < values.size(); index += static_cast<std::size_t>(channels)) {
    tone.push_back(values[index]);
  }
  const int loud = static_cast<int>(0.2 * amplitude * 32767);
  const auto first =
      std::find_if(tone.begin(), tone.end(), [&](int v) { return std::abs(v) > loud; });
  const auto last =
      std::find_if(tone.rbegin(), tone.rend(), [&](int v) { return std::abs(v) > loud; });
  Dropouts found;
  if (first == tone.end()) return found;
  const auto begin = static_cast<std::size_t>(first - tone.begin());
  const auto end = tone.size() - static_cast<std::size_t>(last - tone.rbegin());
  const double steepest = amplitude * 32767 * 2 * 3.14159265 * frequency / rate;
  const int near_zero = static_cast<int>(0.01 * amplitude * 32767);
  int run = 0;
  for (std::size_t frame = begin + 1; frame < end; ++frame) {
    if (std::abs(tone[frame]) < near_zero) {
      if (++run == 4) ++found.gaps;
    } else {
      run = 0;
    }
    if (std::abs(tone[frame] - tone[frame - 1]) > 1.5 * steepest) ++found.jumps;
  }
  const std::size_t window = static_cast<std::size_t>(rate / 100);
  for (std::size_t start = begin + window; start + 2 * window < end; start += window) {
    int peak = 0;
    for (std::size_t frame = start; frame < start + window; ++frame) {
      peak = std::max(peak, std::abs(tone[frame]));
    }
    if (peak < 0.7 * amplitude * 32767) ++found.dips;
  }
  return found;
}

// Presses `t` `kLongTones` times, each for a 3-second tone, with two busy loops running, and
// finds the dropouts in what the sink played.
std::expected<Dropouts, std::string> measure_dropouts(XDriver& x, const Running& running,
                                                      const SoundServer& server, int rate,
                                                      double amplitude) {
  x.focus(running.mapped.window);
  BusyLoops busy;
  Dropouts all;
  for (int tone = 0; tone < kLongTones; ++tone) {
    auto capture = server.capture(rate, 2);
    const auto pressed = x.tap_key("t");
    if (!pressed) return std::unexpected(pressed.error());
    const auto frames = static_cast<std::size_t>((kLongToneSeconds + 1.0) * rate);
    if (!capture->wait_for_frames(capture->frames() + frames, 20s)) {
      return std::unexpected(std::string("the recorder stopped during a long tone"));
    }
    const auto found = find_dropouts(capture->finish(), 2, rate, 440, amplitude);
    all.gaps += found.gaps;
    all.jumps += found.jumps;
    all.dips += found.dips;
  }
  return all;
}

// From exec to the first key heard: `t` is sent every 10 ms from the moment the window maps.
std::expected<std::vector<double>, std::string> measure_first_keys(
    const XServer& server, XDriver& x, const Subject& subject, const ProcessOptions& options,
    const SoundServer& sound, int rate) {
  std::vector<double> figures;
  for (int launch_index = 0; launch_index < kFirstKeyLaunches; ++launch_index) {
    auto sink = MonitorClock::start(sound.client_environment(), rate);
    if (!sink) return std::unexpected(sink.error());
    if (!(*sink)->wait_for_frames(rate / 2, 5s))
      return std::unexpected(std::string("the recorder records nothing"));
    const auto heard = (*sink)->onsets();
    auto running = launch(x, subject, options);
    if (!running) return std::unexpected(running.error());
    x.focus(running->mapped.window);
    std::optional<std::int64_t> onset;
    const auto give_up = Clock::now() + 10s;
    while (!onset && Clock::now() < give_up) {
      if (auto pressed = x.tap_key("t"); !pressed) return std::unexpected(pressed.error());
      onset = (*sink)->wait_for_onset(heard, kKeyEvery);
    }
    if (!onset) return std::unexpected(std::string("no key was heard within 10 s of the start"));
    const auto sounded = (*sink)->sounded_at(*onset, kSoundTimeout);
    if (!sounded) return std::unexpected(std::string("the recorder stopped after the first key"));
    figures.push_back(ms(*sounded - running->started));
    if (auto closed = close_and_wait(server, *running); !closed)
      return std::unexpected(closed.error());
  }
  return figures;
}

struct Floor {
  std::string name;
  Subject presses;    // plays the 0.2 s tone
  Subject long_tone;  // plays the 3 s tone
};

// Everything measured on one sound server, for the program and each floor.
struct ServerFigures {
  Latencies presses;
  std::vector<double> busy;
  Dropouts dropouts;
  std::vector<double> first_key;
};

std::expected<ServerFigures, std::string> measure_subject(
    const XServer& server, XDriver& x, const SoundServer& sound, int rate,
    std::chrono::seconds spell, const Subject& presses, const Subject& long_tone,
    const ProcessOptions& options, double amplitude) {
  ServerFigures figures;
  auto running = launch(x, presses, options);
  if (!running) return std::unexpected(running.error());
  {
    BusyLoops busy;
    auto loaded = measure_presses(x, *running, sound, rate, spell, {kBusyPresses, 0});
    if (!loaded) return std::unexpected(loaded.error());
    figures.busy = loaded->quick;
    figures.presses.silent += loaded->silent;
  }
  auto idle = measure_presses(x, *running, sound, rate, spell, {0, kIdlePresses});
  if (!idle) return std::unexpected(idle.error());
  append(figures.presses, *idle);
  if (auto closed = close_and_wait(server, *running); !closed)
    return std::unexpected(closed.error());

  auto long_running = launch(x, long_tone, options);
  if (!long_running) return std::unexpected(long_running.error());
  auto dropouts = measure_dropouts(x, *long_running, sound, rate, amplitude);
  if (!dropouts) return std::unexpected(dropouts.error());
  figures.dropouts = *dropouts;
  if (auto closed = close_and_wait(server, *long_running); !closed)
    return std::unexpected(closed.error());

  auto first = measure_first_keys(server, x, presses, options, sound, rate);
  if (!first) return std::unexpected(first.error());
  figures.first_key = *first;
  return figures;
}

void print_latencies(const std::string& when, const std::vector<double>& ours,
                     const std::vector<double>& theirs, const std::string& floor_name) {
  for (const auto& [name, fraction] :
       {std::pair{"p50", 0.5}, std::pair{"p90", 0.9}, std::pair{"max", 1.0}}) {
    print_ms(fmt::format("  key press to sound{} ({} of {})", when, name, ours.size()),
             percentile(ours, fraction), floor_name, percentile(theirs, fraction));
  }
}

// Key press to sound on a display that holds every buffer swap until its next 60 Hz vertical
// blank, as GPU drivers with vsync do (the vsync preload; Xvfb alone returns at once): on a still
// window, and with the pointer moving over it without pause, which keeps the window drawing, on
// the same launches, taking turns. The still window is the reference: a press should not wait
// for a frame, so the two should be within a millisecond.
// TOLVA_BENCH_VSYNC_ONLY=1 measures only this after the start-up figures.
bool vsync_only() {
  const char* only = std::getenv("TOLVA_BENCH_VSYNC_ONLY");
  return only && std::string(only) == "1";
}

std::expected<void, std::string> measure_presses_under_vsync(const XServer& server, XDriver& x,
                                                             const SoundServer& sound, int rate,
                                                             std::chrono::seconds spell,
                                                             const Subject& sampler,
                                                             ProcessOptions options) {
  TempDir dir;
  const EmulatedVsync vsync(dir.path() / "swaps");
  options.set_env.merge(vsync.env());
  Latencies still, moving;
  std::int64_t moves = 0;
  std::size_t swaps_while_moving = 0;
  Clock::duration moving_for{};
  for (int round = 0; round < kLaunches; ++round) {
    auto running = launch(x, sampler, options);
    if (!running) return std::unexpected(running.error());
    const auto presses =
        measure_presses(x, *running, sound, rate, spell, {kPresses / kLaunches, 0});
    if (!presses) return std::unexpected(presses.error());
    append(still, *presses);
    {
      auto pointer = MovingPointer::start(server.display(), running->mapped.window, 1024, 768);
      if (!pointer) return std::unexpected(pointer.error());
      const auto swaps_before = vsync.swaps().size();
      const auto started = Clock::now();
      const auto moved =
          measure_presses(x, *running, sound, rate, spell, {kPresses / kLaunches, 0});
      if (!moved) return std::unexpected(moved.error());
      append(moving, *moved);
      moving_for += Clock::now() - started;
      swaps_while_moving += vsync.swaps().size() - swaps_before;
      moves += (*pointer)->moves();
    }
    if (auto closed = close_and_wait(server, *running); !closed)
      return std::unexpected(closed.error());
  }
  if (vsync.swaps().empty()) {
    return std::unexpected(std::string("the program's swaps did not go through the vsync preload"));
  }
  const double seconds = std::chrono::duration<double>(moving_for).count();
  fmt::print(
      "under an emulated 60 Hz vertical blank ({} launches; the pointer moving: {:.0f} moves "
      "and {:.0f} frames swapped a second):\n",
      kLaunches, static_cast<double>(moves) / seconds,
      static_cast<double>(swaps_while_moving) / seconds);
  for (const auto& [name, fraction] : {std::pair{"p50", 0.5}, std::pair{"p90", 0.9}}) {
    const double ours = percentile(moving.quick, fraction);
    const double theirs = percentile(still.quick, fraction);
    print_ms(fmt::format("  key press to sound, the pointer moving ({} of {})", name,
                         moving.quick.size()),
             ours, "the window still", theirs);
    fmt::print("    difference {:+.1f} ms (goal: within 1 ms)\n", ours - theirs);
  }
  fmt::print("  presses without sound: {} with the pointer moving, {} with the window still\n",
             moving.silent, still.silent);
  std::fflush(stdout);
  return {};
}

bool ctl_only() {
  const char* only = std::getenv("TOLVA_BENCH_CTL_ONLY");
  return only && std::string(only) == "1";
}

// The command's plays beside the program's own key presses in a row and beside the floor
// request's plays, all on the same launches.
void print_ctl_beside_keys(const Latencies& ctl_plays, const Latencies& program_presses,
                           const Latencies& floor_requests) {
  for (const auto& [name, fraction] : {std::pair{"p50", 0.5}, std::pair{"p90", 0.9}}) {
    const auto figure = fmt::format("tolva-sampler-ctl play to sound ({} of {} over {} launches)",
                                    name, ctl_plays.quick.size(), kLaunches);
    const double ctl = percentile(ctl_plays.quick, fraction);
    print_ms(figure, ctl, "key press to sound, same launches",
             percentile(program_presses.quick, fraction));
    print_ms(figure, ctl, "static C request to sound, same launches",
             percentile(floor_requests.quick, fraction));
  }
  std::fflush(stdout);
}

std::expected<void, std::string> measure_server(ServerKind kind, const XServer& server, XDriver& x,
                                                std::chrono::seconds spell) {
  auto sound = SoundServer::start(kind);
  if (!sound) return std::unexpected("no sound server: " + sound.error());
  const auto rate = sink_rate(**sound);
  if (!rate) return std::unexpected(rate.error());
  TempDir dir;
  for (const auto& [file, seconds] : {std::pair{"tone.wav", 0.2}, std::pair{"long.wav", 3.0}}) {
    if (auto written =
            write_tone(dir.path() / file, SampleFormat::Wav, 440, seconds, *rate, 2, 0.8);
        !written) {
      return std::unexpected("the tone file cannot be written: " + written.error());
    }
  }
  const auto one_bank = dir.write(
      "tone.yaml", "banks:\n  - title: Tone\n    key: t\n    samples: [{file: tone.wav}]\n");
  const auto long_bank = dir.write(
      "long.yaml", "banks:\n  - title: Tone\n    key: t\n    samples: [{file: long.wav}]\n");
  const Subject sampler_tone{{TOLVA_EXECUTABLE, one_bank.string()}, kSamplerTitle, {}};
  const Subject sampler_long{{TOLVA_EXECUTABLE, long_bank.string()}, kSamplerTitle, {}};
  const std::string long_seconds = fmt::format("--tone-seconds={}", kLongToneSeconds);
  std::vector<Floor> floors{{"bare SDL2 client, 256 frames",
                             {{TOLVA_FLOOR_AUDIO_CLIENT}, kAudioFloorTitle, {}},
                             {{TOLVA_FLOOR_AUDIO_CLIENT, long_seconds}, kAudioFloorTitle, {}}}};
  if (kind == ServerKind::PipeWire) {
    floors.push_back(
        {"bare PipeWire client, 128 frames",
         {{TOLVA_FLOOR_AUDIO_CLIENT, "--pipewire"}, kAudioFloorTitle, {}},
         {{TOLVA_FLOOR_AUDIO_CLIENT, "--pipewire", long_seconds}, kAudioFloorTitle, {}}});
  }
  const Subject idle_floor{{TOLVA_FLOOR_AUDIO_CLIENT, "--wait-loop"}, kAudioFloorTitle, {}};
  const Subject window_audio_floor{{TOLVA_FLOOR_GLFW_AUDIO}, kWindowFloorTitle, {}};
  ProcessOptions options;
  options.set_env = server.env();
  for (const auto& [name, value] : (*sound)->client_environment()) options.set_env[name] = value;
  // The SDL floor reaches PipeWire as the program's users' SDL programs do: through its
  // PulseAudio service, which SDL 2.26 tries first.
  ProcessOptions floor_options = options;
  floor_options.set_env["SDL_AUDIODRIVER"] = "pulseaudio";

  fmt::print("\n== {}: a null sink at {} Hz\n", server_name(kind), *rate);
  std::fflush(stdout);
  if (vsync_only()) {
    return measure_presses_under_vsync(server, x, **sound, *rate, spell, sampler_tone, options);
  }

  // Presses in a row: program and floors take turns, a new launch each time. The program's
  // launches also take as many plays from tolva-sampler-ctl, after the keys, and then as many
  // from the floor request.
  Latencies program_presses, ctl_plays, floor_requests;
  std::vector<Latencies> floor_presses(floors.size());
  const std::size_t subjects = ctl_only() ? 1 : floors.size() + 1;
  for (int round = 0; round < kLaunches; ++round) {
    for (std::size_t subject = 0; subject < subjects; ++subject) {
      const bool program = subject == 0;
      auto running = launch(x, program ? sampler_tone : floors[subject - 1].presses,
                            program ? options : floor_options);
      if (!running) return std::unexpected(running.error());
      const auto presses =
          measure_presses(x, *running, **sound, *rate, spell, {kPresses / kLaunches, 0});
      if (!presses) return std::unexpected(presses.error());
      append(program ? program_presses : floor_presses[subject - 1], *presses);
      if (program) {
        const auto plays =
            measure_presses(x, *running, **sound, *rate, spell,
                            {kPresses / kLaunches, 0, command_play(TOLVA_CTL, options)});
        if (!plays) return std::unexpected(plays.error());
        append(ctl_plays, *plays);
        const auto requests = measure_presses(
            x, *running, **sound, *rate, spell,
            {kPresses / kLaunches, 0, command_play(TOLVA_FLOOR_CONTROL_REQUEST, options)});
        if (!requests) return std::unexpected(requests.error());
        append(floor_requests, *requests);
      }
      if (auto closed = close_and_wait(server, *running); !closed)
        return std::unexpected(closed.error());
    }
  }
  if (ctl_only()) {
    print_ctl_beside_keys(ctl_plays, program_presses, floor_requests);
    return {};
  }

  auto program =
      measure_subject(server, x, **sound, *rate, spell, sampler_tone, sampler_long, options, 0.8);
  if (!program) return std::unexpected(program.error());
  append(program->presses, program_presses);
  std::vector<ServerFigures> floor_figures;
  for (std::size_t index = 0; index < floors.size(); ++index) {
    auto figures = measure_subject(server, x, **sound, *rate, spell, floors[index].presses,
                                   floors[index].long_tone, floor_options, 0.8);
    if (!figures) return std::unexpected(figures.error());
    append(figures->presses, floor_presses[index]);
    floor_figures.push_back(std::move(*figures));
  }

  auto window_audio_first_key =
      measure_first_keys(server, x, window_audio_floor, floor_options, **sound, *rate);
  if (!window_audio_first_key) return std::unexpected(window_audio_first_key.error());

  // The idle cost, on one more launch of each.
  auto sampler = launch(x, sampler_tone, options);
  if (!sampler) return std::unexpected(sampler.error());
  const auto sampler_idle = measure_idle(*sampler, **sound);
  if (!sampler_idle) return std::unexpected(sampler_idle.error());
  if (auto closed = close_and_wait(server, *sampler); !closed)
    return std::unexpected(closed.error());
  // The same with the stream stopped while quiet (TOLVA_QUIET_STREAM=stop), as the sampler did
  // before quiet streams kept running to keep the sink awake.
  ProcessOptions stopping_options = options;
  stopping_options.set_env["TOLVA_QUIET_STREAM"] = "stop";
  auto stopping = launch(x, sampler_tone, stopping_options);
  if (!stopping) return std::unexpected(stopping.error());
  const auto stopping_idle = measure_idle(*stopping, **sound);
  if (!stopping_idle) return std::unexpected(stopping_idle.error());
  if (auto closed = close_and_wait(server, *stopping); !closed)
    return std::unexpected(closed.error());
  auto idle = launch(x, idle_floor, floor_options);
  if (!idle) return std::unexpected(idle.error());
  const auto floor_idle = measure_idle(*idle, **sound);
  if (!floor_idle) return std::unexpected(floor_idle.error());
  if (auto closed = close_and_wait(server, *idle); !closed) return std::unexpected(closed.error());

  const std::string after_idle = fmt::format(" after {} s idle", spell.count());
  for (std::size_t index = 0; index < floors.size(); ++index) {
    const auto& floor = floor_figures[index];
    const auto& name = floors[index].name;
    fmt::print("against the {}:\n", name);
    print_latencies(fmt::format(" over {} launches", kLaunches), program->presses.quick,
                    floor.presses.quick, name);
    print_latencies(after_idle, program->presses.after_idle, floor.presses.after_idle, name);
    print_latencies(" with two busy loops", program->busy, floor.busy, name);
    print_ms(fmt::format("  exec to the first key heard (p50 of {})", kFirstKeyLaunches),
             percentile(program->first_key, 0.5), name, percentile(floor.first_key, 0.5));
    fmt::print(
        "  dropouts in {} tones of {} s with two busy loops: {} (gaps {}, jumps {}, dips {}); "
        "floor {} (gaps {}, jumps {}, dips {})\n",
        kLongTones, kLongToneSeconds, program->dropouts.total(), program->dropouts.gaps,
        program->dropouts.jumps, program->dropouts.dips, floor.dropouts.total(),
        floor.dropouts.gaps, floor.dropouts.jumps, floor.dropouts.dips);
  }
  print_ctl_beside_keys(ctl_plays, program_presses, floor_requests);
  const double window_audio_first = percentile(*window_audio_first_key, 0.5);
  print_ms(fmt::format("exec to the first key heard (p50 of {})", kFirstKeyLaunches),
           percentile(program->first_key, 0.5), "GLFW window + SDL2 audio on a thread",
           window_audio_first);
  print_percent("idle process CPU over 10 s, after 7 s settling", sampler_idle->process_percent,
                "idle audio client", floor_idle->process_percent);
  print_percent("sound server CPU over the same 10 s", sampler_idle->server_percent,
                "beside the idle audio client", floor_idle->server_percent);
  print_percent("  the same, stream stopped while quiet (TOLVA_QUIET_STREAM=stop): process",
                stopping_idle->process_percent, "idle audio client", floor_idle->process_percent);
  print_percent("  the same, stream stopped while quiet: sound server",
                stopping_idle->server_percent, "beside the idle audio client",
                floor_idle->server_percent);
  std::fflush(stdout);
  // A press that made no sound within 2 s counts here, not in the latencies.
  fmt::print("presses without sound: {} of the program's", program->presses.silent);
  for (std::size_t index = 0; index < floors.size(); ++index) {
    fmt::print(", {} of the {}'s", floor_figures[index].presses.silent, floors[index].name);
  }
  fmt::print("; plays of tolva-sampler-ctl without sound: {}\n", ctl_plays.silent);
  std::fflush(stdout);
  return measure_presses_under_vsync(server, x, **sound, *rate, spell, sampler_tone, options);
}

std::expected<void, std::string> measure_all() {
  const auto spell = idle_spell();
  if (!spell) return std::unexpected(spell.error());
  XServer server;
  auto x = XDriver::connect(server.display());
  if (!x) return std::unexpected(x.error());

  TempDir dir;
  const auto no_banks = dir.write("empty.yaml", "banks: []\n");
  const Subject sampler_empty{{TOLVA_EXECUTABLE, no_banks.string()}, kSamplerTitle, {}};
  const Subject sampler_example{
      {TOLVA_EXECUTABLE, std::string(TOLVA_SOURCE_DIR) + "/examples/config.yaml"},
      kSamplerTitle,
      ShownPixel{.colour = {222, 222, 222}}};
  const Subject window_floor{
      {TOLVA_FLOOR_GLFW_WINDOW}, kWindowFloorTitle, ShownPixel{.colour = {255, 255, 255}}};
  ProcessOptions options;
  options.set_env = server.env();
  options.set_env["SDL_AUDIODRIVER"] = "dummy";  // start-up alone: no sound server needed

  fmt::print(
      "Floors, measured in this run beside the program (ratio = program / floor):\n"
      "  bare GLFW window, for start-up: a 1024x768 OpenGL 3.3 core window, one cleared frame,\n"
      "    then waiting for events\n"
      "  bare SDL2 client, for key press to sound: SDL2 audio (32-bit float, 256 frames, the\n"
      "    sink's rate) and an Xlib window; a key press starts a 440 Hz tone of 0.2 s (3 s for\n"
      "    dropouts); on PipeWire through its PulseAudio service\n"
      "  bare PipeWire client (PipeWire only): the same through PipeWire's own API, 128 frames,\n"
      "    on its realtime data thread\n"
      "  GLFW window + SDL2 audio on a thread, for the first key heard: the bare GLFW window,\n"
      "    whose SDL2 audio (256 frames) opens on a thread once the window exists\n"
      "  idle audio client, for idle CPU: the bare SDL2 client and a thread waiting 1 ms on a\n"
      "    condition variable, over and over\n"
      "Set-up: Xvfb; each sound server with a null sink whose monitor gives the frame clock;\n"
      "  keys through XTEST; idle spells of {} s\n",
      spell->count());
  std::fflush(stdout);

  if (!ctl_only()) {
    const auto start_ups =
        measure_start_ups(server, **x, sampler_empty, sampler_example, window_floor, options);
    if (!start_ups) return std::unexpected(start_ups.error());
    const double floor_start = percentile(start_ups->floor, 0.5);
    print_ms(fmt::format("start-up, exec to window mapped (p50 of {})", kStartUps),
             percentile(start_ups->empty, 0.5), "bare GLFW window", floor_start);
    print_ms(fmt::format("start-up with the bundled example (p50 of {})", kStartUps),
             percentile(start_ups->example, 0.5), "bare GLFW window", floor_start);
    print_ms(fmt::format("exec to the buttons shown, bundled example (p50 of {})", kStartUps),
             percentile(start_ups->example_shown, 0.5), "bare GLFW window's first frame",
             percentile(start_ups->floor_shown, 0.5));
    std::fflush(stdout);
  }
  if (const char* only = std::getenv("TOLVA_BENCH_START_UP_ONLY"); only && std::string(only) == "1")
    return {};

  for (const auto kind : {ServerKind::PulseAudio, ServerKind::PipeWire}) {
    if (auto measured = measure_server(kind, server, **x, *spell); !measured) {
      return std::unexpected(server_name(kind) + ": " + measured.error());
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
