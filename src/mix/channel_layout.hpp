#pragma once
// Where each channel of a sound belongs, and the matrix that carries a sample's channels onto the
// output's.
//
// A sample's layout is the one its file states, when that statement is usable, else the common
// order for its channel count (WAVE_FORMAT_EXTENSIBLE's default masks). The output's layout is
// the one its device reports (DeviceFormat's positions). The matrix follows ITU-R BS.775 (see
// kBs775FoldDown in the .cpp): channels the output has are matched one to one; centre and
// surrounds fold into front left and right at -3 dB; the LFE is never fed from the main
// channels and is dropped only where the output has none. A mono output takes the mean of the
// stereo fold, which keeps stereo -> mono at today's (L + R) / 2. A one-channel sample is heard
// from the centre speaker where there is one, else from front left and right at full level.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tolva::audio {

enum class Speaker : std::uint8_t {
  Unknown,  // a position this system does not place (ambisonics, invalid entries)
  Mono,     // the one channel of a one-channel sound or output
  FrontLeft,
  FrontRight,
  FrontCenter,
  LowFrequency,
  BackLeft,
  BackRight,
  FrontLeftOfCenter,
  FrontRightOfCenter,
  BackCenter,
  SideLeft,
  SideRight,
  TopCenter,
  TopFrontLeft,
  TopFrontCenter,
  TopFrontRight,
  TopBackLeft,
  TopBackCenter,
  TopBackRight,
};

using ChannelLayout = std::vector<Speaker>;

// The common order for a sample of `channels` channels: 1 mono, 2 stereo, 3 L R C, 4 quad
// (L R BL BR), 5 L R C BL BR, 6 5.1 (L R C LFE BL BR), 7 6.1 (L R C LFE BC SL SR), 8 7.1
// (L R C LFE BL BR SL SR); channels beyond eight are Unknown.
[[nodiscard]] ChannelLayout standard_layout(std::size_t channels);

// The layout a file states when it can be trusted: one known position per channel, none twice;
// anything else (no statement, a count that differs, unknown or repeated positions) gives the
// standard order. A one-channel sound is always Mono.
[[nodiscard]] ChannelLayout usable_layout(std::span<const Speaker> stated, std::size_t channels);

// Output channel by output channel, the source channels that feed it and how much. Built on the
// owning thread; the audio thread only reads it.
class ChannelMatrix {
 public:
  struct Term {
    std::uint16_t from;  // source channel
    float coefficient;
  };

  // The matrix from `from` onto `to`, every coefficient times `gain`.
  [[nodiscard]] static ChannelMatrix between(const ChannelLayout& from, const ChannelLayout& to,
                                             float gain = 1.0f);

  [[nodiscard]] std::size_t inputs() const { return inputs_; }
  [[nodiscard]] std::size_t outputs() const {
    return row_start_.empty() ? 0 : row_start_.size() - 1;
  }
  // The coefficient from source channel `from` to output channel `to` (0 when none).
  [[nodiscard]] float coefficient(std::size_t to, std::size_t from) const;

  // Adds `count` frames of `in` (inputs() values each) to `out` (outputs() values each). Each
  // output value gets the sum of its terms, added in one step: a lone term of 1 adds the source
  // value exactly, and two of 0.5 add exactly their mean.
  void add(float* out, const float* in, std::size_t count) const {
    const std::size_t rows = outputs();
    for (std::size_t frame = 0; frame < count; ++frame, in += inputs_, out += rows) {
      for (std::size_t row = 0; row < rows; ++row) {
        const std::uint32_t end = row_start_[row + 1];
        std::uint32_t term = row_start_[row];
        if (term == end) continue;
        float sum = terms_[term].coefficient * in[terms_[term].from];
        for (++term; term < end; ++term) sum += terms_[term].coefficient * in[terms_[term].from];
        out[row] += sum;
      }
    }
  }

 private:
  std::size_t inputs_ = 0;
  std::vector<Term> terms_;               // row by row, in source order
  std::vector<std::uint32_t> row_start_;  // outputs() + 1 offsets into terms_
};

}  // namespace tolva::audio
