#pragma once
// The mixer behind the audio output: every sink is one voice; the audio callback adds up the
// voices into the device's buffer.
//
// The callback never allocates, never locks and never does I/O, and it only mixes: every sound
// reaches it prepared for the device (prepare_sound: at the device's rate, with no more channels
// than it, and the matrix that maps them onto the device's with the gain). Voices come from a
// fixed pool made with the mixer, so a play allocates nothing either: the owning thread takes a
// free voice, hands it to the callback through a fixed-size lock-free queue, and gets it back
// through another once its sink has been released and it has faded out (a cut does not click).
// At most kMaxSoundingVoices voices sound at once: past that the callback fades out the oldest,
// as an instrument with a fixed number of voices steals its oldest, so that no callback mixes
// more than the pool holds. The sum passes a peak limiter (peak_limiter.hpp) on its way out,
// which limits it whenever more than one voice is audible (fading ones included) and only clamps
// a voice alone, with denormal numbers flushed to zero while the callback runs.
//
// A voice may loop its sound and fade it in and out (Envelope): both are set before its first
// sound is queued and cost the callback nothing once the fade-in has run.
//
// Nothing here needs a device: set the format, then call render() as the callback would.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "mix/channel_layout.hpp"
#include "mix/decoded_audio.hpp"
#include "mix/device_format.hpp"
#include "mix/peak_limiter.hpp"
#include "mix/resampler_error.hpp"
#include "mix/spsc_ring.hpp"

namespace tolva::audio {

inline constexpr std::size_t kVoicePool = 64;          // voices per output, and the most mixed
inline constexpr std::size_t kMaxSoundingVoices = 32;  // past this, the oldest fades out
inline constexpr std::size_t kCursorsPerVoice = 4;     // sounds one sink can queue
// Released voices that may fade out at once over their envelope's fade-out; past this the oldest
// fades are cut short to the declick (3 ms, after which their voices come back), so that the
// voices held by sinks (at most kMaxSoundingVoices, and the one a play is taking) and the fading
// ones do not need more than the pool, however long the fades and however quick the plays.
inline constexpr std::size_t kMaxFadingVoices = kVoicePool - kMaxSoundingVoices - 1;
inline constexpr std::size_t kFadePieceFrames = 64;  // work buffer of a fading voice

// How many device frames a released voice takes to fade to silence: 3 ms, short enough to
// sound like a cut, long enough that the cut does not click. The last of them is silent.
[[nodiscard]] constexpr std::size_t release_fade_frames(std::uint32_t sample_rate) {
  return std::max<std::size_t>(1, static_cast<std::size_t>(sample_rate) * 3 / 1000);
}

// How many device frames a fade of `ms` milliseconds takes at `sample_rate`: exactly
// round(ms × rate / 1000), so that a fade ends on the frame its length names.
[[nodiscard]] constexpr std::size_t fade_frames(std::uint32_t ms, std::uint32_t sample_rate) {
  return static_cast<std::size_t>((std::uint64_t{ms} * sample_rate + 500) / 1000);
}

// How many frames a release with a fade-out of `fade_out_ms` takes: that fade, and never less
// than the declick of release_fade_frames, so that a fade-out of 0 is the usual cut.
[[nodiscard]] constexpr std::size_t release_frames(std::uint32_t fade_out_ms,
                                                   std::uint32_t sample_rate) {
  return std::max(release_fade_frames(sample_rate), fade_frames(fade_out_ms, sample_rate));
}

// How a voice's sound starts, goes on and ends. Both fades are raised cosines (half a period of a
// cosine): they leave and reach full level and silence with no slope, so neither end of a fade
// adds a step of its own, and they pass half level halfway.
//   loop:         the newest sound queued starts again from its first frame at its end, with
//                 no gap, until the voice is released (or stolen); the sample is its own loop
//   fade_in_ms:   the voice's first frames rise from silence (0: full level from the first)
//   fade_out_ms:  what a release takes, at least the declick (release_fade_frames)
//   loop_crossfade_ms: with loop, the seam as a crossfade: each time round, the sound's last
//                 frames over this length cross into its first ones (at most half the sound),
//                 and the loop goes on from the end of that crossfade, so that a sample whose
//                 ends do not meet loops without a step. 0: the last frame, then the first.
//                 The head rises along the fades' raised cosine and the tail falls as its
//                 complement: the two gains always sum to 1, so that a tail and a head alike
//                 (the usual loop) keep their level through the seam.
struct Envelope {
  bool loop = false;
  std::uint32_t fade_in_ms = 0;
  std::uint32_t fade_out_ms = 0;
  std::uint32_t loop_crossfade_ms = 0;

  bool operator==(const Envelope&) const = default;
};

// The map from a prepared sound's 16-bit channels onto the device's, with the sound's gain and
// the values' scale in its coefficients: dense and small, so it is copied, never allocated.
class DeviceMatrix {
 public:
  DeviceMatrix() = default;
  // `matrix` (at most kMaxDeviceChannels inputs and outputs), each coefficient times `gain`
  // and brought to 16-bit values of a full scale of `scale`.
  [[nodiscard]] static DeviceMatrix of(const ChannelMatrix& matrix, float gain, float scale);

  // The same map with every coefficient times `gain`: one sound at another level on another
  // output (an output's own volume).
  [[nodiscard]] DeviceMatrix scaled(float gain) const;
  [[nodiscard]] std::size_t inputs() const { return inputs_; }
  [[nodiscard]] std::size_t outputs() const { return outputs_; }

  // Adds `count` frames of `in` (inputs() values each) to `out` (outputs() values each). Each
  // output value gets the sum of its terms added in one step, so a lone term adds the source
  // value scaled exactly, and two halves add exactly their mean.
  void add(float* out, const std::int16_t* in, std::size_t count) const;
  // Adds one frame, `from` times `from_gain` and `into` times `into_gain`: a crossfade's frame.
  void add_crossed(float* out, const std::int16_t* from, float from_gain, const std::int16_t* into,
                   float into_gain) const;

 private:
  std::uint8_t inputs_ = 0;
  std::uint8_t outputs_ = 0;
  // Per output channel, the source channels that feed it: terms_[row][0 .. used_[row]).
  struct Term {
    std::uint8_t from;
    float coefficient;
  };
  std::array<std::array<Term, kMaxDeviceChannels>, kMaxDeviceChannels> terms_{};
  std::array<std::uint8_t, kMaxDeviceChannels> used_{};
};

// A sound ready to be queued on a voice of a device: its audio fits the device
// (device_conversion.hpp) and the matrix carries its gain.
struct PreparedSound {
  std::shared_ptr<const DecodedAudio> audio;
  DeviceMatrix matrix;
};

// Owning thread: `audio` made ready for `device` at `gain` (1: as decoded), converted first
// where it does not fit the device as it is, which is slow; audio converted already
// (convert_for_device) is only wrapped.
[[nodiscard]] std::expected<PreparedSound, ResamplerError> prepare_sound(
    std::shared_ptr<const DecodedAudio> audio, DeviceFormat device, float gain = 1.0f);

// A play position over a prepared sound, advanced by the audio callback.
class Cursor {
 public:
  Cursor() = default;
  explicit Cursor(PreparedSound sound);

  // Adds up to `frames` device frames to `out`; returns how many it added. Fewer means done.
  // With `loop_crossfade` frames (a loop's, see Envelope), it never ends: its last frames cross
  // into its first ones, and it goes on from there. A crossfade under way runs to its end
  // whatever `loop_crossfade` the next call gives.
  std::size_t mix_into(float* out, std::size_t frames, std::size_t loop_crossfade = 0);
  [[nodiscard]] bool finished() const { return !sound_.audio || next_frame_ >= frames_; }
  // Whether it has frames to play again once finished: a sound, not silence of no length.
  [[nodiscard]] bool loopable() const { return frames_ > 0; }
  // Plays again from the first frame.
  void rewind() { next_frame_ = 0; }

 private:
  std::size_t cross(float* out, std::size_t frames);

  PreparedSound sound_;         // fixed while the cursor plays
  std::size_t frames_ = 0;      // fixed: the sound's length
  std::size_t next_frame_ = 0;  // the first frame not yet played
  std::size_t crossing_ = 0;    // the loop's crossfade under way, in frames; 0: none
};

// One sink's voice, from the mixer's pool. The owning thread appends sounds and releases it;
// the callback plays it.
class Voice {
 public:
  Voice() = default;
  Voice(const Voice&) = delete;
  Voice& operator=(const Voice&) = delete;

  [[nodiscard]] DeviceFormat device() const { return device_; }
  // Owning thread: queues a sound behind the earlier ones; false when the voice is full. Never
  // allocates.
  [[nodiscard]] bool append(PreparedSound sound);
  // Owning thread: fades the voice out from the next block on, without waiting.
  void release() { released_.store(true, std::memory_order_release); }
  // Owning thread, before the first append: the voice is meant to sound over others, so while
  // it plays the output limits the sum instead of only clamping it.
  void set_layered() { layered_.store(true, std::memory_order_release); }
  // Owning thread, before the first append: how the voice loops and fades (see Envelope).
  void set_envelope(Envelope envelope);
  // Owning thread: whether the voice still has sound to give: a sound queued that the callback
  // has not played to its end (a looping one never ends), unless a steal has silenced it.
  [[nodiscard]] bool sounds() const {
    return finished_.load(std::memory_order_acquire) < appended_.load(std::memory_order_relaxed);
  }

  // Audio callback only.
  [[nodiscard]] bool released() const { return released_.load(std::memory_order_acquire); }
  [[nodiscard]] bool layered() const { return layered_.load(std::memory_order_acquire); }
  // Whether the voice still sounds at full level: neither released nor stolen.
  [[nodiscard]] bool sounding_on() const { return !stolen_ && !released(); }
  // Whether the next block may hold sound of the voice: a fade under way or to start, or, at
  // full level, a sound queued that has not played to its end.
  [[nodiscard]] bool audible() const;
  // Fades the voice out over the declick; it stays silent until its sink lets it go. A release
  // that comes before the declick has ended, even in the same block, still takes its own fade.
  void steal() { stolen_ = true; }
  // Whether the voice is released and may fade for longer than the declick, stolen or not: a
  // release is a release.
  [[nodiscard]] bool fades_long() const { return released() && !hurried_ && sounding_; }
  // Cuts the release's fade short: from the level reached, over the declick.
  void hurry() { hurried_ = true; }
  // Adds the voice to `out`; false once it is released and silent for good, to be handed back.
  [[nodiscard]] bool mix_into(float* out, std::size_t frames);

 private:
  friend class Mixer;
  // Owning thread, while neither a sink nor the callback holds the voice: empty, for `device`.
  void reset(DeviceFormat device);
  std::size_t play(float* out, std::size_t frames);
  std::size_t play_shaped(float* out, std::size_t frames, bool fading_out);
  bool fade_into(float* out, std::size_t frames);
  void publish_finished(std::size_t cursors) {
    finished_.store(cursors, std::memory_order_release);
  }

  DeviceFormat device_;  // owning thread sets it in reset(); read by both threads afterwards
  // The owning thread fills slot appended_ and then publishes it (release); the callback plays
  // the slots below the count it loads (acquire). The owning thread empties them in reset().
  std::array<Cursor, kCursorsPerVoice> cursors_{};
  std::atomic<std::size_t> appended_{0};
  std::size_t playing_ = 0;            // audio callback: the slot it plays
  std::atomic<bool> released_{false};  // owning thread sets it; the audio callback reads it
  std::atomic<bool> layered_{false};   // owning thread sets it; the audio callback reads it
  // The envelope, in frames: the owning thread sets them in reset() and set_envelope(), before
  // the first append; the audio callback reads them.
  std::atomic<bool> loop_{false};
  std::atomic<std::size_t> fade_in_frames_{0};
  std::atomic<std::size_t> fade_frames_{1};  // a release's fade
  std::atomic<std::size_t> loop_crossfade_frames_{0};
  // The audio callback publishes how many cursors it has played to their end, all of them once
  // the voice is silent for good; the owning thread compares it with appended_ (sounds()).
  std::atomic<std::size_t> finished_{0};
  bool stolen_ = false;   // audio callback
  bool hurried_ = false;  // audio callback
  // Audio callback: whether the last block ended in sound. Only such a voice fades when
  // released; one that never sounded, or had gone quiet, goes silent at once.
  bool sounding_ = false;
  std::size_t fading_length_ = 0;  // audio callback: the fade under way, in frames; 0: none yet
  std::size_t faded_ = 0;          // audio callback: frames of that fade already given
  float fade_scale_ = 1.0f;        // audio callback: the level a hurried fade starts from
  std::size_t faded_in_ = 0;       // audio callback: frames of the fade-in already given
  // Audio callback: the fading voice's frames before they are scaled.
  std::array<float, kFadePieceFrames * kMaxDeviceChannels> fade_piece_{};
};

// The state the owning thread and the audio callback share.
class Mixer {
 public:
  Mixer();
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;
  // Only once the callback can no longer run (the device is closed). Voices still held by sinks
  // stay valid (and silent) until those go.
  ~Mixer();

  // Set before the device starts; fixed afterwards.
  void set_device(DeviceFormat device) {
    device_ = device;
    limiter_ = PeakLimiter(device.sample_rate);
  }
  [[nodiscard]] DeviceFormat device() const { return device_; }

  // Owning thread: a voice from the pool, attached to the callback; nullptr when every voice is
  // in use. Allocates nothing.
  [[nodiscard]] std::shared_ptr<Voice> add_voice();
  // Owning thread: takes back into the pool the voices the callback has handed back.
  void collect_retired();
  // Owning thread: voices out of the pool, attached or waiting to be collected.
  [[nodiscard]] std::size_t voices_in_memory() const { return kVoicePool - free_.size(); }

  // Audio callback: overwrites `out` (frames × channels floats) with the mix of every voice.
  void render(float* out, std::size_t frames);

 private:
  void steal_oldest_past_the_limit();
  void hurry_oldest_fades_past_the_limit();

  DeviceFormat device_;  // set before the callback starts; read by both threads afterwards
  // The pool; a sink's handle shares its ownership, so a sink may outlive the mixer.
  std::shared_ptr<std::array<Voice, kVoicePool>> voices_;
  std::vector<Voice*> free_;                 // owning thread: room for the whole pool
  SpscRing<Voice*, kVoicePool> incoming_;    // owning thread pushes, audio callback pops
  SpscRing<Voice*, kVoicePool> retired_;     // audio callback pushes, owning thread pops
  std::array<Voice*, kVoicePool> active_{};  // audio callback: the voices it mixes, oldest first
  std::size_t active_count_ = 0;             // audio callback
  PeakLimiter limiter_;                      // audio callback, once set with the device
};

}  // namespace tolva::audio
