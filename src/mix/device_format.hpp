#pragma once
// What an output stream plays: its rate and its number of channels, in the order
// device_layout() gives them.

#include <compare>
#include <cstddef>
#include <cstdint>

namespace tolva::audio {

// The most channels a decoded sound may have: as many as libsndfile decodes.
inline constexpr std::size_t kMaxChannels = 1024;
// The most channels an output has (SDL opens up to 7.1); a sound is prepared with no more.
inline constexpr std::size_t kMaxDeviceChannels = 8;

struct DeviceFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;

  friend bool operator==(const DeviceFormat&, const DeviceFormat&) = default;
};

}  // namespace tolva::audio
