/*
 * Turns a format's fixed position array into a layout of its channel count.
 */
#include "mix/device_format.hpp"

#include <algorithm>

namespace tolva::audio {

ChannelLayout DeviceFormat::layout() const {
  // Keeps the copy within the array: of 10 channels, 8 are copied and 2 become Unknown.
  const std::size_t known = std::min<std::size_t>(channels, positions.size());
  ChannelLayout layout(positions.begin(), positions.begin() + static_cast<std::ptrdiff_t>(known));
  layout.resize(channels, Speaker::Unknown);
  return layout;
}

}  // namespace tolva::audio
