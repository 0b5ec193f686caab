#include "sound_thread/sound_thread.hpp"

#include <fmt/format.h>

#include <optional>
#include <set>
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

bool is_quit(const SoundRequest& request) {
  return request.kind == SoundRequest::Kind::Quit;
}

// The line a worker's own failure ends it with, on standard error and in the window, in the same
// words: the user may never see the console.
void say_worker_ended(const std::string& line, const std::optional<SoundReportSender>& reports) {
  console::err_line(printable(line));
  if (reports) reports->report({.kind = SoundReport::Kind::WorkerEnded, .line = line});
}

// Closes the requests once the worker's body has returned; when its own work failed and no quit
// had come, says the failure on standard error and in the window. Returns whether it was said.
bool say_end(const std::expected<void, SoundThreadError>& outcome, SoundReceiver& requests,
             const std::optional<SoundReportSender>& reports) {
  const bool stop_delivered = close_and_find_stop(requests, is_quit);
  if (outcome || stop_delivered) return false;
  const auto line = own_failure_line(outcome.error());
  if (!line) return false;
  say_worker_ended(*line, reports);
  return true;
}

// The newest set that waits, once one comes; none once the handle has stopped (its sender of
// sets is gone).
std::optional<SetReload> newest_set(Receiver<SetReload>& reloads) {
  auto next = reloads.recv();
  if (!next) return std::nullopt;
  std::optional<SetReload> newest = std::move(*next);
  for (;;) {
    auto newer = reloads.recv_timeout(SoundReport::Clock::duration::zero());
    if (newer) {
      newest = std::move(*newer);
    } else if (newer.error().is<RecvTimeoutError::Disconnected>()) {
      return std::nullopt;
    } else {
      return newest;
    }
  }
}

std::size_t sample_files(const Config& config) {
  std::set<std::filesystem::path> files;
  for (const auto& bank : config.banks) {
    for (const auto& sample : bank.samples) files.insert(sample.resolved_path);
  }
  return files.size();
}

// The sound worker, and after a sample failed it, the wait for a set whose samples all load,
// which a new worker then plays on the same requests. Only a sample's failure is waited out:
// a set can mend it; without an output, or with its quit, the worker ends for good.
std::expected<void, SoundThreadError> run_and_recover(
    Config config, SoundReceiver& requests, StartGate gate, Receiver<SetReload>& reloads,
    const std::optional<SoundReportSender>& reports) {
  const std::optional<OutputsConfig> outputs = config.outputs;  // read at start only
  auto outcome = run_sound_worker(std::move(config), requests, std::move(gate), &reloads, reports);
  bool said = say_end(outcome, requests, reports);
  while (said && outcome.error().is<SoundThreadError::SampleLoad>()) {
    // The requests are closed meanwhile: a play is refused at once, as after any end.
    auto set = newest_set(reloads);
    if (!set) return outcome;
    requests.reopen();
    // A stop that came before the reopening found the requests closed; it let go of the sets'
    // sender first, which shows here.
    if (auto newer = reloads.recv_timeout(SoundReport::Clock::duration::zero()); newer) {
      set = std::move(*newer);
    } else if (newer.error().is<RecvTimeoutError::Disconnected>()) {
      return outcome;
    }
    set->config.outputs = outputs;
    const auto on_running = [&set] {
      const std::string line = fmt::format(
          "Reloaded {}: the sound starts again: {} banks, {} samples loaded, 0 failed{}",
          printable(set->path.native()), set->config.banks.size(), sample_files(set->config),
          set->waits);
      console::out_line(line);
      if (set->on_swapped) set->on_swapped(set->config);
      if (set->on_said) set->on_said(true, line);
    };
    Config next = set->config;
    auto again =
        run_sound_worker(std::move(next), requests, StartGate{}, &reloads, reports, on_running);
    const bool stop_delivered = close_and_find_stop(requests, is_quit);
    const bool refused =
        !again && !stop_delivered && again.error().is<SoundThreadError::SampleLoad>();
    if (!refused) {
      // It ran: it ends as a worker started with this set would have.
      if (!again && !stop_delivered) {
        if (const auto line = own_failure_line(again.error())) say_worker_ended(*line, reports);
      }
      return again;
    }
    // The set is refused as a reload is, and the worker waits on.
    const std::string line = "Reload: " + *own_failure_line(again.error());
    console::err_line(printable(line));
    if (set->on_said) set->on_said(false, line);
  }
  return outcome;
}

}  // namespace

SoundThread SoundThread::start(const Config& config, StartGate output_gate,
                               std::optional<SoundReportSender> reports) {
  auto [reloads, reloads_in] = make_channel<SetReload>();
  auto [sender, receiver] = make_channel<SoundRequest>();
  auto thread =
      spawn_worker([config, gate = std::move(output_gate), reloads_in = std::move(reloads_in),
                    receiver = std::move(receiver), reports = std::move(reports)]() mutable {
        return run_and_recover(std::move(config), receiver, std::move(gate), reloads_in, reports);
      });
  return SoundThread(std::move(sender), std::move(reloads), std::move(thread));
}

SoundThread SoundThread::start_with(Body body, std::optional<SoundReportSender> reports) {
  auto [reloads, unused] = make_channel<SetReload>();
  auto [sender, receiver] = make_channel<SoundRequest>();
  auto thread = spawn_worker([body = std::move(body), receiver = std::move(receiver),
                              reports = std::move(reports)]() mutable {
    auto outcome = body(receiver);
    (void)say_end(outcome, receiver, reports);
    return outcome;
  });
  return SoundThread(std::move(sender), std::move(reloads), std::move(thread));
}

}  // namespace tolva
