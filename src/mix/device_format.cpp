#include "mix/device_format.hpp"

#include <algorithm>

namespace tolva::audio {

DeviceFormat DeviceFormat::of(std::uint32_t sample_rate, std::span<const Speaker> positions) {
  DeviceFormat format{.sample_rate = sample_rate,
                      .channels = static_cast<std::uint16_t>(positions.size())};
  std::copy_n(positions.begin(), std::min(positions.size(), format.positions.size()),
              format.positions.begin());
  return format;
}

ChannelLayout DeviceFormat::layout() const {
  const std::size_t known = std::min<std::size_t>(channels, positions.size());
  ChannelLayout layout(positions.begin(), positions.begin() + static_cast<std::ptrdiff_t>(known));
  layout.resize(channels, Speaker::Unknown);
  return layout;
}

}  // namespace tolva::audio
