#pragma once
// The life of the sound worker's audio stream, in one place. The worker asks for sinks and says
// when a sound starts; everything else about the stream is decided here.
//
//   state      what exists                          the next sink            after the quiet spell
//   Streaming  connection and a running stream      on the stream            Closed
//   Closed     connection (and on PipeWire the      runs a stream: Streaming    -
//              paused stream): the server runs      (fails: Gone)
//              nothing for us and costs nothing
//   Gone       nothing (never opened, or the        opens a new output unless   -
//              server ended or restarted)           the last try was too recent
//
// From Streaming, a lost device (the server went away) releases the current sink and goes to
// Gone at the next sink. The quiet spell is kQuietAfter after the last sound has ended: a stream
// that only carries silence keeps the sound server busy every few milliseconds, and a fresh
// stream sounds no later than a running one. A stream opened for a sink waits for sound_started(),
// so that what was queued on the sink starts with it.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>

#include "audio/output.hpp"

namespace tolva {

class LiveOutput {
 public:
  using Clock = std::chrono::steady_clock;
  enum class State { Streaming, Closed, Gone };

  // How long the worker waits, at the least, before it tries to open the output again after a
  // failed attempt. With the server gone an attempt fails in a few milliseconds; a server that
  // accepts the connection but never answers keeps it for libpulse's 30 s time-out, so the wait
  // grows with the failed attempt, so that failing attempts take about 1/kBackoffFactor of the
  // worker's time at the most.
  static constexpr std::chrono::milliseconds kRetryInterval{500};
  static constexpr int kBackoffFactor = 20;
  // How long the stream stays open after the last sound has ended.
  static constexpr std::chrono::seconds kQuietAfter{5};

  [[nodiscard]] static std::expected<LiveOutput, AudioOutputError> open(
      AudioOutputOptions options = {});

  // A new sink, from whatever state the output is in (see the table). When the device is gone,
  // `current` (which plays on it) is released first. NoDevice while there is no output.
  [[nodiscard]] std::expected<AudioSink, AudioOutputError> create_sink(
      std::optional<AudioSink>& current);
  // A sound of at most `length` was queued on the newest sink: the stream runs, and stays open
  // until kQuietAfter after the sound's end; a `layered` sound sounds over the ones before it,
  // so the later of its end and theirs counts.
  void sound_started(Clock::duration length, bool layered = false);
  // When the stream may close, if nothing sounds by then.
  [[nodiscard]] Clock::time_point quiet_at() const { return quiet_at_; }
  // Closes the stream once nothing is left in memory to sound: Streaming → Closed. Returns
  // whether the output is Closed (or Gone) now.
  bool go_quiet();

  [[nodiscard]] State state() const;
  // The format the output plays in; nothing while it is Gone.
  [[nodiscard]] std::optional<audio::DeviceFormat> format() const;
  // Says once, on standard error, when the server plays the stream in larger blocks than asked
  // for (it falls back to a period it can keep); nothing to say otherwise.
  void report_period();
  // As AudioOutput's; nothing to do while there is no output.
  void collect_released();
  [[nodiscard]] std::size_t voices_in_memory() const;

 private:
  LiveOutput(AudioOutput output, AudioOutputOptions options);
  [[nodiscard]] bool reopen();

  std::optional<AudioOutput> output_;  // empty while Gone
  AudioOutputOptions options_;
  // Set by a failed attempt: no other one before this time point.
  Clock::time_point next_attempt_{};
  Clock::time_point quiet_at_;
  bool period_reported_ = false;
};

}  // namespace tolva
