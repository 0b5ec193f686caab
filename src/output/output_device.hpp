#pragma once
// One way of reaching the sound server: SDL's audio output, or PipeWire's own client API. A
// device is the connection; on it at most one stream at a time renders the mixer on the
// backend's audio thread. Where the backend can (SDL), the stream opens paused, so that what it
// was opened for is queued before its first block, and start() lets it run.
//
// A stream carries sound (open) or is quiet: quiet, it stays at the server and keeps the sink
// awake at the least cost, so that the next sound does not wait for a sleeping device to resume
// (the session manager suspends a sink that no stream runs on, after a few seconds).

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "mix/mixer.hpp"
#include "output/output_error.hpp"

namespace tolva::audio {

struct OpenedStream {
  DeviceFormat format;              // what the server agreed to: its rate, not one we forced
  std::uint16_t period_frames = 0;  // what the backend granted, which may exceed the request
};

// A source the sampler offers other programs (a call, a stream) beside the stream it plays on:
// it carries the sounds of its own mixer and, when `voice` names a source, the user's
// microphone mixed in at `voice_gain`.
struct VirtualMicrophone {
  std::string name;                  // what other programs list it as
  float gain = 1.0f;                 // the sounds in it
  std::optional<std::string> voice;  // "default" (the session's default source) or a node name
  float voice_gain = 1.0f;
};

class OutputDevice {
 public:
  virtual ~OutputDevice() = default;

  // Opens a stream that renders `mixer` (whose format it sets once the server has agreed on one)
  // in blocks of about `period_frames`, paused where the backend can; or lets a quiet stream
  // carry sound again at that period. The mixer outlives the stream. A stream that the server
  // has not started within `wait` (a session manager slow to link it, a sink slow to resume)
  // goes on being set up: nullopt, and a later call says whether it runs by then.
  [[nodiscard]] virtual std::expected<std::optional<OpenedStream>, AudioOutputError> open_stream(
      Mixer& mixer, std::uint16_t period_frames, std::chrono::milliseconds wait) = 0;
  // Lets the open stream run; nothing to do when it runs already.
  virtual void start() = 0;
  // The stream carries no sound for a while. With a `quiet_period_frames`, it keeps running (in
  // blocks of that size where the backend can change them while it runs: PipeWire), so that the
  // sink stays awake; without, it stops its work at the server (SDL closes it, PipeWire pauses
  // it) and the sink may go to sleep. Only while the mixer holds no voice.
  // Destroying the device ends the stream for good and waits for the audio thread.
  virtual void quiet_stream(std::optional<std::uint16_t> quiet_period_frames) = 0;
  // The stream carries sound: open_stream has answered with it, and it was not made quiet since.
  [[nodiscard]] virtual bool stream_open() const = 0;
  // The largest block the server has asked of the stream so far (0 before the first), where
  // the server decides it as it runs (PipeWire's graph); 0 where the period is fixed at opening.
  [[nodiscard]] virtual std::uint32_t largest_block() const { return 0; }
  // Offers `microphone`, rendering `mixer` (whose format is set here) at `rate`, for the
  // device's life; BackendSpecific with the reason where the backend cannot (only PipeWire's own
  // API can make a source).
  [[nodiscard]] virtual std::expected<void, AudioOutputError> open_microphone(
      Mixer& mixer, const VirtualMicrophone& microphone, std::uint32_t rate) {
    (void)mixer, (void)microphone, (void)rate;
    return std::unexpected(AudioOutputError(
        AudioOutputError::BackendSpecific{"only PipeWire's own API can offer a source"}));
  }
  // The server or the device went away: the stream plays no more and the device must be
  // opened afresh.
  [[nodiscard]] virtual bool lost() const = 0;
};

}  // namespace tolva::audio
