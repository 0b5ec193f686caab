#include "sound_bank/sample_load_error.hpp"

#include <fmt/format.h>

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

std::string SampleLoadError::Unplayable::display() const {
  return "Cannot play sample: " + source.display();
}

std::string SampleLoadError::Unplayable::debug() const {
  return debug_form::Record("Unplayable").field("source", source.debug()).finish();
}

namespace {

std::string mebibytes(std::uint64_t bytes) {
  return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

}  // namespace

std::string SampleLoadError::TooLarge::display() const {
  return fmt::format(
      "Sample too large: decoded it needs at least {} of memory, more than the {} "
      "available",
      mebibytes(needed_bytes), mebibytes(available_bytes));
}

std::string SampleLoadError::TooLarge::debug() const {
  return debug_form::Record("TooLarge")
      .field("needed_bytes", std::to_string(needed_bytes))
      .field("available_bytes", std::to_string(available_bytes))
      .finish();
}

}  // namespace tolva
