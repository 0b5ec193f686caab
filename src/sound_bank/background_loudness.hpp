#pragma once
// Loudness measured on threads of their own, one for each core, while the loading thread decodes
// the next files: matching then adds little to the loading time. Each thread shares nothing with
// the loading thread but channels (its jobs and the word to abandon them, and the results of
// all) and the decoded audio, which is never changed after decoding (as the audio thread shares
// it with the cursors).

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/channel.hpp"
#include "mix/decoded_audio.hpp"
#include "sound_bank/loudness.hpp"

namespace tolva {

// What measures one sample: audio::measure_loudness, or in tests something that counts its calls.
using LoudnessMeter = std::function<std::optional<audio::Loudness>(
    const DecodedAudio&, double highest_target, const std::function<bool()>& stop)>;

class BackgroundLoudness {
 public:
  using Result = std::pair<std::size_t, std::optional<audio::Loudness>>;

  // `threads` measuring threads (0: one for each core the machine has).
  explicit BackgroundLoudness(std::size_t threads = 0, LoudnessMeter meter = {});
  // Abandons what finish() was not asked for: a queued measurement is dropped, those under way
  // end at their next piece. Loading that ends early (a quit, a failed file) need not wait.
  ~BackgroundLoudness();
  BackgroundLoudness(const BackgroundLoudness&) = delete;
  BackgroundLoudness& operator=(const BackgroundLoudness&) = delete;

  // Queues `audio` for measuring (see measure_loudness); its result comes back under `id`.
  void measure(std::size_t id, std::shared_ptr<const DecodedAudio> audio, double highest_target);
  // Waits for every queued measurement and returns their results, in the order queued.
  [[nodiscard]] std::vector<Result> finish();

 private:
  struct Job {
    std::size_t order;  // among the jobs queued, for finish()
    std::size_t id;
    std::shared_ptr<const DecodedAudio> audio;
    double highest_target;
  };
  struct Abandon {};
  struct Done {
    std::size_t order;
    Result result;
  };
  // One measuring thread with its own queue: a channel has one receiver.
  struct Worker {
    std::optional<Sender<Job>> jobs;  // released by finish(), which ends the thread's loop
    std::optional<Sender<Abandon>> abandon;
    std::size_t queued_values = 0;  // the work given to it so far, in decoded values
    std::thread thread;
  };

  void stop_all(bool abandon);

  std::vector<Worker> workers_;
  std::optional<Receiver<Done>> results_;
  std::size_t queued_ = 0;
};

}  // namespace tolva
