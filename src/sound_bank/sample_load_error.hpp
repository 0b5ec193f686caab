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

// Why a sample could not be loaded.
//   IO:         "Failed to read sample from file: {system message} (os error {n})", or
//               "Failed to read sample from file: not a regular file (a FIFO)"; memory that
//               could not be had while loading is "Cannot allocate memory (os error 12)"
//   Decode:     "Failed to decode sample: Unrecognized format"
//   Unplayable: "Cannot play sample: {why}"   Unplayable { source: SampleRateTooLow { .. } }
//   TooLarge:   "Sample too large: decoded it needs at least {n} MiB of memory, more than the
//               {m} MiB available"   TooLarge { needed_bytes: n, available_bytes: m }
class SampleLoadError final : public ErrorEnum<SampleLoadError> {
 public:
  enum class Kind { IO, Decode, Unplayable, TooLarge };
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
  struct Unplayable {
    static constexpr Kind kind = Kind::Unplayable;
    audio::UnplayableError source;
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const;
  };
  struct TooLarge {
    static constexpr Kind kind = Kind::TooLarge;
    std::uint64_t needed_bytes;
    std::uint64_t available_bytes;
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const;
  };
  using Variant = std::variant<IO, Decode, Unplayable, TooLarge>;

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
