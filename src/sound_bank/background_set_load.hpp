#pragma once
// A new set's samples loaded on a thread of their own (load_reusing), while the sound worker
// goes on playing the set it has: decoding a few hundred files takes seconds, which no play
// should wait for. The thread shares nothing with the worker but two channels and the samples,
// which are never changed once loaded.

#include <expected>
#include <optional>
#include <thread>
#include <vector>

#include "base/channel.hpp"
#include "config/config.hpp"
#include "sound_bank/sample_reuse.hpp"

namespace tolva {

class BackgroundSetLoad {
 public:
  using Outcome = std::expected<SetLoad, SampleLoadError>;

  // Starts loading the samples of `banks`, taking over from `current` what is unchanged.
  BackgroundSetLoad(std::vector<BankConfig> banks, std::optional<double> sampler_loudness,
                    SampleTable current, SampleOrigins current_origins);
  // Abandons the load between two files or within a decode, and waits for the thread.
  ~BackgroundSetLoad();
  BackgroundSetLoad(const BackgroundSetLoad&) = delete;
  BackgroundSetLoad& operator=(const BackgroundSetLoad&) = delete;

  // The outcome once the load has ended; never waits.
  [[nodiscard]] std::optional<Outcome> take();

 private:
  BackgroundSetLoad(std::pair<Sender<bool>, Receiver<bool>> stop,
                    std::pair<Sender<Outcome>, Receiver<Outcome>> outcome);

  Sender<bool> stop_;                              // anything sent ends the load
  std::optional<Receiver<bool>> stop_receiver_;    // until the thread takes it
  std::optional<Sender<Outcome>> outcome_sender_;  // until the thread takes it
  Receiver<Outcome> outcome_;
  std::thread thread_;
};

}  // namespace tolva
