/*
 * Prepares samples for one device format on a single thread, fed by a job channel and answering
 * through a result channel. prepare() counts each sample in, and take() or wait() counts it out
 * again. That count is not synchronised, so these calls belong on one thread.
 */
#include "sound_bank/background_preparation.hpp"

#include <chrono>
#include <utility>

namespace tolva {
BackgroundPreparation::BackgroundPreparation(audio::DeviceFormat device)
    : BackgroundPreparation(device, make_channel<Job>(), make_channel<Result>()) {}

BackgroundPreparation::BackgroundPreparation(audio::DeviceFormat device,
                                             std::pair<Sender<Job>, Receiver<Job>> jobs,
                                             std::pair<Sender<Result>, Receiver<Result>> results)
    : device_(device), jobs_(std::move(jobs.first)), results_(std::move(results.second)) {
  thread_ = std::thread([device, jobs = std::move(jobs.second),
                         results = std::move(results.first)]() mutable {
    while (auto job = jobs.recv()) {
      // `before` copies the handle here because the next line moves it out of the job.
      Result result{.key = std::move(job->key), .before = job->sample, .after = {}, .report = {}};
      result.after = prepare_sample(std::move(job->sample), device, result.report);
      if (!results.send(std::move(result))) break;
    }
  });
}

BackgroundPreparation::~BackgroundPreparation() {
  (void)results_.close();  // what is queued is abandoned: the thread's next send fails
  jobs_.reset();           // and its loop ends
  if (thread_.joinable()) thread_.join();
}

void BackgroundPreparation::prepare(std::string key, SampleHandle sample) {
  if (jobs_->send({std::move(key), std::move(sample)})) ++queued_;
}

std::optional<BackgroundPreparation::Result> BackgroundPreparation::take() {
  if (queued_ == 0) return std::nullopt;
  auto result = results_.recv_timeout(std::chrono::steady_clock::duration::zero());
  if (!result) return std::nullopt;
  --queued_;
  return std::move(*result);
}

std::optional<BackgroundPreparation::Result> BackgroundPreparation::wait() {
  // The thread keeps its sender while it waits for jobs, so recv() with nothing outstanding would
  // block forever. After two prepare() calls, two waits return results and a third returns
  // nothing.
  if (queued_ == 0) return std::nullopt;
  auto result = results_.recv();
  if (!result) return std::nullopt;
  --queued_;
  return std::move(*result);
}

}  // namespace tolva
