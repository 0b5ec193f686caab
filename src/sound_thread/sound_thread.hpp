#pragma once
// The sound worker's handle: a worker handle whose stop is the quit request, and the request
// channel's sending end for the senders of plays. Releasing the handle without stop() closes its
// sending end and detaches the thread.
//
// A worker started with start() whose samples failed waits for a new set (a save of the file):
// its requests are closed meanwhile, so that every play is refused, and a set whose samples all
// load starts a new worker on the same requests ("Reloaded …: the sound starts again: …"); a
// set with a failing sample is refused as a reload is ("Reload: SoundThread: …"), and the wait
// goes on. Its stop lets go of the sender of sets first, which ends that wait.

#include <expected>
#include <functional>
#include <memory>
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
  [[nodiscard]] SetReloader reloader() const { return SetReloader(**reloads_, requests_); }

  // stop() sends quit and waits for the worker.

 private:
  using SharedReloads = std::shared_ptr<std::optional<Sender<SetReload>>>;
  SoundThread(SoundSender requests, Sender<SetReload> reloads, JoinHandle<SoundThreadError> thread)
      : SoundThread(std::move(requests),
                    std::make_shared<std::optional<Sender<SetReload>>>(std::move(reloads)),
                    std::move(thread)) {}
  SoundThread(SoundSender requests, SharedReloads reloads, JoinHandle<SoundThreadError> thread)
      : WorkerHandle(std::move(thread),
                     [requests, reloads] {
                       reloads->reset();  // first: a worker waiting for a set sees the stop
                       return requests.send(SoundRequest::quit()).has_value();
                     }),
        requests_(std::move(requests)),
        reloads_(std::move(reloads)) {}

  SoundSender requests_;
  SharedReloads reloads_;  // shared with the stop request, which lets go of it
};

}  // namespace tolva
