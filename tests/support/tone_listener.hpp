#pragma once
// Listening to a recording from the sound server (PulseCapture) for the test tones: 440 Hz is
// low, 880 Hz high. The recording is kCaptureRate frames a second of kCaptureChannels values.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tolva::testing {

constexpr int kCaptureRate = 48000;
constexpr int kCaptureChannels = 2;

// What one short stretch of the recording sounds like.
enum class Heard { Silence, Low, High, Other };

// Classifies 20 ms windows of the left channel by loudness and zero-crossing rate.
[[nodiscard]] std::vector<Heard> listen(const std::vector<std::int16_t>& values);

// One letter a window, for failure messages: _ silence, L low, H high, o other.
[[nodiscard]] std::string describe(const std::vector<Heard>& heard);

// The stretches of the recording's left channel that sound (a 20 ms window peaking above 200),
// as [first, last) frame pairs.
[[nodiscard]] std::vector<std::pair<std::size_t, std::size_t>> sounding_stretches(
    const std::vector<std::int16_t>& values);

// The RMS of the middle half of a stretch, away from its edges.
[[nodiscard]] double rms_of(const std::vector<std::int16_t>& values,
                            std::pair<std::size_t, std::size_t> at);

}  // namespace tolva::testing
