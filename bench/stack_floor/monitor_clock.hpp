#pragma once
// What the null sink `out` plays, placed on the harness's clock. parec records the sink's
// monitor as it comes (raw 16-bit mono); the sink makes its frames on its own clock, so frame k
// sounded at T(k), a straight line. The deliveries bound that line from above: a chunk that
// arrives at t, with n frames received up to and including it, says T(n) <= t, because delivery
// only ever adds delay. With a sink whose clock kept exactly to its rate, the line would be
// origin + k / rate, and the origin the smallest t - n / rate over all chunks. The null sink's
// clock runs fast, though: it advances its time by each rendered block's length truncated to
// whole microseconds, up to 1 us per block, which comes to some 0.6 ms per second here. So
// T(k) is taken from the chunks of the half second on either side of frame k only, as their
// lower envelope (the lower convex hull of the points (n, t)), at k: the tightest line under
// all of them, whatever the sink's true rate.
//
// A sound is found by its onset: a loud frame (|value| >= 1000) after at least 50 ms without
// one.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolva::bench {

class MonitorClock {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts recording `out.monitor` of the server that `environment` reaches, at `rate`, asking
  // for chunks of `latency_ms`: small ones give many points close above the sink's clock, but on
  // PipeWire they also hold the graph at a small period.
  // Another `source` (a source's name, as parec takes it) is recorded the same way.
  [[nodiscard]] static std::expected<std::unique_ptr<MonitorClock>, std::string> start(
      const std::map<std::string, std::string>& environment, int rate, int latency_ms = 2,
      const std::string& source = "out.monitor");
  ~MonitorClock();  // ends the recorder
  MonitorClock(const MonitorClock&) = delete;
  MonitorClock& operator=(const MonitorClock&) = delete;

  // Waits until `frames` frames have come in; false when the time passes or the recorder ended.
  bool wait_for_frames(std::int64_t frames, std::chrono::milliseconds timeout);
  // How many onsets have been found so far.
  [[nodiscard]] std::size_t onsets() const;
  // Waits for onset number `index` (from 0) and returns its frame; nullopt on time-out.
  [[nodiscard]] std::optional<std::int64_t> wait_for_onset(std::size_t index,
                                                           std::chrono::milliseconds timeout);
  // Waits until the last loud frame lies 50 ms back; false on time-out.
  bool wait_for_quiet(std::chrono::milliseconds timeout);
  // When `frame` sounded; waits until the half second after it has come in. nullopt when it
  // does not come in time.
  [[nodiscard]] std::optional<Clock::time_point> sounded_at(std::int64_t frame,
                                                            std::chrono::milliseconds timeout);

 private:
  MonitorClock(int recorder, int output, int rate);
  void read_all();

  const int recorder_;  // parec's process id
  const int output_;    // the read end of its standard output
  const int rate_;
  const std::int64_t quiet_frames_;
  const std::int64_t envelope_frames_;  // on either side of a frame whose time is asked for

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t frames_ = 0;
  std::int64_t last_loud_ = -1;
  std::vector<std::int64_t> onsets_;
  struct Delivery {
    std::int64_t frames;      // received up to and including the chunk
    std::int64_t arrived_ns;  // on the steady clock
  };
  std::vector<Delivery> deliveries_;
  bool ended_ = false;

  std::thread reader_;
};

}  // namespace tolva::bench
