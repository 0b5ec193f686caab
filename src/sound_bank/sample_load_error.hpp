#pragma once
// Why a sample file could not be loaded: the system refused to open it, or no decoder
// recognised its content.

#include <filesystem>
#include <string>
#include <variant>

#include "audio/decoder.hpp"
#include "base/error_enum.hpp"
#include "base/io_error.hpp"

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

  [[nodiscard]] static SampleLoadError io(IoError source, std::filesystem::path file = {}) {
    SampleLoadError error(IO{std::move(source)});
    error.file_ = std::move(file);
    return error;
  }
  [[nodiscard]] static SampleLoadError decode(DecoderError source,
                                              std::filesystem::path file = {}) {
    SampleLoadError error(Decode{source});
    error.file_ = std::move(file);
    return error;
  }

  // The resolved path of the file that failed. Not part of either rendering, which keep their
  // wording; the sound worker names the file when it reports the error itself.
  [[nodiscard]] const std::filesystem::path& file() const { return file_; }

 private:
  friend ErrorEnum;
  Variant variant_;
  std::filesystem::path file_;
};

}  // namespace tolva
