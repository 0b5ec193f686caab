/*
 * Builds the debug text of a converter failure, its message passed through debug_form::quoted.
 */
#include "mix/resampler_error.hpp"

#include "base/debug_form.hpp"

namespace tolva::audio {

std::string ResamplerError::Converter::debug() const {
  return debug_form::Record("Converter").field("message", debug_form::quoted(message)).finish();
}

}  // namespace tolva::audio
