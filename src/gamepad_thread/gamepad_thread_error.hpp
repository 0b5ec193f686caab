#pragma once
// Everything the gamepad worker can end with, and the two failures of stopping it.

#include <string>
#include <variant>

#include "base/channel.hpp"
#include "base/error_enum.hpp"
#include "gamepad/library.hpp"
#include "worker/worker.hpp"

namespace tolva {

class GamepadThreadError final : public ErrorEnum<GamepadThreadError> {
 public:
  enum class Kind { Send, Recv, GamepadLibrary, JoinPanic };
  struct Send {
    static constexpr Kind kind = Kind::Send;
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const { return "Send"; }
  };
  struct Recv {
    static constexpr Kind kind = Kind::Recv;
    RecvTimeoutError source;
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const;
  };
  struct GamepadLibrary {
    static constexpr Kind kind = Kind::GamepadLibrary;
    GamepadLibraryError source;
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const;
  };
  struct JoinPanic {
    static constexpr Kind kind = Kind::JoinPanic;
    std::string join_error_str;
    FailurePayload join_error;
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const { return join_panic_debug(join_error_str); }
  };
  using Variant = std::variant<Send, Recv, GamepadLibrary, JoinPanic>;

  GamepadThreadError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit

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

 private:
  friend ErrorEnum;
  Variant variant_;
};

}  // namespace tolva
