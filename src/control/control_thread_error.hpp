#pragma once
// The failures of stopping the control listener. The listener has no failure of its own: a
// socket it cannot use is said once on standard error, and the program runs on without it.

#include <variant>

#include "base/error_enum.hpp"
#include "worker/stop_error.hpp"

namespace tolva {

class ControlThreadError final : public ErrorEnum<ControlThreadError> {
 public:
  using Send = StopSend<"ControlThread">;
  using JoinPanic = StopJoinPanic<"ControlThread">;
  using Variant = std::variant<Send, JoinPanic>;
  ControlThreadError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit

 private:
  friend ErrorEnum;
  Variant variant_;
};

}  // namespace tolva
