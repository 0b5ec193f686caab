#pragma once
// The mixer behind the audio output: every sink is one voice; the audio callback adds up the
// voices into the device's buffer.
//
// The callback never allocates, never locks and never does I/O. Voices reach it through a
// fixed-size lock-free queue and are handed back through another once their sink has been
// released; the thread that owns the output frees them. A voice plays its cursors one after
// the other, each over shared decoded audio, converted to the device's rate by libsamplerate
// and mapped to the device's channels.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "audio/decoder.hpp"
#include "audio/resampler_error.hpp"
#include "audio/spsc_ring.hpp"

struct SRC_STATE_tag;

namespace tolva::audio {

inline constexpr std::size_t kMaxVoices = 1024;     // voices per output not yet freed
inline constexpr std::size_t kCursorsPerVoice = 4;  // cursors one sink can queue
inline constexpr std::size_t kChunkFrames = 512;    // work buffer of a resampling cursor
inline constexpr std::size_t kMaxChannels = 1024;   // as many as libsndfile decodes

struct DeviceFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// A play position over shared decoded audio. Built on the owning thread, then read and advanced
// by the audio callback only.
class Cursor {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<Cursor>, ResamplerError> create(
      std::shared_ptr<const DecodedAudio> audio, DeviceFormat device);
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

  std::shared_ptr<const DecodedAudio> audio_;
  DeviceFormat device_;
  SRC_STATE_tag* resampler_ = nullptr;  // none when the rates agree
  double ratio_ = 1.0;
  std::size_t next_frame_ = 0;  // first source frame not yet taken
  std::vector<float> input_;
  std::size_t input_offset_ = 0;
  std::size_t input_frames_ = 0;
  bool input_ended_ = false;
  std::vector<float> output_;
  bool finished_ = false;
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
  // Owning thread: silences the voice from the next block on, without waiting.
  void release() { released_.store(true, std::memory_order_release); }

  // Audio callback only.
  [[nodiscard]] bool released() const { return released_.load(std::memory_order_acquire); }
  void mix_into(float* out, std::size_t frames);

 private:
  DeviceFormat device_;
  std::array<std::atomic<Cursor*>, kCursorsPerVoice> cursors_{};
  std::size_t appended_ = 0;  // owning thread
  std::size_t playing_ = 0;   // audio callback
  bool started_ = false;      // audio callback
  std::atomic<bool> released_{false};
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
  void set_device(DeviceFormat device) { device_ = device; }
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
  DeviceFormat device_;
  std::vector<std::shared_ptr<Voice>> owned_;  // owning thread: every voice not yet freed
  SpscRing<Voice*, kMaxVoices> incoming_;
  SpscRing<Voice*, kMaxVoices> retired_;
  std::array<Voice*, kMaxVoices> active_{};  // audio callback
  std::size_t active_count_ = 0;             // audio callback
};

// Live figures of every mixer in the process, for tests and benchmarks.
namespace stats {
// Voices the audio callbacks are mixing right now (attached, not yet handed back).
[[nodiscard]] std::size_t mixing_voices();
// Voices in memory: created and not yet freed.
[[nodiscard]] std::size_t allocated_voices();
// How many voices have sounded their first frame, and when the latest did (steady clock, ns).
[[nodiscard]] std::uint64_t voices_started();
[[nodiscard]] std::int64_t last_voice_start_ns();
}  // namespace stats

}  // namespace tolva::audio
