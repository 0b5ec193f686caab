/*
 * Holds one of four failures in a variant; Recv and GamepadLibrary carry their cause and append
 * its text to their own.
 */
#pragma once
// Everything the gamepad worker can end with, and the two failures of stopping it.

#include <string>
#include <variant>

#include "base/channel.hpp"
#include "base/error_enum.hpp"
#include "gamepad/library.hpp"
#include "worker/stop_error.hpp"

namespace tolva {

class GamepadThreadError final : public ErrorEnum<GamepadThreadError> {
 public:
  using Send = StopSend<"GamepadThread">;
  struct Recv {
    // The worker returns this only when the control channel is disconnected; a plain timeout keeps
    // its loop running.
    RecvTimeoutError source;
    static constexpr auto shape = debug_form::record("Recv", "source");
    std::string display() const {
      return "GamepadThread: Failed to recv() (sender went away?): " + source.display();
    }
  };
  struct GamepadLibrary {
    GamepadLibraryError source;
    static constexpr auto shape = debug_form::record("GamepadLibrary", "source");
    std::string display() const {
      return "GamepadThread: Failed to initialize gamepad library: " + source.display();
    }
  };
  using JoinPanic = StopJoinPanic<"GamepadThread">;
  using Variant = std::variant<Send, Recv, GamepadLibrary, JoinPanic>;
  // Going from a bare Recv to this class takes two user-defined conversions, so the worker names
  // GamepadThreadError explicitly.
  GamepadThreadError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit

 private:
  friend ErrorEnum;
  Variant variant_;
};

}  // namespace tolva
