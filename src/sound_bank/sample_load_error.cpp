#include "sound_bank/sample_load_error.hpp"

#include "base/debug_form.hpp"

namespace tolva {

std::string SampleLoadError::IO::display() const {
  return "Failed to read sample from file: " + source.display();
}

std::string SampleLoadError::IO::debug() const {
  return debug_form::Record("IO").field("source", source.debug()).finish();
}

std::string SampleLoadError::Decode::display() const {
  return "Failed to decode sample: " + source.display();
}

std::string SampleLoadError::Decode::debug() const {
  return debug_form::Record("Decode").field("source", source.debug()).finish();
}

}  // namespace tolva
