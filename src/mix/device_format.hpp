#pragma once
// What an output stream plays: its rate, its number of channels and where each of them sounds,
// as the output's device reports it. The mix builds its channel matrices onto these positions
// and knows no library's channel order.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>

#include "mix/channel_layout.hpp"

namespace tolva::audio {

// The most channels a decoded sound may have: as many as libsndfile decodes.
inline constexpr std::size_t kMaxChannels = 1024;
// The most channels an output has (SDL opens up to 7.1); a sound is prepared with no more.
inline constexpr std::size_t kMaxDeviceChannels = 8;

// Where each of an output's channels sounds, in the output's order: the first `channels`
// entries; Unknown beyond.
using DevicePositions = std::array<Speaker, kMaxDeviceChannels>;

struct DeviceFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  DevicePositions positions{};

  // The format of an output at `sample_rate` whose channels sound at `positions`, one each.
  [[nodiscard]] static DeviceFormat of(std::uint32_t sample_rate,
                                       std::span<const Speaker> positions);
  // The output's channels as a layout: one position per channel, Unknown past
  // kMaxDeviceChannels.
  [[nodiscard]] ChannelLayout layout() const;

  friend bool operator==(const DeviceFormat&, const DeviceFormat&) = default;
};

}  // namespace tolva::audio
