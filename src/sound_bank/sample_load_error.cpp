#include "sound_bank/sample_load_error.hpp"

#include "base/debug_form.hpp"

namespace tolva {

std::string SampleLoadError::display() const {
  if (const auto* io = std::get_if<IoError>(&source_)) {
    return "Failed to read sample from file: " + io->display();
  }
  return "Failed to decode sample: " + std::get<DecoderError>(source_).display();
}

std::string SampleLoadError::debug() const {
  const char* name = kind() == Kind::IO ? "IO" : "Decode";
  return debug_form::Record(name).field("source", source()->debug()).finish();
}

const Error* SampleLoadError::source() const {
  return std::visit([](const auto& inner) -> const Error* { return &inner; }, source_);
}

}  // namespace tolva
