#pragma once
// The sound worker's handle: a worker handle whose stop is the quit request, and the request
// channel's sending end for the senders of plays. Releasing the handle without stop() closes its
// sending end and detaches the thread.

#include <expected>
#include <functional>
#include <optional>

#include "config/config.hpp"
#include "sound_request/sound_report.hpp"
#include "sound_request/sound_request.hpp"
#include "sound_thread/set_reload.hpp"
#include "sound_thread/sound_thread_error.hpp"
#include "worker/start_gate.hpp"
#include "worker/worker_handle.hpp"

namespace tolva {

class SoundThread : public WorkerHandle<SoundThreadError> {
 public:
  // The worker's body; the receiving end is closed when it returns.
  using Body = std::move_only_function<std::expected<void, SoundThreadError>(SoundReceiver&)>;

  // Starts run_sound_worker on a new thread with a copy of the configuration; returns at once.
  // The worker opens the audio output once `output_gate` is open.
  // With `reports`, the worker tells the window what sounds, and the line it ended with.
  [[nodiscard]] static SoundThread start(const Config& config, StartGate output_gate = {},
                                         std::optional<SoundReportSender> reports = {});
  // Starts `body` in place of run_sound_worker, with the receiving end of a new channel. When
  // the body fails at its own work (a sample, the output) and no quit had been delivered, the
  // worker writes the error on standard error at once, one line, naming a sample's file.
  [[nodiscard]] static SoundThread start_with(Body body,
                                              std::optional<SoundReportSender> reports = {});

  // Another sending end of the request channel.
  [[nodiscard]] SoundSender sender() const { return requests_; }
  // The sender of new sets (a worker started with start_with takes none: they are dropped).
  [[nodiscard]] SetReloader reloader() const { return SetReloader(reloads_, requests_); }

  // stop() sends quit and waits for the worker.

 private:
  static SoundThread start_with(Body body, std::optional<SoundReportSender> reports,
                                Sender<SetReload> reloads);
  SoundThread(SoundSender requests, Sender<SetReload> reloads, JoinHandle<SoundThreadError> thread)
      : WorkerHandle(std::move(thread), send_on(requests, SoundRequest::quit())),
        requests_(std::move(requests)),
        reloads_(std::move(reloads)) {}

  SoundSender requests_;
  Sender<SetReload> reloads_;
};

}  // namespace tolva
