#include "mix/channel_layout.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <numbers>

namespace tolva::audio {
namespace {

using enum Speaker;

// -3 dB, the level at which ITU-R BS.775 folds a channel into a neighbouring pair.
constexpr float kMinus3Db = std::numbers::sqrt2_v<float> / 2.0f;

constexpr std::array<std::initializer_list<Speaker>, 9> kStandardOrders = {{
    {},
    {Mono},
    {FrontLeft, FrontRight},
    {FrontLeft, FrontRight, FrontCenter},
    {FrontLeft, FrontRight, BackLeft, BackRight},
    {FrontLeft, FrontRight, FrontCenter, BackLeft, BackRight},
    {FrontLeft, FrontRight, FrontCenter, LowFrequency, BackLeft, BackRight},
    {FrontLeft, FrontRight, FrontCenter, LowFrequency, BackCenter, SideLeft, SideRight},
    {FrontLeft, FrontRight, FrontCenter, LowFrequency, BackLeft, BackRight, SideLeft, SideRight},
}};

struct Fold {
  Speaker to;
  float coefficient;
};

// Where a speaker the output lacks is heard instead: alternatives in order of preference. The
// first whose speakers the output all has is taken; failing that the last one, whose speakers
// fold further in turn. After ITU-R BS.775-3, Table 2 (3/2 -> 2/0: L' = L + 0.7071 C +
// 0.7071 LS; 3/1 -> 2/0: L' = L + 0.7071 C + 0.5 S; 3/2 -> 2/2: surrounds one to one). Beyond
// the standard, for layouts it does not cover: side and back surrounds stand in for one another
// at full level (the usual 7.1 -> 5.1 fold), front-of-centre channels join their front side, and
// height channels fold onto the speaker below them at -3 dB. LowFrequency has no entry: it is
// never folded into the main channels.
struct FoldRule {
  Speaker from;
  std::initializer_list<std::initializer_list<Fold>> alternatives;
};

const FoldRule kBs775FoldDown[] = {
    {FrontCenter, {{{FrontLeft, kMinus3Db}, {FrontRight, kMinus3Db}}}},
    {BackLeft, {{{SideLeft, 1.0f}}, {{FrontLeft, kMinus3Db}}}},
    {BackRight, {{{SideRight, 1.0f}}, {{FrontRight, kMinus3Db}}}},
    {SideLeft, {{{BackLeft, 1.0f}}, {{FrontLeft, kMinus3Db}}}},
    {SideRight, {{{BackRight, 1.0f}}, {{FrontRight, kMinus3Db}}}},
    {BackCenter,
     {{{BackLeft, kMinus3Db}, {BackRight, kMinus3Db}},
      {{SideLeft, kMinus3Db}, {SideRight, kMinus3Db}},
      {{FrontLeft, 0.5f}, {FrontRight, 0.5f}}}},
    {FrontLeftOfCenter, {{{FrontLeft, 1.0f}}}},
    {FrontRightOfCenter, {{{FrontRight, 1.0f}}}},
    {TopCenter, {{{FrontCenter, kMinus3Db}}}},
    {TopFrontLeft, {{{FrontLeft, kMinus3Db}}}},
    {TopFrontCenter, {{{FrontCenter, kMinus3Db}}}},
    {TopFrontRight, {{{FrontRight, kMinus3Db}}}},
    {TopBackLeft, {{{BackLeft, kMinus3Db}}}},
    {TopBackCenter, {{{BackCenter, kMinus3Db}}}},
    {TopBackRight, {{{BackRight, kMinus3Db}}}},
};

const FoldRule* fold_rule(Speaker speaker) {
  for (const auto& rule : kBs775FoldDown) {
    if (rule.from == speaker) return &rule;
  }
  return nullptr;
}

// A dense output-by-source table while the matrix is built.
class Dense {
 public:
  Dense(const ChannelLayout& to, std::size_t inputs)
      : to_(to), inputs_(inputs), values_(to.size() * inputs, 0.0f) {}

  float& at(std::size_t to, std::size_t from) { return values_[to * inputs_ + from]; }

  [[nodiscard]] bool has(Speaker speaker) const {
    return std::find(to_.begin(), to_.end(), speaker) != to_.end();
  }

  // Source channel `from`, heard at `speaker` with `coefficient`: on that speaker when the output
  // has it, else where the fold rules send it, else nowhere. Every rule ends in front speakers
  // or speakers that fold into them, so this ends.
  void route(std::size_t from, Speaker speaker, float coefficient) {
    if (const auto found = std::find(to_.begin(), to_.end(), speaker); found != to_.end()) {
      at(static_cast<std::size_t>(found - to_.begin()), from) += coefficient;
      return;
    }
    const FoldRule* rule = fold_rule(speaker);
    if (!rule) return;
    const std::initializer_list<Fold>* chosen = nullptr;
    for (const auto& alternative : rule->alternatives) {
      chosen = &alternative;
      if (std::all_of(alternative.begin(), alternative.end(),
                      [&](const Fold& fold) { return has(fold.to); })) {
        break;
      }
    }
    for (const Fold& fold : *chosen) route(from, fold.to, coefficient * fold.coefficient);
  }

 private:
  const ChannelLayout& to_;
  std::size_t inputs_;
  std::vector<float> values_;
};

// The dense table from `from` onto `to`, before any gain.
std::vector<float> dense_matrix(const ChannelLayout& from, const ChannelLayout& to) {
  Dense dense(to, from.size());
  if (from == to) {
    for (std::size_t c = 0; c < from.size(); ++c) dense.at(c, c) = 1.0f;
  } else if (to.size() == 1 && to[0] == Mono) {
    if (from.size() == 1) {
      dense.at(0, 0) = 1.0f;
    } else {
      // The mean of the stereo fold: the output says nothing more of where it stands.
      const ChannelLayout stereo{FrontLeft, FrontRight};
      const auto folded = dense_matrix(from, stereo);
      for (std::size_t c = 0; c < from.size(); ++c) {
        dense.at(0, c) = 0.5f * folded[c] + 0.5f * folded[from.size() + c];
      }
    }
  } else {
    for (std::size_t c = 0; c < from.size(); ++c) {
      if (from[c] != Mono) {
        dense.route(c, from[c], 1.0f);
      } else if (dense.has(FrontCenter)) {
        dense.route(c, FrontCenter, 1.0f);
      } else {
        dense.route(c, FrontLeft, 1.0f);
        dense.route(c, FrontRight, 1.0f);
      }
    }
  }
  std::vector<float> values(to.size() * from.size());
  for (std::size_t row = 0; row < to.size(); ++row) {
    for (std::size_t c = 0; c < from.size(); ++c) values[row * from.size() + c] = dense.at(row, c);
  }
  return values;
}

}  // namespace

ChannelLayout standard_layout(std::size_t channels) {
  ChannelLayout layout(kStandardOrders[std::min(channels, kStandardOrders.size() - 1)]);
  layout.resize(channels, Unknown);
  return layout;
}

ChannelLayout usable_layout(std::span<const Speaker> stated, std::size_t channels) {
  if (channels == 1) return {Mono};
  bool usable = stated.size() == channels;
  for (std::size_t c = 0; usable && c < stated.size(); ++c) {
    usable = stated[c] != Unknown && stated[c] != Mono &&
             std::find(stated.begin(), stated.begin() + static_cast<std::ptrdiff_t>(c),
                       stated[c]) == stated.begin() + static_cast<std::ptrdiff_t>(c);
  }
  if (!usable) return standard_layout(channels);
  return ChannelLayout(stated.begin(), stated.end());
}

ChannelMatrix ChannelMatrix::between(const ChannelLayout& from, const ChannelLayout& to,
                                     float gain) {
  const std::vector<float> dense = dense_matrix(from, to);
  ChannelMatrix matrix;
  matrix.inputs_ = from.size();
  matrix.row_start_.push_back(0);
  for (std::size_t row = 0; row < to.size(); ++row) {
    for (std::size_t c = 0; c < from.size(); ++c) {
      const float value = dense[row * from.size() + c];
      if (value != 0.0f) {
        matrix.terms_.push_back({static_cast<std::uint16_t>(c), value * gain});
      }
    }
    matrix.row_start_.push_back(static_cast<std::uint32_t>(matrix.terms_.size()));
  }
  return matrix;
}

float ChannelMatrix::coefficient(std::size_t to, std::size_t from) const {
  if (to >= outputs()) return 0.0f;
  for (std::uint32_t term = row_start_[to]; term < row_start_[to + 1]; ++term) {
    if (terms_[term].from == from) return terms_[term].coefficient;
  }
  return 0.0f;
}

}  // namespace tolva::audio
