#pragma once
// A thin layer over libsndfile: decodes a whole audio stream, recognised by its content alone,
// into interleaved signed 16-bit values. Accepted are WAV, FLAC, Ogg Vorbis, MP3, AIFF/AIFF-C
// and Ogg Opus; anything else, whatever libsndfile could make of it, is "Unrecognized format".
// What they decode to (DecodedAudio) is the mix's: what it plays.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/error_enum.hpp"
#include "mix/decoded_audio.hpp"

namespace tolva {

// The decoders' one error: none of them recognised the data.
class DecoderError final : public ErrorEnum<DecoderError> {
 public:
  struct UnrecognizedFormat : UnitVariant<"UnrecognizedFormat", "Unrecognized format"> {};
  using Variant = std::variant<UnrecognizedFormat>;

  DecoderError(Variant variant = UnrecognizedFormat{}) : variant_(variant) {}  // NOLINT: implicit

 private:
  friend ErrorEnum;
  Variant variant_;
};

// Size of the buffer through which the decoders read a file.
inline constexpr std::size_t kDecoderReadBuffer = 8192;

// What a stream's header says, before anything is decoded.
struct AudioHeader {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  // The length the header announces: exact for most formats, an estimate for MP3, and whatever
  // a damaged or lying header claims. Only a guide for the memory to set aside.
  std::uint64_t announced_frames = 0;
  std::uint64_t file_bytes = 0;

  // Compressed audio rarely decodes to more than this many values per byte of file.
  static constexpr std::uint64_t kPlausibleValuesPerByte = 32;

  // The announced length, believed only as far as the file could plausibly hold it: a damaged
  // header can announce any length. Streams that really decode to more still can.
  [[nodiscard]] std::uint64_t credible_frames() const {
    return channels == 0
               ? 0
               : std::min(announced_frames, file_bytes * kPlausibleValuesPerByte / channels);
  }
  // What the credible length takes in memory, decoded.
  [[nodiscard]] std::uint64_t credible_bytes() const {
    return credible_frames() * channels * sizeof(std::int16_t);
  }
};

// What may end a decode before the stream does.
struct DecodeLimits {
  // The decoded values, with what growing their buffer needs for a moment, stay within this.
  std::uint64_t max_bytes = UINT64_MAX;
  // Asked between pieces of a few thousand frames; true abandons the decode.
  std::function<bool()> stop_requested;
};

// How a decode ended.
enum class DecodeEnd {
  Complete,   // the stream's end (or the damage where the decoders gave up)
  Stopped,    // stop_requested said so; the values are incomplete
  OverLimit,  // more values were coming than max_bytes allows; the values are incomplete
};

struct DecodeResult {
  DecodeEnd end = DecodeEnd::Complete;
  DecodedAudio audio;
  std::uint64_t bytes_needed = 0;  // for OverLimit: what the next step would have taken, at least
};

// A stream whose format has been recognised, ready to decode. Reads the descriptor it was
// opened on, which the caller keeps open and owns.
class AudioDecoder {
 public:
  // Recognises the format from the content of the file open on `fd`.
  [[nodiscard]] static std::expected<AudioDecoder, DecoderError> open(int fd);
  AudioDecoder(AudioDecoder&&) noexcept;
  AudioDecoder& operator=(AudioDecoder&&) noexcept;
  ~AudioDecoder();

  [[nodiscard]] const AudioHeader& header() const { return header_; }

  // Decodes the stream from its start. A stream that breaks off later is kept as far as it
  // decoded. May throw std::bad_alloc.
  [[nodiscard]] DecodeResult decode(const DecodeLimits& limits = {});

 private:
  struct Stream;
  explicit AudioDecoder(std::unique_ptr<Stream> stream);
  std::unique_ptr<Stream> stream_;
  AudioHeader header_;
};

// Decodes the file open for reading on `fd` from its start to its end, without limits. The
// descriptor stays open; the caller owns it. A stream that breaks off later is kept as far as
// it decoded.
[[nodiscard]] std::expected<DecodedAudio, DecoderError> decode_audio(int fd);

}  // namespace tolva
