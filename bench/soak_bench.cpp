// Soak: three threads send 1 000 000 play_bank requests in all through the real sound worker on
// SDL's dummy audio driver. Checks that every request is served, in each sender's order, that
// resident memory at the end is within 1 % of what it was after the first ten thousand, and that
// no voice is leaked: once the last request is served, the heap in use is less than one voice
// above what it was halfway, when one voice played as well and the queues had already grown to
// the size such a burst gives them.
//
// The worker's status lines go to a file; the figures go to standard error. Exit status 0 when
// every check holds.

#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "heap.hpp"
#include "mix/mixer.hpp"
#include "sound_bank/sample.hpp"
#include "sound_request/sound_request.hpp"
#include "sound_thread/sound_thread.hpp"

namespace {

using namespace std::chrono_literals;

constexpr int kSenders = 3;
constexpr int kBanksPerSender = 4;
constexpr int kRequests = 1'000'000;
constexpr int kWarmUp = 10'000;
constexpr double kMostDriftPercent = 1.0;
constexpr int kHalfway = (kWarmUp + kRequests) / 2;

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

// Counts the lines the worker has written so far, reading only what was added since the last
// call: the file grows to a million lines, too many to read again every 50 ms.
class LineCounter {
 public:
  explicit LineCounter(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~LineCounter() {
    if (fd_ >= 0) close(fd_);
  }
  LineCounter(const LineCounter&) = delete;
  LineCounter& operator=(const LineCounter&) = delete;

  std::size_t count() {
    char buffer[1 << 16];
    ssize_t got = 0;
    while (fd_ >= 0 && (got = read(fd_, buffer, sizeof buffer)) > 0) {
      lines_ += static_cast<std::size_t>(std::count(buffer, buffer + got, '\n'));
    }
    return lines_;
  }

  // Waits up to five minutes for `lines` lines in all.
  bool wait_for(std::size_t lines) {
    for (int i = 0; i < 6000; ++i) {
      if (count() >= lines) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  int fd_;
  std::size_t lines_ = 0;
};

// The heap one voice playing `audio` takes: a voice of the mixer's pool with its sound prepared
// for the output's format, in this thread.
std::size_t voice_bytes(std::shared_ptr<const tolva::DecodedAudio> audio,
                        tolva::audio::DeviceFormat device) {
  tolva::audio::Mixer mixer;
  mixer.set_device(device);
  const std::size_t before = tolva::testing::heap_in_use();
  const auto voice = mixer.add_voice();
  auto sound = tolva::audio::prepare_sound(std::move(audio), device);
  if (!voice || !sound || !voice->append(std::move(*sound))) return 0;
  return tolva::testing::heap_in_use() - before;
}

// The heap in use once the worker has freed the voices of released sinks: the lowest it goes
// within half a second (the worker waits at most 200 ms for the audio thread to let go).
std::size_t settled_heap() {
  std::size_t lowest = tolva::testing::heap_in_use();
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(10ms);
    lowest = std::min(lowest, tolva::testing::heap_in_use());
  }
  return lowest;
}

// Sender s plays its banks s*K .. s*K+K-1 in a cycle, so its order can be read off the titles.
void send_share(const tolva::SoundSender& sender, int s, int from, int to) {
  for (int i = from; i < to; ++i) {
    tolva::send_play_bank(sender,
                          static_cast<std::size_t>(s * kBanksPerSender + i % kBanksPerSender));
  }
}

// Sender s sends its requests number `from` up to (not including) `to`; the first senders take
// one more when the total does not divide evenly.
int share_of(int s, int total) {
  return total / kSenders + (s < total % kSenders ? 1 : 0);
}

// The same three threads send every phase, pausing in between while the main thread measures:
// new threads would each bring the allocator's per-thread arena, which is not ours to count.
class Senders {
 public:
  explicit Senders(const tolva::SoundThread& sound) {
    for (int s = 0; s < kSenders; ++s) {
      threads_.emplace_back([this, sender = sound.sender(), s] {
        int sent = 0;
        for (const int total : kPhaseEnds) {
          const int to = share_of(s, total);
          send_share(sender, s, sent, to);
          sent = to;
          phase_.arrive_and_wait();  // this phase is sent
          phase_.arrive_and_wait();  // the main thread has measured; go on
        }
      });
    }
  }
  ~Senders() {
    for (auto& t : threads_) t.join();
  }
  Senders(const Senders&) = delete;
  Senders& operator=(const Senders&) = delete;

  void wait_until_sent() { phase_.arrive_and_wait(); }
  void go_on() { phase_.arrive_and_wait(); }

 private:
  static constexpr int kPhaseEnds[] = {kWarmUp, kHalfway, kRequests};
  std::barrier<> phase_{kSenders + 1};
  std::vector<std::thread> threads_;
};

}  // namespace

int main(int argc, char** argv) {
  // One allocator arena for every thread. With glibc's default, each sender thread gets an arena
  // of its own, whose pages the bursts leave fragmented and malloc_trim cannot give back: the
  // resident figure would then measure the allocator's spread over threads (+1.9 % here), while
  // the heap in use, which counts our blocks, stays flat.
  mallopt(M_ARENA_MAX, 1);
  const std::string sample =
      argc > 1 ? argv[1] : TOLVA_SOURCE_DIR "/examples/samples/drums/hat.ogg";
  const std::string lines_path = "/tmp/tolva-soak-lines.txt";
  // The output runs at a rate other than the sample's: every voice then holds a converter, and
  // a voice left behind shows plainly in the heap.
  const auto loaded = tolva::load_sample(sample);
  const bool at_48k = loaded && loaded->audio->sample_rate == 48000;
  const auto device = tolva::audio::DeviceFormat(
      at_48k ? 44100u : 48000u, tolva::audio::ChannelLayout{tolva::audio::Speaker::FrontLeft,
                                                            tolva::audio::Speaker::FrontRight});
  const std::size_t voice = loaded ? voice_bytes(loaded->audio, device) : 0;
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("SDL_AUDIO_FREQUENCY", std::to_string(device.sample_rate).c_str(), 1);
  setenv("SDL_AUDIO_CHANNELS", std::to_string(device.channels).c_str(), 1);
  std::fflush(stdout);
  const int lines_fd = open(lines_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(lines_fd, STDOUT_FILENO);
  LineCounter written(lines_path);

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

  std::optional<Senders> senders(std::in_place, sound);
  senders->wait_until_sent();
  const bool warm = written.wait_for(kWarmUp);
  (void)settled_heap();  // measured as at the end: once released voices are freed
  const long rss_warm = resident_kib();
  senders->go_on();
  senders->wait_until_sent();
  const bool halfway = written.wait_for(kHalfway);
  const std::size_t heap_halfway = settled_heap();
  senders->go_on();
  senders->wait_until_sent();
  const std::size_t total = kRequests;
  const bool served = written.wait_for(total);
  const std::size_t heap_end = settled_heap();
  const long rss_end = resident_kib();
  senders->go_on();
  senders.reset();
  const double voices_more =
      voice ? (static_cast<double>(heap_end) - static_cast<double>(heap_halfway)) /
                  static_cast<double>(voice)
            : 0.0;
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
  const double drift =
      rss_warm ? 100.0 * static_cast<double>(rss_end - rss_warm) / static_cast<double>(rss_warm)
               : 0;
  const bool ok = warm && halfway && served && stopped && playing == total && in_order &&
                  std::abs(drift) <= kMostDriftPercent && voice > 0 && voices_more < 1.0;
  fmt::print(stderr,
             "soak: {} requests from {} threads, {} served ({}), per-sender order {}, {:.1f} s\n"
             "      resident memory {} KiB after {} requests, {} KiB at the end: drift {:+.2f} %\n"
             "      heap in use after the last request: {:+.2f} voices of {} KiB against halfway; "
             "worker stop: {}\n"
             "soak: {}\n",
             total, kSenders, playing, served ? "all" : "NOT all", in_order ? "kept" : "BROKEN",
             seconds, rss_warm, kWarmUp, rss_end, drift, voices_more, voice / 1024,
             stopped ? "success" : stopped.error().display(), ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
