#pragma once
// SDL's `disk` audio driver as a test output: whatever the mixer produces is written to a file
// in the device's raw format, which the test opens as 32-bit floats. The device format is fixed
// through SDL's environment variables, so a test knows exactly what to expect.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

#include "process.hpp"
#include "temp_dir.hpp"

namespace tolva::testing {

class DiskAudio {
 public:
  // Sets SDL_AUDIODRIVER=disk, SDL_DISKAUDIOFILE and the device's rate and channel count for
  // every output opened afterwards in this process.
  DiskAudio(int rate, int channels);

  [[nodiscard]] const std::filesystem::path& file() const { return file_; }
  [[nodiscard]] int channels() const { return channels_; }
  // Every value written so far, interleaved.
  [[nodiscard]] std::vector<float> values() const;
  [[nodiscard]] std::size_t frames() const;
  // Frames written from the first sound on: 0 while everything written is silent.
  [[nodiscard]] std::size_t frames_from_first_sound() const;

 private:
  TempDir dir_;
  std::filesystem::path file_;
  int channels_;
};

// Index of the first value whose magnitude exceeds `threshold`, or values.size().
[[nodiscard]] std::size_t first_sound(const std::vector<float>& values, float threshold = 0.0f);

}  // namespace tolva::testing
