#pragma once
// What an output stream plays: its rate, its number of channels and where each of them sounds,
// as the output's device reports it. The mix builds its channel matrices onto these positions
// and knows no library's channel order.

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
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

// Made only from the positions, so that no format has channels without them: a channel of
// unknown position would take no sound.
struct DeviceFormat {
  // No output: no rate, no channels.
  DeviceFormat() = default;
  // An output at `sample_rate` whose channels sound at `speakers`, one each.
  constexpr DeviceFormat(std::uint32_t rate, std::span<const Speaker> speakers)
      : sample_rate(rate), channels(static_cast<std::uint16_t>(speakers.size())) {
    std::copy_n(speakers.begin(), std::min(speakers.size(), positions.size()), positions.begin());
  }
  constexpr DeviceFormat(std::uint32_t rate, std::initializer_list<Speaker> speakers)
      : DeviceFormat(rate, std::span<const Speaker>(speakers.begin(), speakers.size())) {}

  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  DevicePositions positions{};

  // The output's channels as a layout: one position per channel, Unknown past
  // kMaxDeviceChannels.
  [[nodiscard]] ChannelLayout layout() const;

  friend bool operator==(const DeviceFormat&, const DeviceFormat&) = default;
};

}  // namespace tolva::audio
