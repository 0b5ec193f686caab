#include "mix/device_conversion.hpp"

#include <samplerate.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <optional>
#include <vector>

#include "mix/channel_layout.hpp"
#include "mix/playback_limits.hpp"

namespace tolva::audio {
namespace {

// libsamplerate's fastest sinc converter, as the audio thread used while it resampled live: the
// sound stays as it was. Its medium one (90 % of the band kept, against 80 %) takes twice as long,
// and a set of some hundred MiB already takes seconds of a core to prepare.
constexpr int kConverterQuality = SRC_SINC_FASTEST;
// Frames taken from the source at a time, so that the floats in flight stay small whatever the
// sample's length.
constexpr std::size_t kResamplePieceFrames = 4096;
// How far above the source's peak the band-limited resampled sound may ring: the ringing after a
// step reaches 9 % of the step, so 18 % of full scale for a full-scale square wave. Past that a
// value is clamped. It costs 2 dB of the 16 bits' 96 dB of range, of resampled samples only.
constexpr float kResamplingHeadroom = 1.25f;

// The source's frames as floats on the way out: folded down through `fold` when there is one,
// else channel for channel.
class SourceReader {
 public:
  SourceReader(const DecodedAudio& audio, const ChannelMatrix* fold)
      : audio_(audio), fold_(fold), to_float_(audio.scale / 32768.0f) {}

  [[nodiscard]] std::size_t channels() const { return fold_ ? fold_->outputs() : audio_.channels; }
  [[nodiscard]] bool done() const { return next_ >= audio_.frames(); }

  // The next piece of at most kResamplePieceFrames frames into `out`; how many frames it holds.
  std::size_t read(std::vector<float>& out) {
    const std::size_t count = std::min(kResamplePieceFrames, audio_.frames() - next_);
    const std::int16_t* values = audio_.values.data() + next_ * audio_.channels;
    out.assign(count * channels(), 0.0f);
    if (fold_) {
      scratch_.resize(count * audio_.channels);
      for (std::size_t i = 0; i < scratch_.size(); ++i) scratch_[i] = values[i] * to_float_;
      fold_->add(out.data(), scratch_.data(), count);
    } else {
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = values[i] * to_float_;
    }
    next_ += count;
    return count;
  }

 private:
  const DecodedAudio& audio_;
  const ChannelMatrix* fold_;
  float to_float_;
  std::size_t next_ = 0;
  std::vector<float> scratch_;
};

// The largest magnitude the reader gives, read through once.
float peak_of(const DecodedAudio& audio, const ChannelMatrix* fold) {
  SourceReader reader(audio, fold);
  std::vector<float> piece;
  float peak = 0.0f;
  while (!reader.done()) {
    reader.read(piece);
    for (float value : piece) peak = std::max(peak, std::fabs(value));
  }
  return peak;
}

// Appends `values` to `out` as 16-bit values of a full scale of `scale`.
void quantize(const float* values, std::size_t count, float scale, std::vector<std::int16_t>& out) {
  const float to_int = 32768.0f / scale;
  for (std::size_t i = 0; i < count; ++i) {
    const float scaled = std::clamp(values[i] * to_int, -32768.0f, 32767.0f);
    out.push_back(static_cast<std::int16_t>(std::lround(scaled)));
  }
}

ResamplerError converter_error(int code) {
  return ResamplerError(ResamplerError::Converter{src_strerror(code)});
}

// Resamples what `fold` makes of `audio` (everything of it, if none) by `ratio` and appends it to
// `values` as 16-bit values of a full scale of `scale`; returns the largest magnitude it met
// before quantizing, which is more than `scale` where values had to be clamped.
std::expected<float, ResamplerError> resample_into(const DecodedAudio& audio,
                                                   const ChannelMatrix* fold, double ratio,
                                                   float scale, std::vector<std::int16_t>& values) {
  SourceReader reader(audio, fold);
  const std::size_t channels = reader.channels();
  int code = 0;
  SRC_STATE* state = src_new(kConverterQuality, static_cast<int>(channels), &code);
  if (!state) return std::unexpected(converter_error(code));
  const std::unique_ptr<SRC_STATE, SRC_STATE* (*)(SRC_STATE*)> owned(state, &src_delete);
  std::vector<float> piece;
  std::vector<float> out(kResamplePieceFrames * channels);
  std::size_t offset = 0, available = 0;
  float peak = 0.0f;
  for (;;) {
    if (available == 0 && !reader.done()) {
      available = reader.read(piece);
      offset = 0;
    }
    SRC_DATA data{};
    data.data_in = piece.data() + offset * channels;
    data.input_frames = static_cast<long>(available);
    data.data_out = out.data();
    data.output_frames = static_cast<long>(kResamplePieceFrames);
    data.end_of_input = reader.done() ? 1 : 0;
    data.src_ratio = ratio;
    if (const int failed = src_process(state, &data); failed != 0) {
      return std::unexpected(converter_error(failed));
    }
    offset += static_cast<std::size_t>(data.input_frames_used);
    available -= static_cast<std::size_t>(data.input_frames_used);
    const std::size_t made = static_cast<std::size_t>(data.output_frames_gen) * channels;
    for (std::size_t i = 0; i < made; ++i) peak = std::max(peak, std::fabs(out[i]));
    quantize(out.data(), made, scale, values);
    // Drained after the end of the input: nothing taken, nothing given.
    if (reader.done() && available == 0 && data.output_frames_gen == 0) return peak;
  }
}

}  // namespace

bool fits_device(const DecodedAudio& audio, DeviceFormat device) {
  return audio.channels == 0 || audio.frames() == 0 ||
         (audio.sample_rate == device.sample_rate && audio.channels <= kMaxDeviceChannels);
}

std::expected<std::shared_ptr<const DecodedAudio>, ResamplerError> convert_for_device(
    std::shared_ptr<const DecodedAudio> audio, DeviceFormat device) {
  if (fits_device(*audio, device)) return audio;
  if (audio->channels > kMaxChannels || device.channels == 0 ||
      device.channels > kMaxDeviceChannels) {
    return std::unexpected(ResamplerError(ResamplerError::TooManyChannels{}));
  }
  const bool resample = audio->sample_rate != device.sample_rate;
  // Load refuses what no device from 8 to 192 kHz could play; a device outside that range must
  // not fail silently either.
  if (resample && !rate_ratio_convertible(audio->sample_rate, device.sample_rate)) {
    return std::unexpected(
        ResamplerError(ResamplerError::Converter{"the rate ratio is beyond what it converts"}));
  }
  try {
    auto converted = std::make_shared<DecodedAudio>();
    const auto source_layout = usable_layout(audio->layout, audio->channels);
    std::optional<ChannelMatrix> fold;
    if (audio->channels > device.channels) {
      converted->layout = device.layout();
      fold = ChannelMatrix::between(source_layout, converted->layout);
    } else {
      converted->layout = source_layout;
    }
    const ChannelMatrix* folding = fold ? &*fold : nullptr;
    SourceReader reader(*audio, folding);
    const std::size_t channels = reader.channels();
    converted->channels = static_cast<std::uint16_t>(channels);
    converted->sample_rate = device.sample_rate;
    // Folding down can pass full scale (a centre and a front at full scale together), and so can
    // the ringing of a resampled peak: scaled to fit, never clipped.
    const float source_peak = folding ? peak_of(*audio, folding) : audio->scale;
    converted->scale = std::max(1.0f, source_peak * (resample ? kResamplingHeadroom : 1.0f));

    const double ratio = static_cast<double>(device.sample_rate) / audio->sample_rate;
    converted->values.reserve(
        (static_cast<std::size_t>(std::ceil(static_cast<double>(audio->frames()) * ratio)) + 1) *
        channels);
    std::vector<float> piece;
    if (!resample) {
      while (!reader.done()) {
        reader.read(piece);
        quantize(piece.data(), piece.size(), converted->scale, converted->values);
      }
      return converted;
    }

    // Rings past the headroom (a square wave's inter-sample peaks can): converted once more at
    // the scale that the first conversion found, which is exact, since it converts alike.
    auto peak = resample_into(*audio, folding, ratio, converted->scale, converted->values);
    if (peak && *peak > converted->scale) {
      converted->scale = *peak * (1.0f + 1.0f / 8192);  // the peak itself below 32767
      converted->values.clear();
      peak = resample_into(*audio, folding, ratio, converted->scale, converted->values);
    }
    if (!peak) return std::unexpected(std::move(peak.error()));
    return converted;
  } catch (const std::bad_alloc&) {
    return std::unexpected(ResamplerError(ResamplerError::Converter{"Cannot allocate memory"}));
  }
}

}  // namespace tolva::audio
