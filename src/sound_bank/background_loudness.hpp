#pragma once
// Loudness measured on a thread of its own while the loading thread decodes the next files: on
// two cores or more, matching then adds little to the loading time. The thread shares nothing
// with the loading thread but three channels (jobs, results, and the word to abandon them) and
// the decoded audio, which is never changed after decoding (as the audio thread shares it with
// the cursors).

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

class BackgroundLoudness {
 public:
  using Result = std::pair<std::size_t, std::optional<audio::Loudness>>;

  BackgroundLoudness();
  // Abandons what finish() was not asked for: a queued measurement is dropped, the one under way
  // ends at its next piece. Loading that ends early (a quit, a failed file) need not wait for it.
  ~BackgroundLoudness();
  BackgroundLoudness(const BackgroundLoudness&) = delete;
  BackgroundLoudness& operator=(const BackgroundLoudness&) = delete;

  // Queues `audio` for measuring (see measure_loudness); its result comes back under `id`.
  void measure(std::size_t id, std::shared_ptr<const DecodedAudio> audio, double highest_target);
  // Waits for every queued measurement and returns their results, in the order queued.
  [[nodiscard]] std::vector<Result> finish();

 private:
  struct Job {
    std::size_t id;
    std::shared_ptr<const DecodedAudio> audio;
    double highest_target;
  };
  struct Abandon {};

  BackgroundLoudness(std::pair<Sender<Job>, Receiver<Job>> jobs,
                     std::pair<Sender<Abandon>, Receiver<Abandon>> abandon);

  std::optional<Sender<Job>> jobs_;  // released by finish(), which ends the thread's loop
  Sender<Abandon> abandon_;          // looked for by the thread between jobs and pieces
  std::optional<Receiver<Result>> results_;
  std::thread thread_;
};

}  // namespace tolva
