#include "audio/mixer.hpp"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "audio/playback_limits.hpp"

namespace tolva::audio {
namespace {

constexpr float kFromInt16 = 1.0f / 32768.0f;

// The level of a fade of `length` frames at its frame `index`: a raised cosine (half a period),
// from just under full level to exactly zero at the last frame. Smooth at both ends, so its
// start adds no step of its own to the sound it fades.
float fade_gain(std::size_t index, std::size_t length) {
  const float phase = static_cast<float>(index + 1) / static_cast<float>(length);
  if (phase >= 1.0f) return 0.0f;
  return 0.5f * (1.0f + std::cos(std::numbers::pi_v<float> * phase));
}

}  // namespace

// ---- Resampler ------------------------------------------------------------------------------

// libsamplerate's converter at a fixed ratio. Built on the owning thread; afterwards used by the
// audio callback alone, where process() neither allocates nor locks.
class Resampler {
 public:
  struct Step {
    std::size_t used = 0;  // input frames taken
    std::size_t made = 0;  // output frames given
    bool failed = false;
  };

  [[nodiscard]] static std::expected<std::unique_ptr<Resampler>, ResamplerError> create(
      std::uint16_t channels, double ratio) {
    int error = 0;
    SRC_STATE* state = src_new(SRC_SINC_FASTEST, channels, &error);
    if (!state) return std::unexpected(ResamplerError(ResamplerError::Converter{src_strerror(error)}));
    return std::unique_ptr<Resampler>(new Resampler(state, ratio));
  }
  ~Resampler() { src_delete(state_); }
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Converts from `in` into `out` as far as either goes; `end` says no input follows `in`.
  Step process(const float* in, std::size_t in_frames, bool end, float* out,
               std::size_t out_frames) {
    SRC_DATA data{};
    data.data_in = in;
    data.input_frames = static_cast<long>(in_frames);
    data.data_out = out;
    data.output_frames = static_cast<long>(out_frames);
    data.end_of_input = end ? 1 : 0;
    data.src_ratio = ratio_;
    if (src_process(state_, &data) != 0) return {.failed = true};
    return {.used = static_cast<std::size_t>(data.input_frames_used),
            .made = static_cast<std::size_t>(data.output_frames_gen)};
  }

 private:
  Resampler(SRC_STATE* state, double ratio) : state_(state), ratio_(ratio) {}

  SRC_STATE* state_;  // owning thread creates and deletes it; the audio callback uses it
  double ratio_;      // fixed: device rate / source rate
};

// ---- Cursor ---------------------------------------------------------------------------------

Cursor::Cursor(std::shared_ptr<const DecodedAudio> audio, DeviceFormat device)
    : audio_(std::move(audio)), device_(device) {}

Cursor::~Cursor() = default;

std::expected<std::unique_ptr<Cursor>, ResamplerError> Cursor::create(
    std::shared_ptr<const DecodedAudio> audio, DeviceFormat device, float gain) {
  std::unique_ptr<Cursor> cursor(new Cursor(std::move(audio), device));
  const auto& source = *cursor->audio_;
  if (source.channels == 0 || source.frames() == 0) {
    cursor->finished_ = true;  // nothing to play: silent from the start
    return cursor;
  }
  if (source.channels > kMaxChannels) {
    return std::unexpected(ResamplerError(ResamplerError::TooManyChannels{}));
  }
  cursor->matrix_ = ChannelMatrix::between(usable_layout(source.layout, source.channels),
                                           device_layout(device.channels), gain);
  if (source.sample_rate != device.sample_rate) {
    // Load refuses what no device from 8 to 192 kHz could play; a device outside that range
    // must not fail silently in the callback either.
    if (!rate_ratio_convertible(source.sample_rate, device.sample_rate)) {
      return std::unexpected(
          ResamplerError(ResamplerError::Converter{"the rate ratio is beyond what it converts"}));
    }
    auto resampler = Resampler::create(
        source.channels, static_cast<double>(device.sample_rate) / source.sample_rate);
    if (!resampler) return std::unexpected(std::move(resampler.error()));
    cursor->resampler_ = std::move(*resampler);
    cursor->input_.resize(kChunkFrames * source.channels);
    cursor->output_.resize(kChunkFrames * source.channels);
  }
  return cursor;
}

std::size_t Cursor::mix_into(float* out, std::size_t frames) {
  if (finished_) return 0;
  const std::size_t done = resampler_ ? mix_resampled(out, frames) : mix_direct(out, frames);
  return done;
}

// Adds `count` source-channel frames to the device frames at `out` through the channel matrix.
void Cursor::add_frames(float* out, const float* in, std::size_t count) const {
  matrix_.add(out, in, count);
}

std::size_t Cursor::mix_direct(float* out, std::size_t frames) {
  const std::size_t from = audio_->channels;  // at most kMaxChannels
  const std::size_t count = std::min(frames, audio_->frames() - next_frame_);
  const std::int16_t* values = audio_->values.data() + next_frame_ * from;
  // Convert in small pieces on the stack: no allocation on the audio thread.
  constexpr std::size_t kPieceValues = kMaxChannels;
  float piece[kPieceValues];
  const std::size_t piece_frames = std::max<std::size_t>(1, kPieceValues / from);
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(count - done, piece_frames);
    for (std::size_t i = 0; i < n * from && i < kPieceValues; ++i) {
      piece[i] = values[done * from + i] * kFromInt16;
    }
    add_frames(out + done * device_.channels, piece, n);
    done += n;
  }
  next_frame_ += count;
  if (next_frame_ >= audio_->frames()) finished_ = true;
  return count;
}

void Cursor::refill_input() {
  const std::size_t from = audio_->channels;
  const std::size_t count = std::min(kChunkFrames, audio_->frames() - next_frame_);
  const std::int16_t* values = audio_->values.data() + next_frame_ * from;
  for (std::size_t i = 0; i < count * from; ++i) input_[i] = values[i] * kFromInt16;
  next_frame_ += count;
  input_offset_ = 0;
  input_frames_ = count;
  input_ended_ = next_frame_ >= audio_->frames();
}

std::size_t Cursor::mix_resampled(float* out, std::size_t frames) {
  const std::size_t from = audio_->channels;
  std::size_t produced = 0;
  while (produced < frames && !finished_) {
    if (input_frames_ == 0 && !input_ended_) refill_input();
    const auto [used, made, failed] =
        resampler_->process(input_.data() + input_offset_ * from, input_frames_, input_ended_,
                            output_.data(), std::min(kChunkFrames, frames - produced));
    if (failed) {
      finished_ = true;
      break;
    }
    input_offset_ += used;
    input_frames_ -= used;
    add_frames(out + produced * device_.channels, output_.data(), made);
    produced += made;
    // Nothing taken and nothing given: drained after the end, or unable to go on.
    if (made == 0 && used == 0) finished_ = true;
  }
  return produced;
}

// ---- Voice ----------------------------------------------------------------------------------

Voice::Voice(DeviceFormat device)
    : device_(device),
      fade_frames_(release_fade_frames(device.sample_rate)),
      fade_piece_(kFadePieceFrames * device.channels) {}

Voice::~Voice() {
  for (auto& slot : cursors_) delete slot.load(std::memory_order_relaxed);
}

bool Voice::append(std::unique_ptr<Cursor> cursor) {
  if (appended_ == kCursorsPerVoice) return false;
  cursors_[appended_++].store(cursor.release(), std::memory_order_release);
  return true;
}

bool Voice::mix_into(float* out, std::size_t frames) {
  if (released()) return fade_into(out, frames);
  sounding_ = play(out, frames) == frames;
  return true;
}

// Adds the cursors' next frames to `out`, one cursor after the other; returns how many frames
// they gave.
std::size_t Voice::play(float* out, std::size_t frames) {
  std::size_t done = 0;
  while (done < frames && playing_ < kCursorsPerVoice) {
    Cursor* cursor = cursors_[playing_].load(std::memory_order_acquire);
    if (!cursor) break;  // nothing (more) queued yet
    done += cursor->mix_into(out + done * device_.channels, frames - done);
    if (cursor->finished()) ++playing_;
  }
  return done;
}

// Plays on under a falling level, piece by piece through the work buffer, until the fade ends;
// false once it has. A fade may span any number of blocks, each as short as one frame.
bool Voice::fade_into(float* out, std::size_t frames) {
  if (!sounding_) return false;  // nothing audible to fade
  const std::size_t channels = device_.channels;
  std::size_t done = 0;
  while (done < frames && faded_ < fade_frames_) {
    const std::size_t count = std::min({frames - done, fade_frames_ - faded_, kFadePieceFrames});
    float* piece = fade_piece_.data();
    std::fill(piece, piece + count * channels, 0.0f);
    const std::size_t given = play(piece, count);
    float* target = out + done * channels;
    for (std::size_t frame = 0; frame < given; ++frame) {
      const float gain = fade_gain(faded_ + frame, fade_frames_);
      for (std::size_t c = 0; c < channels; ++c) {
        target[frame * channels + c] += gain * piece[frame * channels + c];
      }
    }
    if (given < count) return false;  // the sound ended during the fade: silent from here
    faded_ += count;
    done += count;
  }
  return faded_ < fade_frames_;
}

// ---- Mixer ----------------------------------------------------------------------------------

Mixer::~Mixer() = default;  // `owned_` frees every voice, attached or not

std::shared_ptr<Voice> Mixer::add_voice() {
  collect_retired();
  if (owned_.size() >= kMaxVoices) return nullptr;
  auto voice = std::make_shared<Voice>(device_);
  // Cannot fail: no more than kMaxVoices voices exist, and each sits in one place at a time.
  if (!incoming_.push(voice.get())) return nullptr;
  owned_.push_back(voice);
  return voice;
}

void Mixer::collect_retired() {
  while (auto voice = retired_.pop()) {
    std::erase_if(owned_, [&](const auto& owned) { return owned.get() == *voice; });
  }
}

void Mixer::render(float* out, std::size_t frames) {
  while (auto voice = incoming_.pop()) {
    active_[active_count_++] = *voice;
  }
  std::fill(out, out + frames * device_.channels, 0.0f);
  bool layering = false;  // a layered voice plays, not yet cut
  for (std::size_t i = 0; i < active_count_;) {
    Voice* voice = active_[i];
    layering = layering || (voice->layered() && !voice->released());
    if (!voice->mix_into(out, frames)) {  // released, and silent for good
      (void)retired_.push(voice);         // room for every voice there is
      active_[i] = active_[--active_count_];
      continue;
    }
    ++i;
  }
  limiter_.process(out, frames, device_.channels, layering);
}

}  // namespace tolva::audio
