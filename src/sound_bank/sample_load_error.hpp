#pragma once
// Why a sample file could not be loaded: the system refused to open it, or no decoder
// recognised its content.

#include <string>
#include <variant>

#include "base/error.hpp"
#include "base/io_error.hpp"
#include "audio/decoder.hpp"

namespace tolva {

// Why a sample could not be loaded.
//   IO:     "Failed to read sample from file: {system message} (os error {n})"
//   Decode: "Failed to decode sample: Unrecognized format"
class SampleLoadError final : public Error {
 public:
  enum class Kind { IO, Decode };

  [[nodiscard]] static SampleLoadError io(IoError source) {
    return SampleLoadError(std::move(source));
  }
  [[nodiscard]] static SampleLoadError decode(DecoderError source) {
    return SampleLoadError(source);
  }

  [[nodiscard]] Kind kind() const {
    return std::holds_alternative<IoError>(source_) ? Kind::IO : Kind::Decode;
  }
  [[nodiscard]] std::string display() const override;
  [[nodiscard]] std::string debug() const override;
  [[nodiscard]] const Error* source() const override;

 private:
  explicit SampleLoadError(std::variant<IoError, DecoderError> source)
      : source_(std::move(source)) {}
  std::variant<IoError, DecoderError> source_;
};

}  // namespace tolva
