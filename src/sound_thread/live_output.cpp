#include "sound_thread/live_output.hpp"

#include <algorithm>

namespace tolva {

std::expected<LiveOutput, AudioOutputError> LiveOutput::open() {
  auto output = AudioOutput::open();
  if (!output) return std::unexpected(std::move(output.error()));
  return LiveOutput(std::move(*output));
}

std::expected<AudioSink, AudioOutputError> LiveOutput::create_sink(
    std::optional<AudioSink>& current) {
  if (output_ && output_->quiet() && !output_->resume()) {
    output_.reset();  // the device went while the stream was closed: open the output afresh
  }
  if (output_) {
    auto sink = output_->create_sink();
    if (sink || sink.error().kind() != AudioOutputError::Kind::NoDevice) return sink;
    // The device is gone for good: its sinks first, then the output and SDL's audio with it,
    // so that the next open starts from a fresh connection to the sound server.
    current.reset();
    output_.reset();
  }
  if (!reopen()) return std::unexpected(AudioOutputError::no_device());
  return output_->create_sink();
}

bool LiveOutput::reopen() {
  const auto started = std::chrono::steady_clock::now();
  if (started < next_attempt_) return false;
  auto output = AudioOutput::open();
  if (!output) {
    const auto ended = std::chrono::steady_clock::now();
    const auto backoff = (ended - started) * kBackoffFactor;
    next_attempt_ = ended + std::max<std::chrono::steady_clock::duration>(kRetryInterval, backoff);
    return false;
  }
  output_.emplace(std::move(*output));
  return true;
}

bool LiveOutput::go_quiet() { return !output_ || output_->go_quiet(); }

void LiveOutput::start() {
  if (output_) output_->start();
}

void LiveOutput::collect_released() {
  if (output_) output_->collect_released();
}

std::size_t LiveOutput::voices_in_memory() const {
  return output_ ? output_->voices_in_memory() : 0;
}

}  // namespace tolva
