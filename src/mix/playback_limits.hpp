#pragma once
// What the output path can play: the resampler converts between rates at most 256 times apart
// (libsamplerate's bound) and for at most 128 channels. The device's rate is known only once the
// output opens, after the samples have loaded, and may change when the stream opens again; so
// a sample is held against every device rate from 8 kHz to 192 kHz, and one that some such
// device could not play is refused at load, with a named error, instead of playing silence.
//
//   SampleRateTooLow:  "the sample rate of {rate} Hz is below {lowest} Hz, the lowest the output
//                       converts"    SampleRateTooLow { sample_rate: 100, lowest: 750 }
//   SampleRateTooHigh: "the sample rate of {rate} Hz is above {highest} Hz, the highest the
//                       output converts"
//   TooManyChannels:   "{channels} channels are more than {most}, the most the output converts"

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "base/error_enum.hpp"

namespace tolva::audio {

inline constexpr double kMaxRateRatio = 256.0;  // either way
inline constexpr std::uint32_t kLowestDeviceRate = 8000;
inline constexpr std::uint32_t kHighestDeviceRate = 192000;
inline constexpr std::uint32_t kLowestSampleRate = 750;         // 192 000 / 256
inline constexpr std::uint32_t kHighestSampleRate = 2'048'000;  // 8 000 × 256
inline constexpr std::uint16_t kMaxResampledChannels = 128;
static_assert(kLowestSampleRate * kMaxRateRatio == kHighestDeviceRate);
static_assert(kLowestDeviceRate * kMaxRateRatio == kHighestSampleRate);

class UnplayableError final : public ErrorEnum<UnplayableError> {
 public:
  struct SampleRateTooLow {
    std::uint32_t sample_rate;
    std::uint32_t lowest;
    static constexpr auto shape = debug_form::record("SampleRateTooLow", "sample_rate", "lowest");
    std::string display() const;
  };
  struct SampleRateTooHigh {
    std::uint32_t sample_rate;
    std::uint32_t highest;
    static constexpr auto shape = debug_form::record("SampleRateTooHigh", "sample_rate", "highest");
    std::string display() const;
  };
  struct TooManyChannels {
    std::uint32_t channels;
    std::uint32_t most;
    static constexpr auto shape = debug_form::record("TooManyChannels", "channels", "most");
    std::string display() const;
  };
  using Variant = std::variant<SampleRateTooLow, SampleRateTooHigh, TooManyChannels>;

  UnplayableError(Variant variant) : variant_(variant) {}  // NOLINT: implicit on purpose

 private:
  friend ErrorEnum;
  Variant variant_;
};

// Whether audio of this rate and channel count plays on every device rate in the range above.
[[nodiscard]] std::expected<void, UnplayableError> check_playable(std::uint32_t sample_rate,
                                                                  std::uint32_t channels);

// Whether the resampler converts from `source_rate` to `device_rate`.
[[nodiscard]] bool rate_ratio_convertible(std::uint32_t source_rate, std::uint32_t device_rate);

}  // namespace tolva::audio
