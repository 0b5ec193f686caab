// Shaping the set live: a save of the configuration file against a start of the sampler on the
// same file, with several hundred samples. The real executable under a private X server and
// PulseAudio, as the system tests run it.
//
// - start: from the spawn of the sampler until a key typed into its window has played the last
//   bank (every sample loaded);
// - reload: from the rename of the saved file (one bank added, with a new sample) until the new
//   bank's key, typed into the window, has played it: the sampler has read the file, decoded the
//   one new sample, swapped the set in, and the window's keys are the new ones;
// - memory: the sampler's proportional set size after ten such reloads, against a fresh start
//   on the last file (no sample held twice: the ratio stays near 1).
//
// Prints each figure and the ratios reload / start and memory after reloads / fresh start.

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "config_text.hpp"
#include "sample_files.hpp"
#include "sampler_session.hpp"

namespace {

using namespace tolva::testing;
using Clock = std::chrono::steady_clock;
constexpr int kSamples = 320;
constexpr int kReloads = 10;

// The keys of the banks: letters and digits, the bank beyond them without a key.
std::string key_of(int bank) {
  static const std::string keys = "abcdefghijklmnopqrstuvwxyz0123456789";
  return bank < static_cast<int>(keys.size()) ? std::string(1, keys[bank]) : std::string();
}

// One bank per sample; the bank with the key "z" plays the last sample, `extra` banks more
// play the added tones extra0.wav, extra1.wav, ... on the keys 0, 1, ...
std::string config_of(const std::vector<std::filesystem::path>& files, int extra) {
  std::vector<BankText> banks;
  for (std::size_t i = 0; i < files.size(); ++i) {
    banks.push_back({.title = "Sample " + std::to_string(i),
                     .key = i + 1 == files.size() ? "z" : "",
                     .files = {files[i].filename().string()}});
  }
  for (int i = 0; i < extra; ++i) {
    banks.push_back({.title = "Extra " + std::to_string(i),
                     .key = key_of(26 + i),
                     .files = {"extra" + std::to_string(i) + ".wav"}});
  }
  return config_text(banks);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The process's proportional set size in KiB, from smaps_rollup.
double pss_kib(int pid) {
  std::ifstream rollup(fmt::format("/proc/{}/smaps_rollup", pid));
  std::string word;
  while (rollup >> word) {
    if (word == "Pss:") {
      double kib = 0;
      rollup >> kib;
      return kib;
    }
  }
  return 0;
}

void save(const SamplerSession& session, const std::string& text) {
  const auto temporary = session.dir.path() / ".config.yaml.new";
  std::ofstream(temporary) << text;
  std::filesystem::rename(temporary, session.config);
}

}  // namespace

int main() {
  SamplerSession session;
  if (auto started = session.start_server(); !started) {
    std::fprintf(stderr, "no sound server: %s\n", started.error().c_str());
    return 1;
  }
  auto files = write_tone_set(session.dir.path(), kSamples);
  if (!files) return 1;
  for (int i = 0; i <= kReloads; ++i) {
    if (!write_tone(session.dir.path() / fmt::format("extra{}.wav", i), SampleFormat::Wav, 660, 0.3,
                    48000, 2)) {
      return 1;
    }
  }
  session.write_config(config_of(*files, 0));

  // A start on the file.
  const std::string last_played = "Playing from bank Sample " + std::to_string(kSamples - 1);
  auto start_time = Clock::now();
  auto sampler = session.start(session.options());
  if (!session.window) return 1;
  session.x.type(*session.window, "z");
  if (!sampler->wait_for_out(last_played, std::chrono::seconds(120))) return 1;
  const double start_ms = ms_since(start_time);

  // Ten saves, each adding one bank with a new sample.
  double first_reload_ms = 0;
  for (int i = 1; i <= kReloads; ++i) {
    const auto saved = Clock::now();
    save(session, config_of(*files, i));
    const std::string reloaded =
        fmt::format("Reloaded {}: {} banks, 1 samples loaded, {} reused", session.config.string(),
                    kSamples + i, kSamples + i - 1);
    if (!sampler->wait_for_out(reloaded, std::chrono::seconds(60))) return 1;
    session.x.type(*session.window, key_of(26 + i - 1));
    if (!sampler->wait_for_out("Playing from bank Extra " + std::to_string(i - 1),
                               std::chrono::seconds(60))) {
      return 1;
    }
    if (i == 1) first_reload_ms = ms_since(saved);
  }
  const double reloaded_pss = pss_kib(sampler->pid());
  session.close(*sampler);

  // A fresh start on the last file, played as far.
  auto fresh = session.start(session.options());
  if (!session.window) return 1;
  session.x.type(*session.window, "z");
  if (!fresh->wait_for_out(last_played, std::chrono::seconds(120))) return 1;
  for (int i = 0; i < kReloads; ++i) {
    session.x.type(*session.window, key_of(26 + i));
  }
  (void)fresh->wait_for_out("Playing from bank Extra " + std::to_string(kReloads - 1),
                            std::chrono::seconds(60));
  const double fresh_pss = pss_kib(fresh->pid());
  session.close(*fresh);

  std::printf("samples: %d\n", kSamples);
  std::printf("start until the last bank plays: %.0f ms\n", start_ms);
  std::printf("save until the added bank plays: %.0f ms\n", first_reload_ms);
  std::printf("ratio reload / start: %.3f\n", first_reload_ms / start_ms);
  std::printf("PSS after %d reloads: %.0f KiB; after a fresh start: %.0f KiB\n", kReloads,
              reloaded_pss, fresh_pss);
  std::printf("ratio memory after reloads / fresh start: %.3f\n", reloaded_pss / fresh_pss);
  return 0;
}
