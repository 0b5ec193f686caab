#pragma once
// The two failures of stopping a worker, the same for every worker: each worker's error
// enumeration takes them as its Send and JoinPanic variants, named after the worker, and
// WorkerHandle::stop() makes them.
//
//   using Send = StopSend<"SoundThread">;            // "SoundThread: Failed to send message to
//   thread" using JoinPanic = StopJoinPanic<"SoundThread">;  // "SoundThread: The thread panicked:
//   {}"

#include <string>

#include "base/error_enum.hpp"
#include "worker/worker.hpp"

namespace tolva {

// The stop request could not be delivered: the worker had ended already.
template <FixedText Worker>
struct StopSend {
  [[nodiscard]] std::string display() const {
    return std::string(Worker.chars) + ": Failed to send message to thread";
  }
  [[nodiscard]] std::string debug() const { return "Send"; }
};

// The worker's thread panicked; the payload is opaque (debug form `Any`).
template <FixedText Worker>
struct StopJoinPanic {
  std::string join_error_str;
  FailurePayload join_error;
  [[nodiscard]] std::string display() const {
    return std::string(Worker.chars) + ": The thread panicked: " + join_error_str;
  }
  [[nodiscard]] std::string debug() const { return join_panic_debug(join_error_str); }
};

}  // namespace tolva
