#pragma once
// What the sound worker tells the window: which bank's sound starts, and for how long, so that
// the window shows what sounds and where in it the sound is from a clock of its own, without
// asking the audio thread; which sounds end early (released, cut); and the line the worker
// ended with, when its own work failed. Each report rings the window's bell.

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>

#include "base/channel.hpp"
#include "base/wake_bell.hpp"

namespace tolva {

struct SoundReport {
  using Clock = std::chrono::steady_clock;
  enum class Kind {
    Started,        // bank_index sounds from `at` for `length` (max: until released, it loops)
    Released,       // bank_index fades out now (a release, a toggle)
    Cut,            // everything that sounded stops: a cut, or a play that is not layered
    WorkerEnded,    // the worker has ended with `line`, the same as on standard error
    Reloaded,       // a reload's new set plays (after an end, a new worker): its status `line`
    ReloadRefused,  // a reload changed nothing: the first `line` of its refusal
  };
  // Every field has a default, so that a report names only the fields of its kind.
  Kind kind = Kind::Started;
  std::size_t bank_index = 0;
  Clock::time_point at = {};
  Clock::duration length = {};
  std::string line = {};
};

// The sending side: the channel and the bell of its receiver.
struct SoundReportSender {
  Sender<SoundReport> sender;
  WakeBell bell;

  // Sends and rings; a window that has gone is not told.
  void report(SoundReport report) const {
    if (sender.send(std::move(report))) bell.ring();
  }
};

// The receiving side, for the window.
struct SoundReportReceiver {
  Receiver<SoundReport> receiver;
  WakeBell bell;
};

// A new channel with its bell.
[[nodiscard]] inline std::pair<SoundReportSender, SoundReportReceiver> make_sound_reports() {
  auto [sender, receiver] = make_channel<SoundReport>();
  WakeBell bell;
  return {SoundReportSender{std::move(sender), bell},
          SoundReportReceiver{std::move(receiver), bell}};
}

}  // namespace tolva
