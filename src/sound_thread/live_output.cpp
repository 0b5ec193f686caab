#include "sound_thread/live_output.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/console.hpp"
#include "base/escape.hpp"

namespace tolva {

LiveOutput::LiveOutput(AudioOutput output, AudioOutputOptions options)
    : options_(options), quiet_at_(Clock::now() + kQuietAfter) {
  // The output comes back the way it first went: a server that is restarting may not answer
  // the probe that chose it.
  options_.server = output.server();
  output_.emplace(std::move(output));
}

std::expected<LiveOutput, AudioOutputError> LiveOutput::open(AudioOutputOptions options) {
  // A machine that would rather save the quiet stream's cost (on battery) than have the first
  // press after a quiet spell as quick as the others says so.
  if (const char* quiet = std::getenv("TOLVA_QUIET_STREAM");
      quiet && std::string(quiet) == "stop") {
    options.stop_when_quiet = true;
  }
  auto output = AudioOutput::open(options);
  if (!output) return std::unexpected(std::move(output.error()));
  LiveOutput live(std::move(*output), options);
  live.report_microphone();
  if (live.state() == State::Pending) {
    console::err(
        "SoundThread: the sound output is not there yet; it goes on being set up, and a play "
        "waits up to {} s for it",
        kPlayWaitsAtMost.count());
  }
  return live;
}

LiveOutput::State LiveOutput::state() const {
  if (!output_) return State::Gone;
  if (output_->pending()) return State::Pending;
  return output_->stream_open() ? State::Streaming : State::Quiet;
}

bool LiveOutput::lost() const {
  return output_ && output_->lost();
}

void LiveOutput::let_go_if_lost() {
  if (lost()) output_.reset();
}

bool LiveOutput::waiting() {
  if (state() == State::Pending && !output_->open_stream()) {
    output_.reset();  // the stream failed, or the server went, while it was set up: Gone
  }
  return state() == State::Pending;
}

std::optional<audio::DeviceFormat> LiveOutput::format() const {
  if (!output_ || output_->pending()) return std::nullopt;  // agreed only once it runs
  return output_->format();
}

std::expected<AudioSink, AudioOutputError> LiveOutput::create_sink(
    std::optional<AudioSink>& current, SinkRoute route) {
  const auto before = state();
  if ((before == State::Quiet || before == State::Pending) && !output_->open_stream()) {
    output_.reset();  // the server went while the stream was quiet or set up: Gone
  }
  if (state() == State::Pending)
    return std::unexpected(AudioOutputError(AudioOutputError::NoDevice{}));
  if (state() == State::Streaming) {
    report_microphone();  // a stream that was Pending makes the microphone once it runs
    auto sink = output_->create_sink(route);
    if (sink || !sink.error().is<AudioOutputError::NoDevice>()) return sink;
    // The device is lost: its sinks first, then the output and its connection, so that the
    // next one starts from a fresh connection to the sound server.
    current.reset();
    output_.reset();
  }
  if (!reopen()) return std::unexpected(AudioOutputError(AudioOutputError::NoDevice{}));
  report_microphone();
  return output_->create_sink(route);
}

void LiveOutput::report_microphone() {
  if (microphone_reported_ || !output_ || !output_->microphone_failure()) return;
  microphone_reported_ = true;
  console::err(
      "SoundThread: the virtual microphone \"{}\" cannot be made ({}); the sounds play on the "
      "speakers only. To send them into a call, use the loopback route in the README's section "
      "\"The virtual microphone\"",
      options_.microphone ? printable(options_.microphone->name) : std::string(),
      printable(output_->microphone_failure()->display()));
}

bool LiveOutput::reopen() {
  const auto started = Clock::now();
  if (started < next_attempt_) return false;
  auto output = AudioOutput::open(options_);
  if (!output) {
    const auto ended = Clock::now();
    const auto backoff = (ended - started) * kBackoffFactor;
    next_attempt_ = ended + std::max<Clock::duration>(kRetryInterval, backoff);
    return false;
  }
  output_.emplace(std::move(*output));
  return state() != State::Pending;
}

void LiveOutput::sound_started(Clock::duration length, bool layered) {
  if (output_) output_->start();
  const auto ends = later_by(later_by(Clock::now(), length), kQuietAfter);
  quiet_at_ = layered ? std::max(quiet_at_, ends) : ends;
}

void LiveOutput::sounds_end_at(Clock::time_point last_end) {
  quiet_at_ = later_by(last_end, kQuietAfter);
}

void LiveOutput::report_period() {
  if (period_reported_ || !output_) return;
  const auto granted = output_->period_frames();
  const auto asked = output_->asked_period_frames();
  if (asked == 0 || granted <= asked) return;
  period_reported_ = true;
  console::err("SoundThread: the sound server plays in periods of {} frames, not the {} asked for",
               granted, asked);
}

bool LiveOutput::go_quiet() {
  return !output_ || output_->pending() || output_->quiet_stream();
}

void LiveOutput::collect_released() {
  if (output_) output_->collect_released();
}

std::size_t LiveOutput::voices_in_memory() const {
  return output_ ? output_->voices_in_memory() : 0;
}

}  // namespace tolva
