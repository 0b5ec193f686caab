#include "sound_bank/background_loudness.hpp"

namespace tolva {

BackgroundLoudness::BackgroundLoudness()
    : BackgroundLoudness(make_channel<Job>(), make_channel<Abandon>()) {}

BackgroundLoudness::BackgroundLoudness(std::pair<Sender<Job>, Receiver<Job>> jobs,
                                       std::pair<Sender<Abandon>, Receiver<Abandon>> abandon)
    : jobs_(std::move(jobs.first)), abandon_(std::move(abandon.first)) {
  auto [result_sender, result_receiver] = make_channel<Result>();
  results_.emplace(std::move(result_receiver));
  thread_ = std::thread([jobs = std::move(jobs.second), abandon = std::move(abandon.second),
                         results = std::move(result_sender)]() mutable {
    const std::function<bool()> abandoned = [&abandon] {
      return abandon.any_queued([](const Abandon&) { return true; });
    };
    while (auto job = jobs.recv()) {
      if (abandoned()) break;
      (void)results.send(
          {job->id, audio::measure_loudness(*job->audio, job->highest_target, abandoned)});
    }
  });
}

BackgroundLoudness::~BackgroundLoudness() {
  (void)abandon_.send(Abandon{});
  jobs_.reset();
  if (thread_.joinable()) thread_.join();
}

void BackgroundLoudness::measure(std::size_t id, std::shared_ptr<const DecodedAudio> audio,
                                 double highest_target) {
  (void)jobs_->send({id, std::move(audio), highest_target});
}

std::vector<BackgroundLoudness::Result> BackgroundLoudness::finish() {
  jobs_.reset();
  if (thread_.joinable()) thread_.join();
  std::vector<Result> done;
  while (auto result = results_->recv()) done.push_back(std::move(*result));
  return done;
}

}  // namespace tolva
