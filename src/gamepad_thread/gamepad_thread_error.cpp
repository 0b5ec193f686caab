#include "gamepad_thread/gamepad_thread_error.hpp"

#include <fmt/format.h>

#include "base/debug_form.hpp"
#include "base/overloaded.hpp"

namespace tolva {

std::string GamepadThreadError::display() const {
  return std::visit(
      Overloaded{
          [](const Send&) -> std::string {
            return "GamepadThread: Failed to send message to thread";
          },
          [](const Recv& recv) {
            return fmt::format("GamepadThread: Failed to recv() (sender went away?): {}",
                               recv.source.display());
          },
          [](const GamepadLibrary& library) {
            return fmt::format("GamepadThread: Failed to initialize gamepad library: {}",
                               library.source.display());
          },
          [](const JoinPanic& panic) {
            return fmt::format("GamepadThread: The thread panicked: {}", panic.join_error_str);
          },
      },
      variant_);
}

std::string GamepadThreadError::debug() const {
  return std::visit(
      Overloaded{
          [](const Send&) { return debug_form::Record("Send").finish(); },
          [](const Recv& recv) {
            return debug_form::Record("Recv").field("source", recv.source.debug()).finish();
          },
          [](const GamepadLibrary& library) {
            return debug_form::Record("GamepadLibrary")
                .field("source", library.source.debug())
                .finish();
          },
          [](const JoinPanic& panic) {
            return debug_form::Record("JoinPanic")
                .field("join_error_str", debug_form::quoted(panic.join_error_str))
                .field("join_error", "Any")
                .finish();
          },
      },
      variant_);
}

const Error* GamepadThreadError::source() const {
  if (const auto* recv = std::get_if<Recv>(&variant_)) return &recv->source;
  if (const auto* library = std::get_if<GamepadLibrary>(&variant_)) return &library->source;
  return nullptr;
}

}  // namespace tolva
