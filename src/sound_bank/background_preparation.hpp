#pragma once
// Samples prepared for the output on a thread of their own, one at a time, while the sound worker
// goes on serving plays: preparing a large set takes seconds (resampling some hundred MiB), which
// no play should wait for. The worker hands a sample over, takes the prepared one back between
// requests, puts it in the place of the old one (so that no more than one sample is held twice),
// and hands over the next. A play of a sample not prepared yet is prepared on the way, as
// before.
//
// The thread shares nothing with the worker but two channels and the samples, which are never
// changed once loaded.

#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/channel.hpp"
#include "mix/device_format.hpp"
#include "sound_bank/prepared_samples.hpp"
#include "sound_bank/sample.hpp"

namespace tolva {

class BackgroundPreparation {
 public:
  struct Result {
    std::string key;         // as handed over
    SampleHandle before;     // the sample handed over
    SampleHandle after;      // prepared for the device (the same where nothing changed)
    PreparedSamples report;  // of this sample alone
  };

  explicit BackgroundPreparation(audio::DeviceFormat device);
  // Abandons what is queued; waits for the sample under way.
  ~BackgroundPreparation();
  BackgroundPreparation(const BackgroundPreparation&) = delete;
  BackgroundPreparation& operator=(const BackgroundPreparation&) = delete;

  [[nodiscard]] audio::DeviceFormat device() const { return device_; }
  // Queues `sample`; its result comes back under `key`.
  void prepare(std::string key, SampleHandle sample);
  // A result, if one is ready; never waits.
  [[nodiscard]] std::optional<Result> take();
  // Waits for the next result; nothing once every queued sample has come back.
  [[nodiscard]] std::optional<Result> wait();
  // Every sample handed over has come back: dropping it now waits for nothing.
  [[nodiscard]] bool idle() const { return queued_ == 0; }

 private:
  struct Job {
    std::string key;
    SampleHandle sample;
  };

  BackgroundPreparation(audio::DeviceFormat device, std::pair<Sender<Job>, Receiver<Job>> jobs,
                        std::pair<Sender<Result>, Receiver<Result>> results);

  audio::DeviceFormat device_;
  std::optional<Sender<Job>> jobs_;  // released by the destructor, which ends the thread's loop
  Receiver<Result> results_;
  std::size_t queued_ = 0;  // handed over and not yet taken back
  std::thread thread_;
};

}  // namespace tolva
