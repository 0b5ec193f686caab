#pragma once
// One way of reaching the sound server: SDL's audio output, or PipeWire's own client API. A
// device is the connection; on it at most one stream at a time renders the mixer on the
// backend's audio thread. Where the backend can (SDL), the stream opens paused, so that what it
// was opened for is queued before its first block, and start() lets it run.

#include <cstdint>
#include <expected>
#include <memory>

#include "audio/mixer.hpp"
#include "audio/output_error.hpp"

namespace tolva::audio {

struct OpenedStream {
  DeviceFormat format;
  std::uint16_t period_frames = 0;  // what the backend granted, which may exceed the request
};

class OutputDevice {
 public:
  virtual ~OutputDevice() = default;

  // Opens a stream that renders `mixer` (whose format it sets) in blocks of about
  // `period_frames`, paused where the backend can; the mixer outlives the stream.
  [[nodiscard]] virtual std::expected<OpenedStream, AudioOutputError> open_stream(
      Mixer& mixer, std::uint16_t period_frames) = 0;
  // Lets the open stream run; nothing to do when it runs already.
  virtual void start() = 0;
  // Stops the stream's work at the server: SDL closes it; PipeWire pauses it, keeping its link to
  // the sink, so that open_stream runs it again at once. Only while the mixer holds no voice.
  // Destroying the device ends the stream for good and waits for the audio thread.
  virtual void close_stream() = 0;
  [[nodiscard]] virtual bool stream_open() const = 0;
  // The largest block the server has asked of the stream so far (0 before the first), where
  // the server decides it as it runs (PipeWire's graph); 0 where the period is fixed at opening.
  [[nodiscard]] virtual std::uint32_t largest_block() const { return 0; }
  // The server or the device went away: the stream plays no more and the device must be
  // opened afresh.
  [[nodiscard]] virtual bool lost() const = 0;
};

}  // namespace tolva::audio
