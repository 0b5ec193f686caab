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

// The stretches of the recording's left channel that sound, as [first, last) frame pairs.
std::vector<std::pair<std::size_t, std::size_t>> sounding_stretches(
    const std::vector<std::int16_t>& values) {
  constexpr std::size_t kWindow = kCaptureRate / 50;  // 20 ms
  std::vector<std::pair<std::size_t, std::size_t>> stretches;
  const std::size_t frames = values.size() / kCaptureChannels;
  bool in_sound = false;
  for (std::size_t start = 0; start + kWindow <= frames; start += kWindow) {
    int peak = 0;
    for (std::size_t f = start; f < start + kWindow; ++f) {
      peak = std::max(peak, std::abs(static_cast<int>(values[f * kCaptureChannels])));
    }
    const bool sound = peak > 200;
    if (sound && !in_sound) stretches.push_back({start, start + kWindow});
    if (sound) stretches.back().second = start + kWindow;
    in_sound = sound;
  }
  return stretches;
}

// The RMS of the middle half of a stretch, away from its edges.
double rms_of(const std::vector<std::int16_t>& values, std::pair<std::size_t, std::size_t> at) {
  const std::size_t length = at.second - at.first;
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t f = at.first + length / 4; f < at.second - length / 4; ++f, ++n) {
    const double v = values[f * kCaptureChannels];
    sum += v * v;
  }
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

}  // namespace tolva::testing
