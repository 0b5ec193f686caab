#pragma once
// Why a sample file could not be loaded: the system refused to open it or it is not a plain
// file, no decoder recognised its content, the output could not play it, or it would not fit in
// memory.

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "base/error_enum.hpp"
#include "base/io_error.hpp"
#include "decode/decoder.hpp"
#include "mix/playback_limits.hpp"

namespace tolva {

// Memory that could not be had while loading is an IO error, "Cannot allocate memory (os error
// 12)"; a file that is not a plain one is "not a regular file (a FIFO)".
class SampleLoadError final : public ErrorEnum<SampleLoadError> {
 public:
  struct IO {
    IoError source;
    static constexpr auto shape = debug_form::record("IO", "source");
    std::string display() const { return "Failed to read sample from file: " + source.display(); }
  };
  struct Decode {
    DecoderError source;
    static constexpr auto shape = debug_form::record("Decode", "source");
    std::string display() const { return "Failed to decode sample: " + source.display(); }
  };
  struct Unplayable {
    audio::UnplayableError source;
    static constexpr auto shape = debug_form::record("Unplayable", "source");
    std::string display() const { return "Cannot play sample: " + source.display(); }
  };
  struct TooLarge {
    std::uint64_t needed_bytes;
    std::uint64_t available_bytes;
    static constexpr auto shape = debug_form::record("TooLarge", "needed_bytes", "available_bytes");
    std::string display() const;
  };
  using Variant = std::variant<IO, Decode, Unplayable, TooLarge>;
  SampleLoadError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit

  [[nodiscard]] static SampleLoadError with_file(Variant variant, std::filesystem::path file) {
    SampleLoadError error(std::move(variant));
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
