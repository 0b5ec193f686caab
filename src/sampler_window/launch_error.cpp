/*
 * Gives launch failures their texts: a fixed sentence for display, and a debug form that wraps the
 * source's own, or "Unknown" without one.
 */
#include "sampler_window/launch_error.hpp"

#include "base/debug_form.hpp"

namespace tolva {

std::string LaunchError::WindowFailed::display() const {
  return "the application window could not be created";
}

std::string LaunchError::WindowFailed::debug() const {
  return debug_form::tuple("WindowFailed", source ? source->debug() : "Unknown");
}

std::string LaunchError::NoGraphicsAdapter::display() const {
  return "a suitable graphics adapter or device could not be found";
}

}  // namespace tolva
