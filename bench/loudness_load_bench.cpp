// What loudness matching costs at start: loading a real library (every drum kit of the
// hydrogen-drumkits package, else generated drum-kit-like samples of real length) without a
// loudness target and with `loudness: -16`, with the loudness cache cold (a new cache file each
// time: every sample measured) and warm (the file the run before wrote: nothing measured).
// Loading is the part of the start that matching changes: the sound worker loads before it
// opens the output, so the first key sounds only once loading is done.
//
// Prints the median loading time of each of three rounds and the ratios with / without; the aim
// is at most 1.20.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "drum_kits.hpp"
#include "sample_files.hpp"
#include "sound_bank/sample_table.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kTarget = -16.0;
constexpr int kRounds = 3;
constexpr int kGeneratedFiles = 300;

struct Corpus {
  std::string name;
  std::vector<tolva::BankConfig> banks;  // one bank with every file
};

std::filesystem::path temporary_directory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tolva-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

Corpus generated_corpus(const std::filesystem::path& dir) {
  const auto files = tolva::testing::write_struck_set(dir, kGeneratedFiles);
  if (!files) {
    std::fprintf(stderr, "writing the samples failed: %s\n", files.error().c_str());
    std::abort();
  }
  tolva::BankConfig bank;
  bank.title = "generated";
  for (const auto& path : *files) bank.samples.push_back({path.filename(), path});
  return {"generated drum-kit-like samples", {std::move(bank)}};
}

double load_seconds(const Corpus& corpus, std::optional<double> loudness,
                    const std::optional<std::filesystem::path>& cache_file) {
  const auto start = Clock::now();
  auto table = tolva::load_samples(corpus.banks, loudness, {}, {cache_file, {}});
  const auto end = Clock::now();
  if (!table) {
    std::fprintf(stderr, "loading failed: %s\n", table.error().display().c_str());
    std::abort();
  }
  return std::chrono::duration<double>(end - start).count();
}

double audio_minutes(const Corpus& corpus) {
  auto table = tolva::load_samples(corpus.banks, std::nullopt, {}, {std::nullopt, {}});
  if (!table) std::abort();
  double seconds = 0;
  for (const auto& key : table->keys()) {
    const auto& audio = *table->find(key)->audio;
    seconds += static_cast<double>(audio.frames()) / audio.sample_rate;
  }
  return seconds / 60.0;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

}  // namespace

int main() {
  const auto dir = temporary_directory();
  Corpus corpus;
  if (auto drum_kits = tolva::bench::drum_kit_banks()) {
    corpus = {"the hydrogen-drumkits package", std::move(*drum_kits)};
  } else {
    std::printf("%s is missing (%s): generated samples of real length instead\n",
                tolva::bench::kDrumKits, tolva::bench::kInstallDrumKits);
    corpus = generated_corpus(dir / "samples");
  }
  std::printf("%s: %zu files, %.1f minutes of audio, %u cores\n", corpus.name.c_str(),
              corpus.banks[0].samples.size(), audio_minutes(corpus),
              std::thread::hardware_concurrency());

  const auto cold_cache = dir / "cold" / "loudness";
  const auto warm_cache = dir / "warm" / "loudness";
  (void)load_seconds(corpus, kTarget, warm_cache);  // fills the warm cache, warms the page cache
  std::vector<double> without, cold, warm;
  for (int round = 0; round < kRounds; ++round) {
    without.push_back(load_seconds(corpus, std::nullopt, std::nullopt));
    std::error_code ignored;
    std::filesystem::remove(cold_cache, ignored);
    cold.push_back(load_seconds(corpus, kTarget, cold_cache));
    warm.push_back(load_seconds(corpus, kTarget, warm_cache));
  }
  const double plain = median(without), measured = median(cold), cached = median(warm);
  std::printf("loading without loudness: %.0f ms (median of %d)\n", plain * 1000.0, kRounds);
  std::printf("loading with loudness %.0f, cold cache (every sample measured): %.0f ms\n", kTarget,
              measured * 1000.0);
  std::printf("loading with loudness %.0f, warm cache (nothing measured): %.0f ms\n", kTarget,
              cached * 1000.0);
  std::printf("ratio with / without loudness, cold cache: %.2f (aim: at most 1.20)\n",
              measured / plain);
  std::printf("ratio with / without loudness, warm cache: %.2f (aim: at most 1.20)\n",
              cached / plain);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
