#include "tone_listener.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tolva::testing {

std::vector<Heard> listen(const std::vector<std::int16_t>& values) {
  constexpr std::size_t kWindow = kCaptureRate / 50;
  std::vector<Heard> heard;
  const std::size_t frames = values.size() / kCaptureChannels;
  for (std::size_t start = 0; start + kWindow <= frames; start += kWindow) {
    double energy[2] = {0, 0};  // of each half of the window
    int crossings = 0;
    for (std::size_t i = start; i < start + kWindow; ++i) {
      const double v = values[i * kCaptureChannels];
      energy[(i - start) * 2 / kWindow] += v * v;
      if (i > start && (values[(i - 1) * kCaptureChannels] < 0) != (v < 0)) ++crossings;
    }
    const double rms = std::sqrt((energy[0] + energy[1]) / kWindow);
    const double frequency = crossings * 50.0 / 2.0;
    // A window in which a sound starts or stops is neither tone: half of it is silent, which
    // halves its crossings too.
    const bool steady = std::min(energy[0], energy[1]) > 0.25 * std::max(energy[0], energy[1]);
    if (rms < 200)
      heard.push_back(Heard::Silence);
    else if (!steady)
      heard.push_back(Heard::Other);
    else if (std::abs(frequency - 440) < 60)
      heard.push_back(Heard::Low);
    else if (std::abs(frequency - 880) < 90)
      heard.push_back(Heard::High);
    else
      heard.push_back(Heard::Other);
  }
  return heard;
}

std::string describe(const std::vector<Heard>& heard) {
  std::string text;
  for (const Heard h : heard) text += "_LHo"[static_cast<int>(h)];
  return text;
}

}  // namespace tolva::testing
