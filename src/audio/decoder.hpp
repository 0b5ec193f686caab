#pragma once
// A thin layer over libsndfile: decodes a whole audio stream, recognised by its content alone,
// into interleaved signed 16-bit values. Accepted are WAV, FLAC, Ogg Vorbis and MP3; anything
// else, whatever libsndfile could make of it, is "Unrecognized format".

#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "audio/channel_layout.hpp"
#include "base/error_enum.hpp"

namespace tolva {

// Decoded audio: never changed after decoding, shared read-only by whoever plays it.
struct DecodedAudio {
  std::vector<std::int16_t> values;  // interleaved, channels values per frame
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  // Where each channel belongs, as the file states it (a WAVE_FORMAT_EXTENSIBLE mask, a CAF or
  // FLAC channel map); empty when it states nothing. Checked when played (usable_layout).
  std::vector<audio::Speaker> layout;

  [[nodiscard]] std::size_t frames() const { return channels ? values.size() / channels : 0; }
};

// The decoders' one error: none of them recognised the data.
class DecoderError final : public ErrorEnum<DecoderError> {
 public:
  enum class Kind { UnrecognizedFormat };
  struct UnrecognizedFormat {
    static constexpr Kind kind = Kind::UnrecognizedFormat;
    [[nodiscard]] std::string display() const { return "Unrecognized format"; }
    [[nodiscard]] std::string debug() const { return "UnrecognizedFormat"; }
  };
  using Variant = std::variant<UnrecognizedFormat>;

  DecoderError(Variant variant = UnrecognizedFormat{}) : variant_(variant) {}  // NOLINT: implicit

 private:
  friend ErrorEnum;
  Variant variant_;
};

// Size of the buffer through which the decoders read a file.
inline constexpr std::size_t kDecoderReadBuffer = 8192;

// Decodes the file open for reading on `fd` from its start to its end. The descriptor stays
// open; the caller owns it. A stream that breaks off later is kept as far as it decoded.
[[nodiscard]] std::expected<DecodedAudio, DecoderError> decode_audio(int fd);

}  // namespace tolva
