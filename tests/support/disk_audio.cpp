/*
 * Points SDL's disk driver at a file in a temporary directory through the process environment, and
 * reads that file anew on each query, so the answers follow what has been written so far.
 */
#include "disk_audio.hpp"

#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <string>
#include <thread>

namespace tolva::testing {

DiskAudio::DiskAudio(int rate, int channels)
    : file_(dir_.path() / "output.raw"), channels_(channels) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
  setenv("SDL_AUDIO_FREQUENCY", std::to_string(rate).c_str(), 1);
  setenv("SDL_AUDIO_CHANNELS", std::to_string(channels).c_str(), 1);
}

std::vector<float> DiskAudio::values() const {
  std::ifstream in(file_, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The division drops a value that is only partly written: 10 bytes give 2 floats.
  std::vector<float> values(bytes.size() / sizeof(float));
  std::copy_n(bytes.data(), values.size() * sizeof(float), reinterpret_cast<char*>(values.data()));
  return values;
}

std::size_t DiskAudio::frames() const {
  std::error_code error;
  const auto size = std::filesystem::file_size(file_, error);
  // A file that does not exist yet counts as 0 frames.
  return error ? 0 : size / sizeof(float) / static_cast<std::size_t>(channels_);
}

std::size_t DiskAudio::frames_from_first_sound() const {
  const auto written = values();
  const auto channels = static_cast<std::size_t>(channels_);
  // Rounds down to the start of the frame: with 2 channels, 10 values and the first sound at index
  // 5, this is 5 - 2 = 3 frames.
  return written.size() / channels - first_sound(written) / channels;
}

std::size_t first_sound(const std::vector<float>& values, float threshold) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (std::fabs(values[i]) > threshold) return i;
  }
  return values.size();
}

}  // namespace tolva::testing
