/*
 * Turns the kind of a launch failure into the user's sentence or the debug form; only the debug
 * form of WindowFailed includes the source.
 */
#include "window/launch_error.hpp"

#include "base/debug_form.hpp"

namespace tolva {

std::string LaunchError::display() const {
  switch (kind_) {
    case Kind::WindowFailed:
      return "the application window could not be created";
    case Kind::NoGraphicsAdapter:
      return "a suitable graphics adapter or device could not be found";
  }
  return {};
}

std::string LaunchError::debug() const {
  switch (kind_) {
    case Kind::WindowFailed:
      // A null source prints as Unknown.
      return debug_form::tuple("WindowFailed", source_ ? source_->debug() : "Unknown");
    case Kind::NoGraphicsAdapter:
      return "NoGraphicsAdapter";
  }
  return {};
}

}  // namespace tolva
