#include "decode/decoder.hpp"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace tolva {
namespace {

// Reads the file for libsndfile through one fixed buffer, so that the decoders' many small
// reads become few system calls.
class BufferedFile {
 public:
  explicit BufferedFile(int fd) : fd_(fd) {}

  sf_count_t length() const {
    struct stat info {};
    if (fstat(fd_, &info) != 0) return -1;
    return static_cast<sf_count_t>(info.st_size);
  }

  sf_count_t seek(sf_count_t offset, int whence) {
    sf_count_t target = offset;
    if (whence == SEEK_CUR) target = position_ + offset;
    if (whence == SEEK_END) target = length() + offset;
    if (target < 0) return -1;
    position_ = target;
    return position_;
  }

  sf_count_t read(void* destination, sf_count_t count) {
    auto* out = static_cast<unsigned char*>(destination);
    sf_count_t done = 0;
    while (done < count) {
      if (!buffered(position_) && !fill(position_)) break;
      const auto offset = static_cast<std::size_t>(position_ - buffer_start_);
      const auto piece =
          std::min<sf_count_t>(count - done, static_cast<sf_count_t>(buffer_length_ - offset));
      std::memcpy(out + done, buffer_.data() + offset, static_cast<std::size_t>(piece));
      done += piece;
      position_ += piece;
    }
    return done;
  }

  sf_count_t tell() const { return position_; }

 private:
  bool buffered(sf_count_t at) const {
    return at >= buffer_start_ && at < buffer_start_ + static_cast<sf_count_t>(buffer_length_);
  }

  bool fill(sf_count_t at) {
    ssize_t got = 0;
    do {
      got = pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(at));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;  // end of file, or a read error: the stream ends here
    buffer_start_ = at;
    buffer_length_ = static_cast<std::size_t>(got);
    return true;
  }

  int fd_;
  sf_count_t position_ = 0;
  sf_count_t buffer_start_ = 0;
  std::size_t buffer_length_ = 0;
  std::array<unsigned char, kDecoderReadBuffer> buffer_{};
};

BufferedFile& file_of(void* user) {
  return *static_cast<BufferedFile*>(user);
}

SF_VIRTUAL_IO virtual_io() {
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* user) { return file_of(user).length(); };
  io.seek = [](sf_count_t offset, int whence, void* user) {
    return file_of(user).seek(offset, whence);
  };
  io.read = [](void* destination, sf_count_t count, void* user) {
    return file_of(user).read(destination, count);
  };
  io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };  // read only
  io.tell = [](void* user) { return file_of(user).tell(); };
  return io;
}

// libsndfile knows many more formats than the ones this system accepts.
bool accepted(int format) {
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_FLAC:
    case SF_FORMAT_MPEG:
    case SF_FORMAT_AIFF:  // AIFF-C too: libsndfile tells it apart only by its subformat
      return true;
    case SF_FORMAT_OGG:
      return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS ||
             (format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS;
    default:
      return false;
  }
}

// Formats whose decoder delivers floating-point values.
bool decodes_to_float(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
      return true;
    default:
      return false;
  }
}

// The file's own statement of where its channels belong, in our terms; empty when it makes
// none. Positions this system does not place come out as Unknown.
std::vector<audio::Speaker> stated_layout(SNDFILE* stream, std::size_t channels) {
  using enum audio::Speaker;
  std::vector<int> map(channels, SF_CHANNEL_MAP_INVALID);
  if (sf_command(stream, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                 static_cast<int>(map.size() * sizeof(int))) != SF_TRUE) {
    return {};
  }
  std::vector<audio::Speaker> layout;
  layout.reserve(channels);
  for (const int position : map) {
    switch (position) {
      case SF_CHANNEL_MAP_MONO:
        layout.push_back(Mono);
        break;
      case SF_CHANNEL_MAP_LEFT:
      case SF_CHANNEL_MAP_FRONT_LEFT:
        layout.push_back(FrontLeft);
        break;
      case SF_CHANNEL_MAP_RIGHT:
      case SF_CHANNEL_MAP_FRONT_RIGHT:
        layout.push_back(FrontRight);
        break;
      case SF_CHANNEL_MAP_CENTER:
      case SF_CHANNEL_MAP_FRONT_CENTER:
        layout.push_back(FrontCenter);
        break;
      case SF_CHANNEL_MAP_REAR_CENTER:
        layout.push_back(BackCenter);
        break;
      case SF_CHANNEL_MAP_REAR_LEFT:
        layout.push_back(BackLeft);
        break;
      case SF_CHANNEL_MAP_REAR_RIGHT:
        layout.push_back(BackRight);
        break;
      case SF_CHANNEL_MAP_LFE:
        layout.push_back(LowFrequency);
        break;
      case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
        layout.push_back(FrontLeftOfCenter);
        break;
      case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
        layout.push_back(FrontRightOfCenter);
        break;
      case SF_CHANNEL_MAP_SIDE_LEFT:
        layout.push_back(SideLeft);
        break;
      case SF_CHANNEL_MAP_SIDE_RIGHT:
        layout.push_back(SideRight);
        break;
      case SF_CHANNEL_MAP_TOP_CENTER:
        layout.push_back(TopCenter);
        break;
      case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
        layout.push_back(TopFrontLeft);
        break;
      case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
        layout.push_back(TopFrontRight);
        break;
      case SF_CHANNEL_MAP_TOP_FRONT_CENTER:
        layout.push_back(TopFrontCenter);
        break;
      case SF_CHANNEL_MAP_TOP_REAR_LEFT:
        layout.push_back(TopBackLeft);
        break;
      case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
        layout.push_back(TopBackRight);
        break;
      case SF_CHANNEL_MAP_TOP_REAR_CENTER:
        layout.push_back(TopBackCenter);
        break;
      default:
        layout.push_back(Unknown);
        break;
    }
  }
  return layout;
}

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

constexpr std::uint64_t kValueBytes = sizeof(std::int16_t);

}  // namespace

// The open stream: libsndfile's handle over the buffered file, which must stay where it is.
struct AudioDecoder::Stream {
  explicit Stream(int fd) : file(fd) {}
  BufferedFile file;
  SF_VIRTUAL_IO io = virtual_io();
  SF_INFO info{};  // format 0: let the content decide
  std::unique_ptr<SNDFILE, SndfileCloser> handle;
};

AudioDecoder::AudioDecoder(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}
AudioDecoder::AudioDecoder(AudioDecoder&&) noexcept = default;
AudioDecoder& AudioDecoder::operator=(AudioDecoder&&) noexcept = default;
AudioDecoder::~AudioDecoder() = default;

std::expected<AudioDecoder, DecoderError> AudioDecoder::open(int fd) {
  auto stream = std::make_unique<Stream>(fd);
  stream->handle.reset(sf_open_virtual(&stream->io, SFM_READ, &stream->info, &stream->file));
  const SF_INFO& info = stream->info;
  if (!stream->handle || !accepted(info.format) || info.channels <= 0 || info.channels > 0xffff ||
      info.samplerate <= 0) {
    return std::unexpected(DecoderError{});
  }
  // Floating-point data is scaled to the full 16-bit range, not truncated. Only for such data:
  // on FLAC the command makes a stream with a damaged frame yield nothing at all.
  if (decodes_to_float(info.format)) {
    sf_command(stream->handle.get(), SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);
  }
  AudioDecoder decoder(std::move(stream));
  decoder.header_.channels = static_cast<std::uint16_t>(info.channels);
  decoder.header_.sample_rate = static_cast<std::uint32_t>(info.samplerate);
  decoder.header_.announced_frames = info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
  decoder.header_.file_bytes =
      static_cast<std::uint64_t>(std::max<sf_count_t>(decoder.stream_->file.length(), 0));
  return decoder;
}

DecodeResult AudioDecoder::decode(const DecodeLimits& limits) {
  SNDFILE* handle = stream_->handle.get();
  DecodeResult result;
  DecodedAudio& audio = result.audio;
  audio.channels = header_.channels;
  audio.sample_rate = header_.sample_rate;
  const auto channels = static_cast<std::size_t>(header_.channels);
  audio.layout = stated_layout(handle, channels);
  const std::uint64_t max_values = limits.max_bytes / kValueBytes;
  // Read in pieces: a decoder that meets a damaged frame drops the whole read it happened in,
  // so small reads keep everything before the damage.
  constexpr sf_count_t kReadChunkFrames = 4096;
  // The announced length is exact for most formats and an estimate for MP3: reserve it, so the
  // values take no more memory than they need; but no more than the file could plausibly hold,
  // nor more than the limit. Longer streams still grow as they decode.
  const std::uint64_t reserved_frames = std::min(header_.credible_frames(), max_values / channels);
  audio.values.reserve(static_cast<std::size_t>(reserved_frames) * channels);
  std::vector<std::int16_t> overflow;  // for data beyond the announced length
  for (;;) {
    if (limits.stop_requested && limits.stop_requested()) {
      result.end = DecodeEnd::Stopped;
      return result;
    }
    const std::size_t used = audio.values.size();
    const std::size_t room = audio.values.capacity() - used;
    sf_count_t got = 0;
    if (room >= channels) {
      const auto frames = std::min(static_cast<sf_count_t>(room / channels), kReadChunkFrames);
      audio.values.resize(used + static_cast<std::size_t>(frames) * channels);
      got = sf_readf_short(handle, audio.values.data() + used, frames);
      audio.values.resize(used + static_cast<std::size_t>(std::max<sf_count_t>(got, 0)) * channels);
    } else {
      overflow.resize(static_cast<std::size_t>(kReadChunkFrames) * channels);
      got = sf_readf_short(handle, overflow.data(), kReadChunkFrames);
      if (got > 0) {
        // Growing copies the values: the old and the new buffer are both held for a moment.
        const std::uint64_t capacity = audio.values.capacity();
        const std::uint64_t after = used + static_cast<std::uint64_t>(got) * channels;
        std::uint64_t grown = std::max(after, capacity * 2);
        if (capacity + grown > max_values)
          grown = max_values > capacity ? max_values - capacity : 0;
        if (grown < after) {
          result.end = DecodeEnd::OverLimit;
          result.bytes_needed = (capacity + after) * kValueBytes;
          return result;
        }
        audio.values.reserve(static_cast<std::size_t>(grown));
        audio.values.insert(audio.values.end(), overflow.begin(),
                            overflow.begin() + static_cast<std::ptrdiff_t>(got) *
                                                   static_cast<std::ptrdiff_t>(channels));
      }
    }
    if (got <= 0) break;
  }
  const std::uint64_t capacity = audio.values.capacity();
  const std::uint64_t size = audio.values.size();
  if (capacity > size + size / 64 && capacity + size <= max_values) audio.values.shrink_to_fit();
  return result;
}

std::expected<DecodedAudio, DecoderError> decode_audio(int fd) {
  auto decoder = AudioDecoder::open(fd);
  if (!decoder) return std::unexpected(decoder.error());
  return std::move(decoder->decode().audio);
}

}  // namespace tolva
