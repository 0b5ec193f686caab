#pragma once
// The mixer behind the audio output: every sink is one voice; the audio callback adds up the
// voices into the device's buffer.
//
// The callback never allocates, never locks and never does I/O. Voices reach it through a
// fixed-size lock-free queue and are handed back through another once their sink has been
// released (after a short fade, so that a cut does not click); the thread that owns the output
// frees them. A voice plays its cursors one after
// the other, each over shared decoded audio, converted to the device's rate by a resampler and
// mapped to the device's channels by a matrix that carries the cursor's gain too. The sum of the
// voices passes a peak limiter (peak_limiter.hpp) on its way out.
//
// Nothing here needs a device: set the format, then call render() as the callback would.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "audio/channel_layout.hpp"
#include "audio/decoder.hpp"
#include "audio/peak_limiter.hpp"
#include "audio/resampler_error.hpp"
#include "audio/spsc_ring.hpp"

namespace tolva::audio {

inline constexpr std::size_t kMaxVoices = 1024;     // voices per output not yet freed
inline constexpr std::size_t kCursorsPerVoice = 4;  // cursors one sink can queue
inline constexpr std::size_t kChunkFrames = 512;    // work buffer of a resampling cursor
inline constexpr std::size_t kMaxChannels = 1024;   // as many as libsndfile decodes
inline constexpr std::size_t kFadePieceFrames = 64;  // work buffer of a fading voice

// How many device frames a released voice takes to fade to silence: 3 ms, short enough to
// sound like a cut, long enough that the cut does not click. The last of them is silent.
[[nodiscard]] constexpr std::size_t release_fade_frames(std::uint32_t sample_rate) {
  return std::max<std::size_t>(1, static_cast<std::size_t>(sample_rate) * 3 / 1000);
}

struct DeviceFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// A sample-rate converter with its state; defined beside the cursor that owns it.
class Resampler;

// A play position over shared decoded audio. Built on the owning thread, then read and advanced
// by the audio callback only.
class Cursor {
 public:
  // `gain` scales the sound (1: as decoded); it goes into the channel matrix, which is made
  // here, so the audio thread only multiplies.
  [[nodiscard]] static std::expected<std::unique_ptr<Cursor>, ResamplerError> create(
      std::shared_ptr<const DecodedAudio> audio, DeviceFormat device, float gain = 1.0f);
  ~Cursor();
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  // Adds up to `frames` device frames to `out`; returns how many it added. Fewer means done.
  std::size_t mix_into(float* out, std::size_t frames);
  [[nodiscard]] bool finished() const { return finished_; }

 private:
  Cursor(std::shared_ptr<const DecodedAudio> audio, DeviceFormat device);
  std::size_t mix_direct(float* out, std::size_t frames);
  std::size_t mix_resampled(float* out, std::size_t frames);
  void refill_input();
  void add_frames(float* out, const float* frames_in, std::size_t count) const;

  // Every member is set by create() on the owning thread; afterwards the audio callback alone
  // reads and writes them, until the voice is freed on the owning thread.
  std::shared_ptr<const DecodedAudio> audio_;  // fixed
  DeviceFormat device_;                        // fixed
  ChannelMatrix matrix_;                       // fixed: source channels onto the device's, gain
  std::unique_ptr<Resampler> resampler_;       // audio callback; none when the rates agree
  std::size_t next_frame_ = 0;                 // audio callback: first source frame not yet taken
  std::vector<float> input_;                   // audio callback: source frames as floats
  std::size_t input_offset_ = 0;               // audio callback
  std::size_t input_frames_ = 0;               // audio callback
  bool input_ended_ = false;                   // audio callback
  std::vector<float> output_;                  // audio callback: converted frames
  bool finished_ = false;                      // audio callback
};

// One sink's voice. The owning thread appends cursors and releases it; the callback plays it.
class Voice {
 public:
  explicit Voice(DeviceFormat device);
  ~Voice();
  Voice(const Voice&) = delete;
  Voice& operator=(const Voice&) = delete;

  [[nodiscard]] DeviceFormat device() const { return device_; }
  // Owning thread: queues a cursor behind the earlier ones; false when the voice is full.
  [[nodiscard]] bool append(std::unique_ptr<Cursor> cursor);
  // Owning thread: fades the voice out from the next block on, without waiting.
  void release() { released_.store(true, std::memory_order_release); }
  // Owning thread, before the first append: the voice is meant to sound over others, so while
  // it plays the output limits the sum instead of only clamping it.
  void set_layered() { layered_.store(true, std::memory_order_release); }

  // Audio callback only.
  [[nodiscard]] bool released() const { return released_.load(std::memory_order_acquire); }
  [[nodiscard]] bool layered() const { return layered_.load(std::memory_order_acquire); }
  // Adds the voice to `out`; false once it is released and silent for good, to be handed back.
  [[nodiscard]] bool mix_into(float* out, std::size_t frames);

 private:
  std::size_t play(float* out, std::size_t frames);
  bool fade_into(float* out, std::size_t frames);

  DeviceFormat device_;  // fixed at construction; read by both threads
  // Owning thread stores each slot once (release); the audio callback loads it (acquire) and
  // plays the cursor; the owning thread deletes them after the callback has let go.
  std::array<std::atomic<Cursor*>, kCursorsPerVoice> cursors_{};
  std::size_t appended_ = 0;           // owning thread: slots filled
  std::size_t playing_ = 0;            // audio callback: the slot it plays
  std::atomic<bool> released_{false};  // owning thread sets it; the audio callback reads it
  std::atomic<bool> layered_{false};   // owning thread sets it; the audio callback reads it
  // Audio callback: whether the last block ended in sound. Only such a voice fades when
  // released; one that never sounded, or had gone quiet, goes silent at once.
  bool sounding_ = false;
  std::size_t fade_frames_;  // fixed at construction from the device rate; audio callback reads it
  std::size_t faded_ = 0;    // audio callback: frames of the fade already given
  // Sized on the owning thread at construction; afterwards the audio callback alone writes it:
  // the fading voice's frames before they are scaled.
  std::vector<float> fade_piece_;
};

// The state the owning thread and the audio callback share.
class Mixer {
 public:
  Mixer() = default;
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;
  // Only once the callback can no longer run (the device is closed).
  ~Mixer();

  // Set before the device starts; fixed afterwards.
  void set_device(DeviceFormat device) {
    device_ = device;
    limiter_ = PeakLimiter(device.sample_rate);
  }
  [[nodiscard]] DeviceFormat device() const { return device_; }

  // Owning thread: a new voice, attached to the callback; nullptr when every voice is in use.
  [[nodiscard]] std::shared_ptr<Voice> add_voice();
  // Owning thread: frees the voices the callback has handed back.
  void collect_retired();
  // Owning thread: voices not yet freed, attached or waiting to be collected.
  [[nodiscard]] std::size_t voices_in_memory() const { return owned_.size(); }

  // Audio callback: overwrites `out` (frames × channels floats) with the mix of every voice.
  void render(float* out, std::size_t frames);

 private:
  DeviceFormat device_;  // set before the callback starts; read by both threads afterwards
  std::vector<std::shared_ptr<Voice>> owned_;  // owning thread: every voice not yet freed
  SpscRing<Voice*, kMaxVoices> incoming_;      // owning thread pushes, audio callback pops
  SpscRing<Voice*, kMaxVoices> retired_;       // audio callback pushes, owning thread pops
  std::array<Voice*, kMaxVoices> active_{};    // audio callback: the voices it mixes
  std::size_t active_count_ = 0;               // audio callback
  PeakLimiter limiter_;                        // audio callback, once set with the device
};

}  // namespace tolva::audio
