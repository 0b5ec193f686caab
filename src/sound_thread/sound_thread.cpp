#include "sound_thread/sound_thread.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "base/console.hpp"
#include "base/escape.hpp"
#include "sound_thread/sound_worker.hpp"

namespace tolva {
namespace {

// The line with which the worker reports a failure of its own work: the error's display text,
// and for a sample the file's resolved path. None for Recv: start-up let the worker go and has
// reported its own error already.
std::optional<std::string> own_failure_line(const SoundThreadError& error) {
  if (const auto* load = error.get_if<SoundThreadError::SampleLoad>()) {
    return fmt::format("{} (file: {})", error.display(), load->source.file().native());
  }
  if (error.get_if<SoundThreadError::OpenSoundStream>()) return error.display();
  return std::nullopt;
}

}  // namespace

SoundThread SoundThread::start(const Config& config, StartGate output_gate,
                               std::optional<SoundReportSender> reports) {
  auto [reloads, reloads_in] = make_channel<SetReload>();
  return start_with(
      [config, gate = std::move(output_gate), reloads_in = std::move(reloads_in),
       reports](SoundReceiver& requests) mutable {
        return run_sound_worker(std::move(config), requests, std::move(gate), &reloads_in,
                                std::move(reports));
      },
      reports, std::move(reloads));
}

SoundThread SoundThread::start_with(Body body, std::optional<SoundReportSender> reports) {
  auto [reloads, unused] = make_channel<SetReload>();
  return start_with(std::move(body), std::move(reports), std::move(reloads));
}

SoundThread SoundThread::start_with(Body body, std::optional<SoundReportSender> reports,
                                    Sender<SetReload> reloads) {
  auto [sender, receiver] = make_channel<SoundRequest>();
  auto thread = spawn_worker([body = std::move(body), receiver = std::move(receiver),
                              reports = std::move(reports)]() mutable {
    auto outcome = body(receiver);
    const bool stop_delivered = close_and_find_stop(receiver, [](const SoundRequest& request) {
      return request.kind == SoundRequest::Kind::Quit;
    });
    if (!outcome && !stop_delivered) {
      if (auto line = own_failure_line(outcome.error())) {
        console::err_line(printable(*line));
        // The window says it too, in the same words: the user may never see the console.
        if (reports) reports->report({.kind = SoundReport::Kind::WorkerEnded, .line = *line});
      }
    }
    return outcome;
  });
  return SoundThread(std::move(sender), std::move(reloads), std::move(thread));
}

}  // namespace tolva
