/*
 * Loads a set of samples on its own thread and delivers a single outcome. The public constructor
 * first delegates to the private one, which parks the thread's channel ends in optionals until the
 * lambda takes them. The caller then polls take(), while the destructor sends a stop and joins.
 */
#include "sound_bank/background_set_load.hpp"

#include <utility>

namespace tolva {

BackgroundSetLoad::BackgroundSetLoad(std::vector<BankConfig> banks,
                                     std::optional<double> sampler_loudness, SampleTable current,
                                     SampleOrigins current_origins)
    : BackgroundSetLoad(make_channel<bool>(), make_channel<Outcome>()) {
  thread_ = std::thread([banks = std::move(banks), sampler_loudness, current = std::move(current),
                         origins = std::move(current_origins), stop = std::move(*stop_receiver_),
                         outcome = std::move(*outcome_sender_)]() mutable {
    // Looks at the queue without removing the message, so once stopped, every later check says so
    // too.
    const LoadStop stopped = [&stop] { return stop.any_queued([](bool) { return true; }); };
    auto loaded = load_reusing(banks, sampler_loudness, current, origins, stopped);
    current = SampleTable{};  // what is not taken over is not held here any longer
    (void)outcome.send(std::move(loaded));
  });
  stop_receiver_.reset();
  outcome_sender_.reset();
}

BackgroundSetLoad::BackgroundSetLoad(std::pair<Sender<bool>, Receiver<bool>> stop,
                                     std::pair<Sender<Outcome>, Receiver<Outcome>> outcome)
    : stop_(std::move(stop.first)),
      stop_receiver_(std::move(stop.second)),
      outcome_sender_(std::move(outcome.first)),
      outcome_(std::move(outcome.second)) {}

BackgroundSetLoad::~BackgroundSetLoad() {
  (void)stop_.send(true);
  if (thread_.joinable()) thread_.join();
}

// Empty while the load runs and again once the outcome was taken; a failed load still arrives, as
// an outcome holding its error.
std::optional<BackgroundSetLoad::Outcome> BackgroundSetLoad::take() {
  auto outcome = outcome_.recv_timeout(std::chrono::steady_clock::duration::zero());
  if (!outcome) return std::nullopt;
  return std::move(*outcome);
}

}  // namespace tolva
