/*
 * Turns away audio the resampler could not convert, by two separate tests: check_playable holds a
 * sample against fixed bounds and returns the first one broken, with the values its display()
 * prints, while rate_ratio_convertible judges one actual pair of rates.
 */
#include "mix/playback_limits.hpp"

#include <fmt/format.h>

namespace tolva::audio {

std::string UnplayableError::SampleRateTooLow::display() const {
  return fmt::format("the sample rate of {} Hz is below {} Hz, the lowest the output converts",
                     sample_rate, lowest);
}

std::string UnplayableError::SampleRateTooHigh::display() const {
  return fmt::format("the sample rate of {} Hz is above {} Hz, the highest the output converts",
                     sample_rate, highest);
}

std::string UnplayableError::TooManyChannels::display() const {
  return fmt::format("{} channels are more than {}, the most the output converts", channels, most);
}

std::expected<void, UnplayableError> check_playable(std::uint32_t sample_rate,
                                                    std::uint32_t channels) {
  using E = UnplayableError;
  // The bounds themselves pass: 750 Hz is accepted, 749 Hz refused.
  if (sample_rate < kLowestSampleRate) {
    return std::unexpected(E(E::SampleRateTooLow{sample_rate, kLowestSampleRate}));
  }
  if (sample_rate > kHighestSampleRate) {
    return std::unexpected(E(E::SampleRateTooHigh{sample_rate, kHighestSampleRate}));
  }
  if (channels > kMaxResampledChannels) {
    return std::unexpected(E(E::TooManyChannels{channels, kMaxResampledChannels}));
  }
  return {};
}

bool rate_ratio_convertible(std::uint32_t source_rate, std::uint32_t device_rate) {
  if (source_rate == 0 || device_rate == 0) return false;
  // Divided as integers, 8000 / 2048000 would be 0 and refused; as a double it is exactly 1/256,
  // which the inclusive lower bound accepts.
  const double ratio = static_cast<double>(device_rate) / source_rate;
  return ratio <= kMaxRateRatio && ratio >= 1.0 / kMaxRateRatio;
}

}  // namespace tolva::audio
