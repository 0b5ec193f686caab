#include "sound_thread/sound_thread.hpp"

#include "sound_thread/sound_worker.hpp"

namespace tolva {

SoundThread SoundThread::start(const Config& config) {
  return start_with([config](SoundReceiver requests) mutable {
    return run_sound_worker(std::move(config), std::move(requests));
  });
}

SoundThread SoundThread::start_with(Body body) {
  auto [sender, receiver] = make_channel<SoundRequest>();
  auto thread = spawn_worker([body = std::move(body), receiver = std::move(receiver)]() mutable {
    // The body owns the receiving end: it goes when the body ends.
    return body(std::move(receiver));
  });
  return SoundThread(std::move(sender), std::move(thread));
}

std::expected<void, SoundThreadError> SoundThread::stop() && {
  return stop_worker(std::move(requests_), std::move(thread_), SoundRequest::quit());
}

}  // namespace tolva
