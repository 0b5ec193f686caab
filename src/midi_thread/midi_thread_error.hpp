#pragma once
// The failures of stopping the MIDI worker. The worker has no failure of its own: with no MIDI
// input there, one line on standard error says so, and the sampler runs on without it.

#include <variant>

#include "base/error_enum.hpp"
#include "worker/stop_error.hpp"

namespace tolva {

class MidiThreadError final : public ErrorEnum<MidiThreadError> {
 public:
  using Send = StopSend<"MidiThread">;
  using JoinPanic = StopJoinPanic<"MidiThread">;
  using Variant = std::variant<Send, JoinPanic>;
  MidiThreadError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit

 private:
  friend ErrorEnum;
  Variant variant_;
};

}  // namespace tolva
