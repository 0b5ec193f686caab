// What loudness matching costs at load: load_samples over the same generated corpus (a few
// hundred files in all four formats, quiet and loud, a few minutes of audio) without a loudness
// target and with one that raises most of them (so their true peak is measured too), in turns,
// in the same run.
//
// Prints the median loading time of each and the ratio with / without; the aim is at most 1.20.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sample_files.hpp"
#include "sound_bank/sample_table.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Corpus {
  std::filesystem::path dir;
  std::vector<tolva::BankConfig> banks;  // one bank with every file
};

Corpus make_corpus() {
  Corpus made;
  std::string pattern = (std::filesystem::temp_directory_path() / "tolva-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  made.dir = pattern;
  const auto files = tolva::testing::write_tone_set(made.dir, 320);
  if (!files) std::abort();
  tolva::BankConfig bank;
  bank.title = "corpus";
  for (const auto& path : *files) bank.samples.push_back({path.filename(), path});
  made.banks.push_back(std::move(bank));
  return made;
}

double load_seconds(const Corpus& corpus, std::optional<double> loudness) {
  const auto start = Clock::now();
  auto table = tolva::load_samples(corpus.banks, loudness);
  const auto end = Clock::now();
  if (!table) std::abort();
  return std::chrono::duration<double>(end - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  const Corpus corpus = make_corpus();
  (void)load_seconds(corpus, std::nullopt);  // warm the decoders and the page cache
  std::vector<double> without, with;
  for (int round = 0; round < 5; ++round) {
    without.push_back(load_seconds(corpus, std::nullopt));
    with.push_back(load_seconds(corpus, -16.0));
  }
  const double plain = median(without), matched = median(with);
  std::printf("loading %zu files without loudness matching: %.1f ms (median of 5)\n",
              corpus.banks[0].samples.size(), plain * 1000.0);
  std::printf("loading the same files with loudness matching: %.1f ms (median of 5)\n",
              matched * 1000.0);
  std::printf("load time ratio (with / without loudness matching): %.2f (aim: at most 1.20)\n",
              matched / plain);
  std::error_code ignored;
  std::filesystem::remove_all(corpus.dir, ignored);
  return 0;
}
