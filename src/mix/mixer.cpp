#include "mix/mixer.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "mix/device_conversion.hpp"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace tolva::audio {
namespace {

// The fades are raised cosines, 0.5 × (1 ± cos(π × phase)), written as sin²(π/2 × distance)
// with the distance counted in whole frames from the silent end: near silence, where the level is
// tiny, it keeps its precision, so that even a fade of a minute sounds on every frame up to its
// last and is silent from exactly there.
float raised_cosine(std::size_t from_silence, std::size_t length) {
  const float s = std::sin(std::numbers::pi_v<float> / 2.0f * static_cast<float>(from_silence) /
                           static_cast<float>(length));
  return s * s;
}

// The level of a release's fade of `length` frames at its frame `index`: from just under full
// level to exactly zero at the last frame. Smooth at both ends, so its start adds no step of its
// own to the sound it fades.
float fade_gain(std::size_t index, std::size_t length) {
  if (index + 1 >= length) return 0.0f;
  return raised_cosine(length - index - 1, length);
}

// The level of a fade-in of `length` frames at its frame `index`: the same curve rising, from
// exactly zero at the first frame to full level after the last; exactly 1 from there on.
float fade_in_gain(std::size_t index, std::size_t length) {
  if (index >= length) return 1.0f;
  return raised_cosine(index, length);
}

// Denormal numbers flushed to zero, as inputs and as results, while it lives: a fade's tail or a
// quiet release can otherwise slow every operation on them a hundredfold on the realtime
// thread. The thread's own setting comes back afterwards, since the thread is the backend's.
class DenormalsOff {
 public:
#if defined(__SSE__)
  static constexpr unsigned kFlushToZero = 0x8000;
  static constexpr unsigned kDenormalsAreZero = 0x0040;
  DenormalsOff() : saved_(_mm_getcsr()) {
    _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero);
  }
  ~DenormalsOff() {
    _mm_setcsr(saved_);
  }

 private:
  unsigned saved_;
#elif defined(__aarch64__)
  static constexpr std::uint64_t kFlushToZero = 1u << 24;
  DenormalsOff() {
    __asm__ volatile("mrs %0, fpcr" : "=r"(saved_));
    const std::uint64_t flushed = saved_ | kFlushToZero;
    __asm__ volatile("msr fpcr, %0" : : "r"(flushed));
  }
  ~DenormalsOff() {
    __asm__ volatile("msr fpcr, %0" : : "r"(saved_));
  }

 private:
  std::uint64_t saved_;
#endif
  DenormalsOff(const DenormalsOff&) = delete;
  DenormalsOff& operator=(const DenormalsOff&) = delete;
};

}  // namespace

// ---- DeviceMatrix -----------------------------------------------------------------------------

DeviceMatrix DeviceMatrix::of(const ChannelMatrix& matrix, float gain, float scale) {
  DeviceMatrix dense;
  dense.inputs_ = static_cast<std::uint8_t>(std::min(matrix.inputs(), kMaxDeviceChannels));
  dense.outputs_ = static_cast<std::uint8_t>(std::min(matrix.outputs(), kMaxDeviceChannels));
  // A power of two: the 16-bit values scale exactly, so the gain alone rounds.
  const float to_float = scale / 32768.0f;
  for (std::size_t row = 0; row < dense.outputs_; ++row) {
    for (std::size_t from = 0; from < dense.inputs_; ++from) {
      const float coefficient = matrix.coefficient(row, from);
      if (coefficient == 0.0f) continue;
      dense.terms_[row][dense.used_[row]++] = {static_cast<std::uint8_t>(from),
                                               coefficient * gain * to_float};
    }
  }
  return dense;
}

DeviceMatrix DeviceMatrix::scaled(float gain) const {
  DeviceMatrix copy = *this;
  for (std::size_t row = 0; row < outputs_; ++row) {
    for (std::size_t term = 0; term < used_[row]; ++term)
      copy.terms_[row][term].coefficient *= gain;
  }
  return copy;
}

void DeviceMatrix::add(float* out, const std::int16_t* in, std::size_t count) const {
  for (std::size_t frame = 0; frame < count; ++frame, in += inputs_, out += outputs_) {
    for (std::size_t row = 0; row < outputs_; ++row) {
      const std::size_t used = used_[row];
      if (used == 0) continue;
      const auto& terms = terms_[row];
      float sum = terms[0].coefficient * static_cast<float>(in[terms[0].from]);
      for (std::size_t term = 1; term < used; ++term) {
        sum += terms[term].coefficient * static_cast<float>(in[terms[term].from]);
      }
      out[row] += sum;
    }
  }
}

void DeviceMatrix::add_crossed(float* out, const std::int16_t* from, float from_gain,
                               const std::int16_t* into, float into_gain) const {
  for (std::size_t row = 0; row < outputs_; ++row) {
    const auto& terms = terms_[row];
    float sum = 0.0f;
    for (std::size_t term = 0; term < used_[row]; ++term) {
      const float crossed = from_gain * static_cast<float>(from[terms[term].from]) +
                            into_gain * static_cast<float>(into[terms[term].from]);
      sum += terms[term].coefficient * crossed;
    }
    out[row] += sum;
  }
}

std::expected<PreparedSound, ResamplerError> prepare_sound(
    std::shared_ptr<const DecodedAudio> audio, DeviceFormat device, float gain) {
  auto converted = convert_for_device(std::move(audio), device);
  if (!converted) return std::unexpected(std::move(converted.error()));
  const DecodedAudio& fitting = **converted;
  PreparedSound sound{.audio = std::move(*converted), .matrix = {}};
  if (fitting.channels == 0 || fitting.frames() == 0) return sound;  // silent: nothing to map
  const auto matrix = ChannelMatrix::between(usable_layout(fitting.layout, fitting.channels),
                                             device.layout(), gain);
  sound.matrix = DeviceMatrix::of(matrix, 1.0f, fitting.scale);
  return sound;
}

// ---- Cursor ---------------------------------------------------------------------------------

Cursor::Cursor(PreparedSound sound)
    : sound_(std::move(sound)), frames_(sound_.audio ? sound_.audio->frames() : 0) {}

std::size_t Cursor::mix_into(float* out, std::size_t frames, std::size_t loop_crossfade) {
  const std::size_t outputs = sound_.matrix.outputs();
  std::size_t done = 0;
  while (done < frames && !finished()) {
    if (crossing_ > 0) {
      done += cross(out + done * outputs, frames - done);
      continue;
    }
    // Straight on up to the crossfade, or to the end without one.
    const std::size_t crossfade = std::min(loop_crossfade, frames_ / 2);
    const std::size_t straight_end = frames_ - crossfade;
    if (next_frame_ >= straight_end) {
      crossing_ = crossfade;  // the seam: the tail from here crosses into the head
      continue;
    }
    const std::size_t count = std::min(frames - done, straight_end - next_frame_);
    const DecodedAudio& audio = *sound_.audio;
    sound_.matrix.add(out + done * outputs, audio.values.data() + next_frame_ * audio.channels,
                      count);
    next_frame_ += count;
    done += count;
  }
  return done;
}

// Adds up to `frames` frames of the loop's crossfade under way: the tail falling, the head rising
// along the raised cosine, their gains summing to 1. At its end the head has played up to the
// crossfade's length, and the sound goes on from there.
std::size_t Cursor::cross(float* out, std::size_t frames) {
  const DecodedAudio& audio = *sound_.audio;
  const std::size_t tail_start = frames_ - crossing_;
  const std::size_t outputs = sound_.matrix.outputs();
  const std::size_t count = std::min(frames, frames_ - next_frame_);
  for (std::size_t frame = 0; frame < count; ++frame, ++next_frame_, out += outputs) {
    const std::size_t into = next_frame_ - tail_start;
    const float into_gain = raised_cosine(into, crossing_);
    sound_.matrix.add_crossed(out, audio.values.data() + next_frame_ * audio.channels,
                              1.0f - into_gain, audio.values.data() + into * audio.channels,
                              into_gain);
  }
  if (next_frame_ == frames_) {
    next_frame_ = crossing_;
    crossing_ = 0;
  }
  return count;
}

// ---- Voice ----------------------------------------------------------------------------------

void Voice::reset(DeviceFormat device) {
  device_ = device;
  for (auto& cursor : cursors_)
    cursor = Cursor();  // lets go of the sounds, here, not in the callback
  appended_.store(0, std::memory_order_relaxed);
  playing_ = 0;
  released_.store(false, std::memory_order_relaxed);
  layered_.store(false, std::memory_order_relaxed);
  loop_.store(false, std::memory_order_relaxed);
  fade_in_frames_.store(0, std::memory_order_relaxed);
  fade_frames_.store(release_fade_frames(device.sample_rate), std::memory_order_relaxed);
  loop_crossfade_frames_.store(0, std::memory_order_relaxed);
  finished_.store(0, std::memory_order_relaxed);
  stolen_ = false;
  hurried_ = false;
  sounding_ = false;
  fading_length_ = 0;
  fade_scale_ = 1.0f;
  faded_ = 0;
  faded_in_ = 0;
}

void Voice::set_envelope(Envelope envelope) {
  loop_.store(envelope.loop, std::memory_order_release);
  fade_in_frames_.store(fade_frames(envelope.fade_in_ms, device_.sample_rate),
                        std::memory_order_release);
  fade_frames_.store(release_frames(envelope.fade_out_ms, device_.sample_rate),
                     std::memory_order_release);
  loop_crossfade_frames_.store(fade_frames(envelope.loop_crossfade_ms, device_.sample_rate),
                               std::memory_order_release);
}

bool Voice::append(PreparedSound sound) {
  const std::size_t slot = appended_.load(std::memory_order_relaxed);
  if (slot == kCursorsPerVoice) return false;
  cursors_[slot] = Cursor(std::move(sound));
  appended_.store(slot + 1, std::memory_order_release);
  return true;
}

bool Voice::audible() const {
  if (released() || stolen_) return sounding_;
  return playing_ < appended_.load(std::memory_order_acquire);
}

bool Voice::mix_into(float* out, std::size_t frames) {
  // Loaded first: the envelope, set before the first append, is seen with the sounds it shapes.
  const std::size_t appended = appended_.load(std::memory_order_acquire);
  if (released() || stolen_) {
    const bool fading = fade_into(out, frames);
    if (!fading) publish_finished(appended);  // silent for good
    // A stolen voice stays, silent, until its sink lets go of it.
    return fading || !released();
  }
  const bool fading_in = faded_in_ < fade_in_frames_.load(std::memory_order_relaxed);
  sounding_ = (fading_in ? play_shaped(out, frames, false) : play(out, frames)) == frames;
  publish_finished(playing_);
  return true;
}

// Adds the cursors' next frames to `out`, one cursor after the other; returns how many frames
// they gave. A looping voice plays its newest cursor again from its start once it has ended, or,
// with a loop crossfade, crosses its end into its start.
std::size_t Voice::play(float* out, std::size_t frames) {
  const std::size_t appended = appended_.load(std::memory_order_acquire);
  const bool loop = loop_.load(std::memory_order_relaxed);
  const std::size_t crossfade = loop ? loop_crossfade_frames_.load(std::memory_order_relaxed) : 0;
  std::size_t done = 0;
  while (done < frames && playing_ < appended) {
    Cursor& cursor = cursors_[playing_];
    const bool looping = loop && playing_ + 1 == appended;
    done += cursor.mix_into(out + done * device_.channels, frames - done, looping ? crossfade : 0);
    if (!cursor.finished()) continue;
    if (loop && playing_ + 1 == appended && cursor.loopable()) {
      cursor.rewind();  // the seam: its last frame, then its first, in the same block
    } else {
      ++playing_;
    }
  }
  return done;
}

// Plays on under the envelope's level, piece by piece through the work buffer: the fade-in while
// it runs, times the release's fade when `fading_out`, until that fade ends; returns how many
// frames the cursors gave. Once the fade-in is over and nothing fades out, the rest of the block
// plays directly, exactly as a voice without an envelope.
std::size_t Voice::play_shaped(float* out, std::size_t frames, bool fading_out) {
  const std::size_t channels = device_.channels;
  const std::size_t fade_in = fade_in_frames_.load(std::memory_order_relaxed);
  std::size_t done = 0;
  while (done < frames) {
    if (!fading_out && faded_in_ >= fade_in)
      return done + play(out + done * channels, frames - done);
    std::size_t count = std::min(frames - done, kFadePieceFrames);
    if (fading_out) count = std::min(count, fading_length_ - faded_);
    if (count == 0) break;
    float* piece = fade_piece_.data();
    std::fill(piece, piece + count * channels, 0.0f);
    const std::size_t given = play(piece, count);
    float* target = out + done * channels;
    for (std::size_t frame = 0; frame < given; ++frame) {
      float gain = fade_in_gain(faded_in_ + frame, fade_in);
      if (fading_out) gain *= fade_scale_ * fade_gain(faded_ + frame, fading_length_);
      for (std::size_t c = 0; c < channels; ++c) {
        target[frame * channels + c] += gain * piece[frame * channels + c];
      }
    }
    if (faded_in_ < fade_in) faded_in_ = std::min(faded_in_ + given, fade_in);
    if (fading_out) faded_ += given;
    done += given;
    if (given < count) break;  // the sound has ended
  }
  return done;
}

// Plays on under the release's falling level until its fade ends; false once it has, or once the
// sound ends within it. A fade may span any number of blocks, each as short as one frame. A
// released voice fades over its envelope's fade-out; a stolen one over the declick alone, as
// stealing is there to bound the callback's work. The owning thread may release a voice at any
// moment of a block, also after the callback has chosen to steal it in that block, or while the
// steal's declick runs: the release decides, so that a cut never sounds shorter than its bank's
// fade-out because a play came at the same moment.
bool Voice::fade_into(float* out, std::size_t frames) {
  if (!sounding_) return false;  // nothing audible to fade
  const std::size_t declick = release_fade_frames(device_.sample_rate);
  const std::size_t release_fade = fade_frames_.load(std::memory_order_relaxed);
  const bool fades_as_released = released() && !hurried_;
  // The level the last frame had, where a fade under way gives way to another.
  const auto level_reached = [&] {
    return fade_scale_ * (faded_ > 0 ? fade_gain(faded_ - 1, fading_length_) : 1.0f);
  };
  if (fading_length_ == 0) {
    fading_length_ = fades_as_released ? release_fade : declick;
  } else if (hurried_ && fading_length_ > declick) {
    // A long fade cut short: a declick of its own from the level the last frame had.
    fade_scale_ = level_reached();
    fading_length_ = declick;
    faded_ = 0;
  } else if (fades_as_released && fading_length_ < release_fade) {
    // A steal's declick under way when the release comes: the release's fade from there.
    fade_scale_ = level_reached();
    fading_length_ = release_fade;
    faded_ = 0;
  }
  const std::size_t wanted = std::min(frames, fading_length_ - faded_);
  const std::size_t given = play_shaped(out, wanted, true);
  if (given < wanted || faded_ >= fading_length_) sounding_ = false;
  return sounding_;
}

// ---- Mixer ----------------------------------------------------------------------------------

Mixer::Mixer() : voices_(std::make_shared<std::array<Voice, kVoicePool>>()) {
  free_.reserve(kVoicePool);
  // Taken from the back: the first voice first.
  for (auto it = voices_->rbegin(); it != voices_->rend(); ++it) free_.push_back(&*it);
}

Mixer::~Mixer() = default;

std::shared_ptr<Voice> Mixer::add_voice() {
  collect_retired();
  if (free_.empty()) return nullptr;
  Voice* voice = free_.back();
  voice->reset(device_);
  // Cannot fail: no more than kVoicePool voices exist, and each sits in one place at a time.
  if (!incoming_.push(voice)) return nullptr;
  free_.pop_back();
  return std::shared_ptr<Voice>(voices_, voice);  // shares the pool: allocates nothing
}

void Mixer::collect_retired() {
  while (auto voice = retired_.pop()) {
    (*voice)->reset(device_);  // its sounds go now, on this thread
    free_.push_back(*voice);
  }
}

// Past kMaxSoundingVoices voices at full level, the oldest fade out, so that the callback's work
// stays bounded whatever comes.
void Mixer::steal_oldest_past_the_limit() {
  std::size_t sounding = 0;
  for (std::size_t i = 0; i < active_count_; ++i) sounding += active_[i]->sounding_on() ? 1 : 0;
  for (std::size_t i = 0; i < active_count_ && sounding > kMaxSoundingVoices; ++i) {
    if (!active_[i]->sounding_on()) continue;
    active_[i]->steal();
    --sounding;
  }
}

// Past kMaxFadingVoices released voices, the oldest fades are cut short, so that plays in quick
// succession of banks with long fade-outs never find the pool empty.
void Mixer::hurry_oldest_fades_past_the_limit() {
  std::size_t fading = 0;
  for (std::size_t i = 0; i < active_count_; ++i) fading += active_[i]->fades_long() ? 1 : 0;
  for (std::size_t i = 0; i < active_count_ && fading > kMaxFadingVoices; ++i) {
    if (!active_[i]->fades_long()) continue;
    active_[i]->hurry();
    --fading;
  }
}

void Mixer::render(float* out, std::size_t frames) {
  const DenormalsOff denormals_off;
  bool arrived = false;
  while (auto voice = incoming_.pop()) {
    active_[active_count_++] = *voice;
    arrived = true;
  }
  if (arrived) steal_oldest_past_the_limit();
  hurry_oldest_fades_past_the_limit();
  std::fill(out, out + frames * device_.channels, 0.0f);
  bool layering = false;    // a layered voice plays, not yet cut
  std::size_t audible = 0;  // voices that may add sound to this block, fading ones included
  std::size_t kept = 0;     // the voices that stay, in their order
  for (std::size_t i = 0; i < active_count_; ++i) {
    Voice* voice = active_[i];
    layering = layering || (voice->layered() && voice->sounding_on());
    audible += voice->audible() ? 1 : 0;
    if (voice->mix_into(out, frames)) {
      active_[kept++] = voice;
    } else {
      (void)retired_.push(voice);  // released, and silent for good; room for every voice there is
    }
  }
  active_count_ = kept;
  // More than one sound adds up, a play over a fading one as much as layered voices: the sum is
  // limited. A voice alone is only clamped.
  limiter_.process(out, frames, device_.channels, layering || audible > 1);
}

}  // namespace tolva::audio
