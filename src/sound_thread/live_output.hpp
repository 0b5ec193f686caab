#pragma once
// The audio output as the sound worker keeps it: opened at the start, and opened again when its
// device has gone (the sound server ended or restarted), so that sound comes back with the
// server instead of needing a restart of the program. After a quiet spell the worker closes its
// stream (go_quiet), and the next sink opens it again: a stream that only carries silence keeps
// the sound server busy every few milliseconds, and a fresh stream sounds no later than a
// running one.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>

#include "audio/output.hpp"

namespace tolva {

class LiveOutput {
 public:
  // How long the worker waits, at the least, before it tries to open the output again after a
  // failed attempt. With the server gone an attempt fails in a few milliseconds; a server that
  // accepts the connection but never answers keeps it for libpulse's 30 s time-out, so the wait
  // grows with the failed attempt, so that failing attempts take about 1/kBackoffFactor of the
  // worker's time at the most.
  static constexpr std::chrono::milliseconds kRetryInterval{500};
  static constexpr int kBackoffFactor = 20;

  [[nodiscard]] static std::expected<LiveOutput, AudioOutputError> open();

  // A new sink. When the device is gone, `current` (which plays on it) is released and the dead
  // output closed, then the default output is opened once more unless the last attempt failed
  // too recently (see kRetryInterval). NoDevice while there is no output.
  [[nodiscard]] std::expected<AudioSink, AudioOutputError> create_sink(
      std::optional<AudioSink>& current);

  // Closes the stream, keeping the rest for the next sink, once nothing is left in memory to
  // sound; returns whether the output is quiet (or gone) now.
  bool go_quiet();
  // A stream opened again by create_sink waits for this, so that what was queued on the new sink
  // starts with the stream; call it once the sound is queued.
  void start();

  // As AudioOutput's; nothing to do while there is no output.
  void collect_released();
  [[nodiscard]] std::size_t voices_in_memory() const;

 private:
  explicit LiveOutput(AudioOutput output) { output_.emplace(std::move(output)); }
  [[nodiscard]] bool reopen();

  std::optional<AudioOutput> output_;  // empty after the device went and could not be reopened
  // Set by a failed attempt: no other one before this time point.
  std::chrono::steady_clock::time_point next_attempt_{};
};

}  // namespace tolva
