// Soak: three threads send 100 000 play_bank requests in all through the real sound worker on
// SDL's dummy audio driver. Checks that every request is served, in each sender's order, that
// resident memory at the end is within 5 % of what it was after the first thousand, and that
// no voice is leaked (the mixer mixes at most one voice once the last request is served).
//
// The worker's status lines go to a file; the figures go to standard error. Exit status 0 when
// every check holds.

#include <fcntl.h>
#include <malloc.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "audio/mixer.hpp"
#include "sound_thread/sound_request.hpp"
#include "sound_thread/sound_thread.hpp"

namespace {

using namespace std::chrono_literals;

constexpr int kSenders = 3;
constexpr int kBanksPerSender = 4;
constexpr int kRequests = 100'000;
constexpr int kWarmUp = 1'000;

// Resident memory once the allocator has given its free pages back, so that what is measured
// is memory in use, not the allocator's cache after a burst.
long resident_kib() {
  malloc_trim(0);
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

std::size_t count_lines(const std::string& path) {
  std::ifstream in(path);
  std::size_t lines = 0;
  std::string line;
  while (std::getline(in, line)) ++lines;
  return lines;
}

bool wait_for_lines(const std::string& path, std::size_t lines) {
  for (int i = 0; i < 6000; ++i) {
    if (count_lines(path) >= lines) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Sender s plays its banks s*K .. s*K+K-1 in a cycle, so its order can be read off the titles.
void send_share(const tolva::SoundSender& sender, int s, int from, int to) {
  for (int i = from; i < to; ++i) {
    tolva::send_play_bank(sender, static_cast<std::size_t>(s * kBanksPerSender + i % kBanksPerSender));
  }
}

// Sender s sends its requests number `from` up to (not including) `to`; the first senders take
// one more when the total does not divide evenly.
int share_of(int s, int total) { return total / kSenders + (s < total % kSenders ? 1 : 0); }

void send_all(const tolva::SoundThread& sound, int from_total, int to_total) {
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s) {
    const int from = share_of(s, from_total);
    const int to = share_of(s, to_total);
    threads.emplace_back([sender = sound.sender(), s, from, to] { send_share(sender, s, from, to); });
  }
  for (auto& t : threads) t.join();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string sample = argc > 1 ? argv[1] : TOLVA_SOURCE_DIR "/examples/samples/drums/hat.ogg";
  const std::string lines_path = "/tmp/tolva-soak-lines.txt";
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::fflush(stdout);
  const int lines_fd = open(lines_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(lines_fd, STDOUT_FILENO);

  tolva::Config config;
  for (int s = 0; s < kSenders; ++s) {
    for (int k = 0; k < kBanksPerSender; ++k) {
      tolva::BankConfig bank;
      bank.title = fmt::format("s{}k{}", s, k);
      bank.samples.push_back({sample, sample});
      config.banks.push_back(bank);
    }
  }
  const auto started = std::chrono::steady_clock::now();
  auto sound = tolva::SoundThread::start(config);

  send_all(sound, 0, kWarmUp);
  const bool warm = wait_for_lines(lines_path, kWarmUp);
  const long rss_warm = resident_kib();
  send_all(sound, kWarmUp, kRequests);
  const std::size_t total = kRequests;
  const bool served = wait_for_lines(lines_path, total);
  std::size_t mixing = tolva::audio::stats::mixing_voices();
  for (int i = 0; i < 200 && mixing > 1; ++i) {
    std::this_thread::sleep_for(10ms);
    mixing = tolva::audio::stats::mixing_voices();
  }
  const long rss_end = resident_kib();
  const std::size_t allocated = tolva::audio::stats::allocated_voices();
  const auto stopped = std::move(sound).stop();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  // Per-sender order.
  std::ifstream lines(lines_path);
  std::string line;
  std::size_t playing = 0;
  std::vector<int> next(kSenders, 0);
  bool in_order = true;
  while (std::getline(lines, line)) {
    int s = 0, k = 0;
    if (std::sscanf(line.c_str(), "Playing from bank s%dk%d,", &s, &k) != 2) continue;
    ++playing;
    if (k != next[s] % kBanksPerSender) in_order = false;
    ++next[s];
  }
  const double drift = rss_warm ? 100.0 * static_cast<double>(rss_end - rss_warm) / static_cast<double>(rss_warm) : 0;
  const bool ok = warm && served && stopped && playing == total && in_order &&
                  std::abs(drift) <= 5.0 && mixing <= 1;
  fmt::print(stderr,
             "soak: {} requests from {} threads, {} served ({}), per-sender order {}, {:.1f} s\n"
             "      resident memory {} KiB after {} requests, {} KiB at the end: drift {:+.2f} %\n"
             "      voices still mixing after the last request: {} ({} in memory); worker stop: {}\n"
             "soak: {}\n",
             total, kSenders, playing, served ? "all" : "NOT all", in_order ? "kept" : "BROKEN",
             seconds, rss_warm, kWarmUp, rss_end, drift, mixing, allocated,
             stopped ? "success" : stopped.error().display(), ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
