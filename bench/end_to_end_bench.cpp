// Whole-program figures on a real X server and a real sound server:
// - key press to sound: from the xdotool key event to the first non-silent frame recorded at the
//   null sink, p50 over 20 presses, printed beside the audio period and the recorder's latency
//   (the floor that any player would show in the same set-up);
// - idle cost: CPU of the whole process over 10 s with the window open and nothing happening;
// - start-up: from exec to the window mapped, with an empty and with the example configuration.

#include <fmt/format.h>
#include <signal.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "process.hpp"
#include "pulse_server.hpp"
#include "sample_files.hpp"
#include "temp_dir.hpp"
#include "x_server.hpp"

namespace {

using namespace tolva::testing;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRate = 48000;
constexpr int kRecorderLatencyMs = 2;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Records the null sink's monitor and remembers when the first loud frame after arm() arrived.
class LoudnessWatch {
 public:
  explicit LoudnessWatch(const std::map<std::string, std::string>& env) {
    std::string command;
    for (const auto& [name, value] : env) command += name + "='" + value + "' ";
    command += fmt::format(
        "exec parec -d out.monitor --raw --format=s16le --rate={} --channels=1 --latency-msec={} 2>/dev/null",
        kRate, kRecorderLatencyMs);
    pipe_ = popen(command.c_str(), "r");
    reader_ = std::thread([this] { read(); });
  }
  ~LoudnessWatch() {
    stop_ = true;
    if (pipe_) pclose(pipe_);  // parec ends when its output closes
    reader_.join();
  }
  void arm() {
    std::lock_guard lock(mutex_);
    loud_at_.reset();
    armed_ = true;
  }
  std::optional<Clock::time_point> wait_loud(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      {
        std::lock_guard lock(mutex_);
        if (loud_at_) return loud_at_;
      }
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }

 private:
  void read() {
    std::int16_t buffer[256];
    while (!stop_) {
      const std::size_t count = fread(buffer, sizeof(std::int16_t), 256, pipe_);
      if (count == 0) return;
      const auto arrived = Clock::now();
      for (std::size_t i = 0; i < count; ++i) {
        if (std::abs(buffer[i]) < 1000) continue;
        std::lock_guard lock(mutex_);
        if (armed_ && !loud_at_) {
          // The frames after the loud one were recorded later; take them off.
          loud_at_ = arrived - std::chrono::microseconds((count - i) * 1'000'000 / kRate);
        }
        break;
      }
    }
  }

  FILE* pipe_ = nullptr;
  std::thread reader_;
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  bool armed_ = false;
  std::optional<Clock::time_point> loud_at_;
};

double process_cpu_seconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  std::vector<std::string> values;
  while (fields >> field) values.push_back(field);
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (std::stod(values[11]) + std::stod(values[12])) / ticks;  // utime + stime
}

ProcessOptions display_only(const XServer& x) {
  ProcessOptions options;
  options.set_env = x.env();
  return options;
}

ProcessOptions environment(const XServer& x, const PulseServer& pulse) {
  ProcessOptions options;
  options.set_env = x.env();
  for (const auto& [name, value] : pulse.client_environment()) options.set_env[name] = value;
  return options;
}

double start_up_ms(const XServer& x, const PulseServer& pulse, const std::string& config) {
  const auto started = Clock::now();
  Process sampler({TOLVA_EXECUTABLE, config}, environment(x, pulse));
  const auto window = x.find_window("Tolva Sampler");
  const auto mapped = Clock::now();
  if (window) x.close_window(*window);
  (void)sampler.wait(10s);
  return ms(mapped - started);
}

}  // namespace

int main() {
  XServer x;
  auto pulse = PulseServer::start();
  if (!pulse) {
    fmt::print(stderr, "no sound server: {}\n", pulse.error());
    return 1;
  }
  TempDir dir;
  (void)write_tone(dir.path() / "tone.wav", SampleFormat::Wav, 440, 0.2, kRate, 2, 0.8);
  const auto config = dir.write("config.yaml",
                                "banks:\n  - title: Tone\n    key: t\n    samples: [{file: tone.wav}]\n");
  const auto empty = dir.write("empty.yaml", "banks: []\n");

  Process sampler({TOLVA_EXECUTABLE, config.string()}, environment(x, **pulse));
  const auto window = x.find_window("Tolva Sampler");
  if (!window) return 1;
  run_to_end({"xdotool", "windowfocus", "--sync", std::to_string(*window)}, display_only(x));

  // Key press to sound.
  LoudnessWatch watch((*pulse)->client_environment());
  std::this_thread::sleep_for(500ms);  // the recorder's stream settles
  std::vector<double> latencies;
  for (int press = 0; press < 20; ++press) {
    watch.arm();
    const auto pressed = Clock::now();
    Process key({"xdotool", "key", "t"}, display_only(x));
    const auto loud = watch.wait_loud(2s);
    (void)key.wait(5s);
    if (loud) latencies.push_back(ms(*loud - pressed));
    std::this_thread::sleep_for(400ms);  // the tone has ended
  }
  std::sort(latencies.begin(), latencies.end());

  // Idle cost.
  std::this_thread::sleep_for(1s);
  const double cpu_before = process_cpu_seconds(sampler.pid());
  std::this_thread::sleep_for(10s);
  const double idle_percent = (process_cpu_seconds(sampler.pid()) - cpu_before) / 10.0 * 100.0;
  x.close_window(*window);
  (void)sampler.wait(10s);

  const double start_empty = start_up_ms(x, **pulse, empty.string());
  const double start_example =
      start_up_ms(x, **pulse, std::string(TOLVA_SOURCE_DIR) + "/examples/config.yaml");

  fmt::print("key press to sound, p50 over {} presses: {:.1f} ms (min {:.1f}, max {:.1f})\n",
             latencies.size(), latencies.empty() ? 0 : latencies[latencies.size() / 2],
             latencies.empty() ? 0 : latencies.front(), latencies.empty() ? 0 : latencies.back());
  fmt::print("  reference floor: audio period 256 frames = {:.1f} ms at {} Hz; recorder latency {} ms\n",
             256.0 * 1000 / kRate, kRate, kRecorderLatencyMs);
  fmt::print("idle cost: {:.2f} % of one core over 10 s\n", idle_percent);
  fmt::print("start-up to window mapped: {:.0f} ms with an empty configuration, {:.0f} ms with the example\n",
             start_empty, start_example);
  return 0;
}
