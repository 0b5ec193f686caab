/*
 * Spreads loudness measurements over several threads and returns the results in the order asked
 * for. Each thread has its own job queue, and all share one channel back. measure() fills the
 * queues; finish() closes them, joins the threads and drains that channel, so measure() must not
 * be called after it.
 */
#include "sound_bank/background_loudness.hpp"

#include <algorithm>

namespace tolva {

BackgroundLoudness::BackgroundLoudness(std::size_t threads, LoudnessMeter meter) {
  // hardware_concurrency() may return 0, yet measure() needs a worker to pick.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  if (!meter) meter = audio::measure_loudness;
  auto [result_sender, result_receiver] = make_channel<Done>();
  results_.emplace(std::move(result_receiver));
  workers_.resize(threads);
  for (Worker& worker : workers_) {
    auto [job_sender, job_receiver] = make_channel<Job>();
    auto [abandon_sender, abandon_receiver] = make_channel<Abandon>();
    worker.jobs.emplace(std::move(job_sender));
    worker.abandon.emplace(std::move(abandon_sender));
    worker.thread =
        std::thread([jobs = std::move(job_receiver), abandon = std::move(abandon_receiver),
                     results = result_sender, meter]() mutable {
          const std::function<bool()> abandoned = [&abandon] {
            return abandon.any_queued([](const Abandon&) { return true; });
          };
          while (auto job = jobs.recv()) {
            if (abandoned()) break;
            (void)results.send(
                {job->order, {job->id, meter(*job->audio, job->highest_target, abandoned)}});
          }
        });
  }
}

BackgroundLoudness::~BackgroundLoudness() {
  stop_all(true);
}

void BackgroundLoudness::stop_all(bool abandon) {
  // Every queue is closed before the first join, so the threads wind down side by side.
  for (Worker& worker : workers_) {
    if (abandon && worker.abandon) (void)worker.abandon->send(Abandon{});
    worker.jobs.reset();
  }
  for (Worker& worker : workers_) {
    if (worker.thread.joinable()) worker.thread.join();
  }
}

void BackgroundLoudness::measure(std::size_t id, std::shared_ptr<const DecodedAudio> audio,
                                 double highest_target) {
  // To the thread given the least so far: measuring takes time in proportion to the values, and
  // every thread started at once, so that one is the first to be free.
  Worker& least = *std::ranges::min_element(workers_, {}, &Worker::queued_values);
  // Counted before the job takes `audio` away. With two threads, samples of 100, 60 and 30 values
  // go to the first, the second and the second again, since 60 is below 100.
  least.queued_values += audio->values.size();
  (void)least.jobs->send({queued_++, id, std::move(audio), highest_target});
}

std::vector<BackgroundLoudness::Result> BackgroundLoudness::finish() {
  // Joining the threads destroys the last result senders, which is what ends the recv() loop
  // below.
  stop_all(false);
  std::vector<Done> done;
  while (auto result = results_->recv()) done.push_back(std::move(*result));
  std::ranges::sort(done, {}, &Done::order);
  std::vector<Result> results;
  results.reserve(done.size());
  for (Done& each : done) results.push_back(std::move(each.result));
  return results;
}

}  // namespace tolva
