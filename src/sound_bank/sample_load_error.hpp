#pragma once
// Why a sample file could not be loaded: the system refused to open it, or no decoder
// recognised its content.

#include <string>
#include <variant>

#include "base/error_enum.hpp"
#include "base/io_error.hpp"
#include "audio/decoder.hpp"

namespace tolva {

// Why a sample could not be loaded.
//   IO:     "Failed to read sample from file: {system message} (os error {n})"
//   Decode: "Failed to decode sample: Unrecognized format"
class SampleLoadError final : public ErrorEnum<SampleLoadError> {
 public:
  enum class Kind { IO, Decode };
  struct IO {
    static constexpr Kind kind = Kind::IO;
    IoError source;
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const;
  };
  struct Decode {
    static constexpr Kind kind = Kind::Decode;
    DecoderError source;
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const;
  };
  using Variant = std::variant<IO, Decode>;

  SampleLoadError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit

  [[nodiscard]] static SampleLoadError io(IoError source) {
    return SampleLoadError(IO{std::move(source)});
  }
  [[nodiscard]] static SampleLoadError decode(DecoderError source) {
    return SampleLoadError(Decode{source});
  }

 private:
  friend ErrorEnum;
  Variant variant_;
};

}  // namespace tolva
