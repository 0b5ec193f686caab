#include "sound_bank/background_loudness.hpp"

namespace tolva {

BackgroundLoudness::BackgroundLoudness() {
  auto [job_sender, job_receiver] = make_channel<Job>();
  auto [result_sender, result_receiver] = make_channel<Result>();
  jobs_.emplace(std::move(job_sender));
  results_.emplace(std::move(result_receiver));
  thread_ = std::thread([jobs = std::move(job_receiver), results = std::move(result_sender)]() mutable {
    while (auto job = jobs.recv()) {
      (void)results.send({job->id, audio::measure_loudness(*job->audio, job->highest_target)});
    }
  });
}

BackgroundLoudness::~BackgroundLoudness() {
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
