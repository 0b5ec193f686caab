#pragma once
// One loaded sample file: decoded completely at start, never changed afterwards, and shared by
// reference count between the sample table, the banks and every cursor that plays it.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "platform/error.hpp"
#include "platform/io_error.hpp"
#include "platform/sample_decoder.hpp"

namespace tolva {

struct Sample {
  std::filesystem::path path;                 // the resolved path that caused the load
  std::shared_ptr<const DecodedAudio> audio;  // shared with the cursors that play it
};

using SampleHandle = std::shared_ptr<const Sample>;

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

// Opens the file read-only and decodes all of it; the format comes from the content alone.
[[nodiscard]] std::expected<Sample, SampleLoadError> load_sample(
    const std::filesystem::path& resolved_path);

}  // namespace tolva
