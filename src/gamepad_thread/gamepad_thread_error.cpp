/*
 * Builds the worker's error texts: display() gives a prefixed sentence, which for Recv and
 * GamepadLibrary ends in the cause's own text, while debug() nests the cause's debug form under
 * "source".
 */
#include "gamepad_thread/gamepad_thread_error.hpp"

#include "base/debug_form.hpp"

namespace tolva {

std::string GamepadThreadError::Send::display() const {
  return "GamepadThread: Failed to send message to thread";
}

std::string GamepadThreadError::Recv::display() const {
  return "GamepadThread: Failed to recv() (sender went away?): " + source.display();
}

std::string GamepadThreadError::Recv::debug() const {
  return debug_form::Record("Recv").field("source", source.debug()).finish();
}

std::string GamepadThreadError::GamepadLibrary::display() const {
  return "GamepadThread: Failed to initialize gamepad library: " + source.display();
}

std::string GamepadThreadError::GamepadLibrary::debug() const {
  return debug_form::Record("GamepadLibrary").field("source", source.debug()).finish();
}

// There is no nested error here, only the text kept in join_error_str.
std::string GamepadThreadError::JoinPanic::display() const {
  return "GamepadThread: The thread panicked: " + join_error_str;
}

}  // namespace tolva
