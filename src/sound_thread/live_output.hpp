#pragma once
// The life of the sound worker's audio stream, in one place. The worker asks for sinks and says
// when a sound starts; everything else about the stream is decided here.
//
//   state      what exists                          the next sink            after the quiet spell
//   Streaming  connection and a running stream      on the stream            Quiet
//              carrying sound
//   Quiet      connection and a running stream      on the stream at once:      -
//              carrying silence (at its quiet       Streaming (fails: Gone)
//              period on PipeWire): the sink stays
//              awake
//   Pending    connection and a stream the server   none: the worker holds   Pending
//              has not started yet (a session       the plays in order until
//              manager slow to link it, a sink      the stream runs
//              slow to resume)                      (Streaming) or fails (Gone);
//                                                   see held_plays.hpp
//   Gone       nothing (never opened, or the        opens a new output unless   -
//              server ended or restarted)           the last try was too recent;
//                                                   it may come up Pending
//
// From Streaming, a lost device (the server went away, or moved the stream to another rate)
// releases the current sink and goes to Gone at the next sink; a lost stream carries silence, and
// the worker, which looks every few blocks while sounds play, lets it go at once (let_go_if_lost)
// and plays the loops that sounded again on the next output. The quiet spell is kQuietAfter after
// the last sound has ended.
//
// Why a quiet stream keeps running: a stream that stops (closed on SDL's way, paused on
// PipeWire) lets the session manager (WirePlumber; PulseAudio's module-suspend-on-idle) suspend
// the sink a few seconds later, and the next press then waits for the device to resume: tens of
// milliseconds for a USB or HDA codec, seconds for Bluetooth. A running stream keeps the sink
// awake for a small, steady cost (the README has the figures). A stream opened for a sink waits
// for sound_started(), so that what was queued on the sink starts with it.
//
// A play may wait for a Pending output for kPlayWaitsAtMost; later it would sound out of time
// with whatever it was meant for, and the worker drops it, saying so on standard error.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>

#include "output/output.hpp"
#include "sound_thread/sound_clock.hpp"

namespace tolva {

class LiveOutput {
 public:
  using Clock = SoundClock;
  enum class State { Streaming, Quiet, Pending, Gone };

  // How long the worker waits, at the least, before it tries to open the output again after a
  // failed attempt. With the server gone an attempt fails in a few milliseconds; a server that
  // accepts the connection but never answers keeps it for libpulse's 30 s time-out, so the wait
  // grows with the failed attempt, so that failing attempts take about 1/kBackoffFactor of the
  // worker's time at the most.
  static constexpr std::chrono::milliseconds kRetryInterval{500};
  static constexpr int kBackoffFactor = 20;
  // How long the stream carries sound after the last sound has ended, before it goes Quiet.
  static constexpr std::chrono::seconds kQuietAfter{5};
  // How late a play may still sound when the output was Pending: enough for a Bluetooth sink
  // to resume or a session manager to link the stream on a busy machine.
  static constexpr std::chrono::seconds kPlayWaitsAtMost{3};
  // How often a held play asks a Pending output whether it runs.
  static constexpr std::chrono::milliseconds kPendingPoll{5};

  // The output, Streaming or Pending; a Pending one is said once on standard error. A virtual
  // microphone asked for that cannot be made is said once too (see report_microphone), and the
  // output runs on with the speakers alone. The errors
  // of AudioOutput::open: no server or no device at all. TOLVA_QUIET_STREAM=stop sets
  // stop_when_quiet: the sink may then sleep while quiet, and the first press after a quiet spell
  // waits for it to resume.
  [[nodiscard]] static std::expected<LiveOutput, AudioOutputError> open(
      AudioOutputOptions options = {});

  // A new sink, from whatever state the output is in (see the table). When the device is gone,
  // `current` (which plays on it) is released first. NoDevice while there is no output, and
  // while it is Pending.
  [[nodiscard]] std::expected<AudioSink, AudioOutputError> create_sink(
      std::optional<AudioSink>& current, SinkRoute route = SinkRoute::Both);
  // Whether a play has to wait, because the output is Pending; asks the server first, so that
  // a stream that runs by now is Streaming and one that failed is Gone.
  [[nodiscard]] bool waiting();
  // A sound of at most `length` was queued on the newest sink: the stream runs, and carries
  // sound until kQuietAfter after the sound's end; a `layered` sound sounds over the ones
  // before it, so the later of its end and theirs counts.
  // A sound that loops lasts Clock::duration::max(): the stream carries sound until it is told
  // otherwise (sounds_end_at).
  void sound_started(Clock::duration length, bool layered = false);
  // What sounds now, fade-outs of released sinks included, ends at `last_end` (the last time point
  // while a sound loops): the stream carries sound until kQuietAfter after it.
  void sounds_end_at(Clock::time_point last_end);
  // When the stream may go quiet, if nothing sounds by then.
  [[nodiscard]] Clock::time_point quiet_at() const { return quiet_at_; }
  // Makes the stream quiet once nothing is left in memory to sound: Streaming → Quiet. Returns
  // whether the output is Quiet (or Pending, or Gone) now.
  bool go_quiet();

  // The stream was lost while it ran (the server moved it to another rate, or went away): it
  // carries silence, as what it mixes was prepared for its format before.
  [[nodiscard]] bool lost() const;
  // Lets a lost output go, once its sinks have been released: Gone, and the next sink opens
  // a new one, in the format the server plays now.
  void let_go_if_lost();

  [[nodiscard]] State state() const;
  // The format the output plays in; nothing while it is Pending or Gone.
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
  // Says once, on standard error, that the virtual microphone asked for cannot be made, and the
  // route that takes the sounds into a call instead.
  void report_microphone();

  std::optional<AudioOutput> output_;  // empty while Gone
  AudioOutputOptions options_;
  // Set by a failed attempt: no other one before this time point.
  Clock::time_point next_attempt_{};
  Clock::time_point quiet_at_;
  bool period_reported_ = false;
  bool microphone_reported_ = false;
};

}  // namespace tolva
