#include "sound_thread/sound_thread.hpp"

#include <fmt/format.h>

#include "base/console.hpp"
#include "sound_thread/sound_worker.hpp"

namespace tolva {
namespace {

// The line with which the worker reports a failure of its own work: the error's display text,
// and for a sample the file's resolved path.
void report_own_failure(const SoundThreadError& error) {
  if (const auto* load = error.get_if<SoundThreadError::SampleLoad>()) {
    console::err("{} (file: {})", error.display(), load->source.file().native());
  } else if (error.get_if<SoundThreadError::OpenSoundStream>()) {
    console::err_line(error.display());
  }
  // Recv: start-up let the worker go and has reported its own error already.
}

}  // namespace

SoundThread SoundThread::start(const Config& config, StartGate output_gate) {
  auto [reloads, reloads_in] = make_channel<SetReload>();
  return start_with(
      [config, gate = std::move(output_gate),
       reloads_in = std::move(reloads_in)](SoundReceiver& requests) mutable {
        return run_sound_worker(std::move(config), requests, std::move(gate), &reloads_in);
      },
      std::move(reloads));
}

SoundThread SoundThread::start_with(Body body) {
  auto [reloads, unused] = make_channel<SetReload>();
  return start_with(std::move(body), std::move(reloads));
}

SoundThread SoundThread::start_with(Body body, Sender<SetReload> reloads) {
  auto [sender, receiver] = make_channel<SoundRequest>();
  auto thread = spawn_worker([body = std::move(body), receiver = std::move(receiver)]() mutable {
    auto outcome = body(receiver);
    const bool stop_delivered = close_and_find_stop(receiver, [](const SoundRequest& request) {
      return request.kind == SoundRequest::Kind::Quit;
    });
    if (!outcome && !stop_delivered) report_own_failure(outcome.error());
    return outcome;
  });
  return SoundThread(std::move(sender), std::move(reloads), std::move(thread));
}

}  // namespace tolva
