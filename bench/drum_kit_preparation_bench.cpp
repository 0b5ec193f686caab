// The samples of a real library made ready for the output: every drum kit of Debian's
// hydrogen-drumkits package (some 750 WAV, FLAC and AIFF files, mostly 44.1 kHz) loaded into one
// set, then prepared for a 48 kHz stereo output and for a 44.1 kHz one, as the sound worker does
// once its output is open.
//
// Prints, each as the median of three rounds: the heap the decoded samples take (what the
// sampler held before samples were prepared for the output) and the heap after preparing them
// (ratio after / before), what of it is locked in memory, and the time loading takes against the
// time preparing adds (ratio). The floor is the decoding itself, measured in the same run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "drum_kits.hpp"
#include "heap.hpp"
#include "sound_bank/prepared_samples.hpp"
#include "sound_bank/sample_table.hpp"

namespace {

struct Round {
  double load_ms = 0;
  double prepare_ms = 0;
  std::size_t decoded_bytes = 0;   // heap growth of the loaded table
  std::size_t prepared_bytes = 0;  // heap growth once prepared
  std::size_t locked_bytes = 0;
  std::size_t samples = 0;
};

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

Round measure(const std::vector<tolva::BankConfig>& banks, tolva::audio::DeviceFormat device) {
  Round round;
  const std::size_t empty = tolva::testing::heap_in_use();
  const auto loading = std::chrono::steady_clock::now();
  auto table = tolva::load_samples(banks);
  round.load_ms = ms_since(loading);
  if (!table) {
    std::fprintf(stderr, "loading failed: %s\n", table.error().display().c_str());
    std::exit(1);
  }
  round.decoded_bytes = tolva::testing::heap_in_use() - empty;
  const auto preparing = std::chrono::steady_clock::now();
  const auto report = tolva::prepare_samples(*table, device);
  round.prepare_ms = ms_since(preparing);
  round.prepared_bytes = tolva::testing::heap_in_use() - empty;
  round.locked_bytes = report.locked_bytes;
  round.samples = report.samples;
  return round;
}

template <class Field>
double median(std::vector<Round> rounds, Field field) {
  std::ranges::sort(rounds, {}, field);
  return static_cast<double>(std::invoke(field, rounds[rounds.size() / 2]));
}

double mib(double bytes) {
  return bytes / (1024.0 * 1024.0);
}

}  // namespace

int main() {
  const auto drum_kits = tolva::bench::drum_kit_banks();
  if (!drum_kits) {
    std::printf("drum kits: not measured (install hydrogen-drumkits)\n");
    return 0;
  }
  const auto& banks = *drum_kits;
  const tolva::audio::ChannelLayout stereo{tolva::audio::Speaker::FrontLeft,
                                           tolva::audio::Speaker::FrontRight};
  for (const tolva::audio::DeviceFormat device :
       {tolva::audio::DeviceFormat(48000, stereo), tolva::audio::DeviceFormat(44100, stereo)}) {
    std::vector<Round> rounds;
    for (int i = 0; i < 3; ++i) rounds.push_back(measure(banks, device));
    const double decoded = median(rounds, &Round::decoded_bytes);
    const double prepared = median(rounds, &Round::prepared_bytes);
    const double load = median(rounds, &Round::load_ms);
    const double prepare = median(rounds, &Round::prepare_ms);
    std::printf(
        "drum kits on %u Hz: %zu samples; heap decoded %.1f MiB, prepared %.1f MiB (ratio %.2f), "
        "locked %.1f MiB; loading %.0f ms, preparing %.0f ms more (ratio %.2f)\n",
        device.sample_rate, rounds.front().samples, mib(decoded), mib(prepared), prepared / decoded,
        mib(static_cast<double>(rounds.front().locked_bytes)), load, prepare,
        (load + prepare) / load);
  }
  return 0;
}
