/*
 * Records a sound source through a parec child process and tells when a given frame of it sounded,
 * on the steady clock. A reader thread turns the piped bytes into mono 16-bit frames, noting where
 * loud stretches begin and how many frames had arrived by what time. Callers wait on that shared
 * state under one mutex and condition variable, typically taking a frame from wait_for_onset and
 * passing it to sounded_at. When the recorder's output ends, the waits return early with what was
 * gathered.
 */
#include "monitor_clock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>

extern char** environ;

namespace tolva::bench {
namespace {

// Compared with the absolute 16-bit value, so about 3 % of full scale counts as loud.
constexpr int kLoud = 1000;
constexpr auto kEndTimeout = std::chrono::seconds(5);

std::int64_t steady_ns(MonitorClock::Clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// This process's environment with `overrides` put in.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    // An inherited entry with an overridden name is dropped, so each such name appears once, with
    // the new value.
    if (!overrides.contains(text.substr(0, text.find('=')))) entries.push_back(text);
  }
  for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}

// The pointers borrow from `texts`, which must outlive them unchanged; the closing null ends the
// list for posix_spawnp.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::expected<std::unique_ptr<MonitorClock>, std::string> MonitorClock::start(
    const std::map<std::string, std::string>& environment, int rate, int latency_ms,
    const std::string& source) {
  std::vector<std::string> arguments{
      "parec",          "-d",
      source,           "--raw",
      "--format=s16le", "--rate=" + std::to_string(rate),
      "--channels=1",   "--latency-msec=" + std::to_string(latency_ms)};
  auto variables = environment_with(environment);
  auto argv = pointers_to(arguments);
  auto envp = pointers_to(variables);

  int ends[2];
  // Close-on-exec: the programs started later must not hold the pipe.
  if (pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(std::string("no pipe for the recorder"));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on descriptor 1 does not inherit close-on-exec, so the recorder keeps its output
  // while both original ends close.
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, "parec", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // With this copy left open, the reader would never see the end of the output and the
  // destructor's join would hang.
  close(ends[1]);
  if (failed != 0) {
    close(ends[0]);
    return std::unexpected(std::string("parec cannot be started"));
  }
  return std::unique_ptr<MonitorClock>(new MonitorClock(pid, ends[0], rate));
}

// Takes over the child and the pipe's read end. At 48000 Hz, quiet_frames_ is 2400 (50 ms) and
// envelope_frames_ 24000 (half a second).
MonitorClock::MonitorClock(int recorder, int output, int rate)
    : recorder_(recorder),
      output_(output),
      rate_(rate),
      quiet_frames_(rate / 20),
      envelope_frames_(rate / 2) {
  onsets_.reserve(1024);
  deliveries_.reserve(1 << 18);
  reader_ = std::thread([this] { read_all(); });
}

MonitorClock::~MonitorClock() {
  kill(recorder_, SIGINT);  // parec ends on it, and its output with it
  const auto deadline = Clock::now() + kEndTimeout;
  while (waitpid(recorder_, nullptr, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(recorder_, SIGKILL);
      waitpid(recorder_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The reader leaves its loop once the recorder's end of the pipe is closed, so the join comes
  // after the child is gone and before the descriptor is closed.
  reader_.join();
  close(output_);
}

void MonitorClock::read_all() {
  std::array<unsigned char, 16384> buffer;
  std::optional<unsigned char> low_byte;  // a value split between two reads
  while (true) {
    const ssize_t count = read(output_, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    // Taken before the lock, so that waiting for a caller to release it does not make the delivery
    // look later.
    const auto arrived = steady_ns(Clock::now());
    std::lock_guard lock(mutex_);
    for (ssize_t i = 0; i < count; ++i) {
      if (!low_byte) {
        low_byte = buffer[static_cast<std::size_t>(i)];
        continue;
      }
      // Low byte first: 0xE8 then 0x03 gives 1000, just loud enough.
      const auto value =
          static_cast<std::int16_t>(*low_byte | (buffer[static_cast<std::size_t>(i)] << 8));
      low_byte.reset();
      if (std::abs(static_cast<int>(value)) >= kLoud) {
        // An onset needs quiet_frames_ since the last loud frame: at 48000 Hz, after a loud frame
        // 100, frame 2499 continues the sound and frame 2500 starts a new one.
        if (last_loud_ < 0 || frames_ - last_loud_ >= quiet_frames_) onsets_.push_back(frames_);
        last_loud_ = frames_;
      }
      ++frames_;
    }
    // A read that completes no frame adds nothing, so frame counts strictly increase and
    // sounded_at never divides by zero.
    if (deliveries_.empty() || deliveries_.back().frames < frames_) {
      deliveries_.push_back({frames_, arrived});
    }
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

bool MonitorClock::wait_for_frames(std::int64_t frames, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return frames_ >= frames || ended_; });
  return frames_ >= frames;
}

std::size_t MonitorClock::onsets() const {
  std::lock_guard lock(mutex_);
  return onsets_.size();
}

// `index` counts from 0, so the value of onsets() taken before a sound is the index of the next
// onset.
std::optional<std::int64_t> MonitorClock::wait_for_onset(std::size_t index,
                                                         std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return onsets_.size() > index || ended_; });
  if (onsets_.size() <= index) return std::nullopt;
  return onsets_[index];
}

// Also true when nothing loud has arrived yet.
bool MonitorClock::wait_for_quiet(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const auto quiet = [&] { return last_loud_ < 0 || frames_ - last_loud_ >= quiet_frames_; };
  changed_.wait_for(lock, timeout, [&] { return quiet() || ended_; });
  return quiet();
}

// Delays only make deliveries late, so the earliest ones near the frame bound its time best; the
// result is read off the line beneath them.
std::optional<MonitorClock::Clock::time_point> MonitorClock::sounded_at(
    std::int64_t frame, std::chrono::milliseconds timeout) {
  std::vector<Delivery> near;
  {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return frames_ >= frame + envelope_frames_ || ended_; });
    for (const auto& delivery : deliveries_) {
      if (std::abs(delivery.frames - frame) <= envelope_frames_) near.push_back(delivery);
    }
  }
  // The lower convex hull of the deliveries, left to right (they come ordered by frames).
  const auto on_or_above = [](const Delivery& a, const Delivery& b, const Delivery& c) {
    // Whether b lies on or above the line from a to c.
    return static_cast<double>(b.frames - a.frames) *
                   static_cast<double>(c.arrived_ns - a.arrived_ns) -
               static_cast<double>(b.arrived_ns - a.arrived_ns) *
                   static_cast<double>(c.frames - a.frames) <=
           0;
  };
  std::vector<Delivery> hull;
  for (const auto& delivery : near) {
    // With (frames, ns) of (0, 0), (100, 5) and (200, 4), the middle one lies above the line and
    // is dropped; frame 100 then gets 2 ns.
    while (hull.size() >= 2 && on_or_above(hull[hull.size() - 2], hull.back(), delivery))
      hull.pop_back();
    hull.push_back(delivery);
  }
  for (std::size_t i = 1; i < hull.size(); ++i) {
    const auto& left = hull[i - 1];
    const auto& right = hull[i];
    if (frame < left.frames || frame > right.frames) continue;
    const double along =
        static_cast<double>(frame - left.frames) / static_cast<double>(right.frames - left.frames);
    const auto ns = left.arrived_ns +
                    std::llround(along * static_cast<double>(right.arrived_ns - left.arrived_ns));
    return Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
  }
  return std::nullopt;  // no deliveries on both sides of the frame
}

}  // namespace tolva::bench
