#pragma once
// The failures of stopping the control listener. The listener has no failure of its own: a
// socket it cannot use is said once on standard error, and the program runs on without it.

#include <string>
#include <variant>

#include "base/error_enum.hpp"
#include "worker/worker.hpp"

namespace tolva {

class ControlThreadError final : public ErrorEnum<ControlThreadError> {
 public:
  enum class Kind { Send, JoinPanic };
  struct Send {
    static constexpr Kind kind = Kind::Send;
    [[nodiscard]] std::string display() const {
      return "ControlThread: Failed to send message to thread";
    }
    [[nodiscard]] std::string debug() const { return "Send"; }
  };
  struct JoinPanic {
    static constexpr Kind kind = Kind::JoinPanic;
    std::string join_error_str;
    FailurePayload join_error;
    [[nodiscard]] std::string display() const {
      return "ControlThread: The thread panicked: " + join_error_str;
    }
    [[nodiscard]] std::string debug() const { return join_panic_debug(join_error_str); }
  };
  using Variant = std::variant<Send, JoinPanic>;

  ControlThreadError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit

  [[nodiscard]] static ControlThreadError send() { return ControlThreadError(Send{}); }
  [[nodiscard]] static ControlThreadError join_panic(std::string join_error_str,
                                                     FailurePayload join_error) {
    return ControlThreadError(JoinPanic{std::move(join_error_str), std::move(join_error)});
  }

 private:
  friend ErrorEnum;
  Variant variant_;
};

}  // namespace tolva
