#include "mix/playback_limits.hpp"

#include <fmt/format.h>

#include "base/debug_form.hpp"

namespace tolva::audio {

std::string UnplayableError::SampleRateTooLow::display() const {
  return fmt::format("the sample rate of {} Hz is below {} Hz, the lowest the output converts",
                     sample_rate, lowest);
}

std::string UnplayableError::SampleRateTooLow::debug() const {
  return debug_form::Record("SampleRateTooLow")
      .field("sample_rate", std::to_string(sample_rate))
      .field("lowest", std::to_string(lowest))
      .finish();
}

std::string UnplayableError::SampleRateTooHigh::display() const {
  return fmt::format("the sample rate of {} Hz is above {} Hz, the highest the output converts",
                     sample_rate, highest);
}

std::string UnplayableError::SampleRateTooHigh::debug() const {
  return debug_form::Record("SampleRateTooHigh")
      .field("sample_rate", std::to_string(sample_rate))
      .field("highest", std::to_string(highest))
      .finish();
}

std::string UnplayableError::TooManyChannels::display() const {
  return fmt::format("{} channels are more than {}, the most the output converts", channels, most);
}

std::string UnplayableError::TooManyChannels::debug() const {
  return debug_form::Record("TooManyChannels")
      .field("channels", std::to_string(channels))
      .field("most", std::to_string(most))
      .finish();
}

std::expected<void, UnplayableError> check_playable(std::uint32_t sample_rate,
                                                    std::uint32_t channels) {
  using E = UnplayableError;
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
  const double ratio = static_cast<double>(device_rate) / source_rate;
  return ratio <= kMaxRateRatio && ratio >= 1.0 / kMaxRateRatio;
}

}  // namespace tolva::audio
