#pragma once
// Everything the gamepad worker can end with, and the two failures of stopping it.

#include <string>
#include <variant>

#include "base/channel.hpp"
#include "base/error.hpp"
#include "gamepad/library.hpp"
#include "worker/worker.hpp"

namespace tolva {

class GamepadThreadError final : public Error {
 public:
  // The variants, in order.
  struct Send {};
  struct Recv {
    RecvTimeoutError source;
  };
  struct GamepadLibrary {
    GamepadLibraryError source;
  };
  struct JoinPanic {
    std::string join_error_str;
    FailurePayload join_error;
  };
  using Variant = std::variant<Send, Recv, GamepadLibrary, JoinPanic>;
  enum class Kind { Send, Recv, GamepadLibrary, JoinPanic };  // in the order of Variant

  explicit GamepadThreadError(Variant variant) : variant_(std::move(variant)) {}
  [[nodiscard]] static GamepadThreadError send() { return GamepadThreadError(Send{}); }
  [[nodiscard]] static GamepadThreadError recv(RecvTimeoutError source) {
    return GamepadThreadError(Recv{source});
  }
  [[nodiscard]] static GamepadThreadError gamepad_library(GamepadLibraryError source) {
    return GamepadThreadError(GamepadLibrary{std::move(source)});
  }
  [[nodiscard]] static GamepadThreadError join_panic(std::string join_error_str,
                                                     FailurePayload join_error) {
    return GamepadThreadError(JoinPanic{std::move(join_error_str), std::move(join_error)});
  }

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(variant_.index()); }
  [[nodiscard]] const Variant& variant() const { return variant_; }
  [[nodiscard]] std::string display() const override;
  [[nodiscard]] std::string debug() const override;
  [[nodiscard]] const Error* source() const override;

 private:
  Variant variant_;
};

}  // namespace tolva
