/*
 * Synthesises 16-bit audio in memory and encodes it to disk through libsndfile. The generators
 * fill interleaved vectors, one value per channel per frame, and write_values is the single way
 * out: it checks the format, creates the parent directory, encodes and closes. The two set
 * builders derive each file's format, rate, channels, length and level from its index, so repeated
 * runs give the same mix, and they stop at the first failed write, leaving earlier files in place.
 */
#include "sample_files.hpp"

#include <sndfile.h>

#include <cmath>
#include <numbers>

namespace tolva::testing {
namespace {

int sndfile_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::Wav:
      return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case SampleFormat::Flac:
      return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case SampleFormat::OggVorbis:
      return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case SampleFormat::Mp3:
      return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    case SampleFormat::Aiff:
      return SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
    case SampleFormat::AiffC:  // little-endian AIFF is AIFF-C with the compression "sowt"
      return SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
    case SampleFormat::Opus:
      return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    case SampleFormat::Au:
      return SF_FORMAT_AU | SF_FORMAT_PCM_16;
  }
  // Reached only by a value outside the enum. 0 is no valid libsndfile format, so sf_format_check
  // in write_values turns it down.
  return 0;
}

}  // namespace

std::string_view extension_of(SampleFormat format) {
  switch (format) {
    case SampleFormat::Wav:
      return "wav";
    case SampleFormat::Flac:
      return "flac";
    case SampleFormat::OggVorbis:
      return "ogg";
    case SampleFormat::Mp3:
      return "mp3";
    case SampleFormat::Aiff:
      return "aiff";
    case SampleFormat::AiffC:
      return "aifc";
    case SampleFormat::Opus:
      return "opus";
    case SampleFormat::Au:
      return "au";
  }
  return "";
}

std::vector<std::int16_t> tone_values(double frequency, double seconds, int rate, int channels,
                                      double amplitude) {
  // Rounded, not truncated: a product such as 0.3 * 48000 may land a hair under 14400 in floating
  // point and would lose a frame.
  const auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
  std::vector<std::int16_t> values;
  values.reserve(frames * static_cast<std::size_t>(channels));
  for (std::size_t frame = 0; frame < frames; ++frame) {
    const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(frame) / rate;
    // At amplitude 0.5, frame 0 is 0.5 * 32767 = 16383.5, which lround takes to 16384. Above
    // amplitude 1 the peaks would no longer fit 16 bits.
    const auto value =
        static_cast<std::int16_t>(std::lround(amplitude * 32767.0 * std::cos(phase)));
    for (int channel = 0; channel < channels; ++channel) values.push_back(value);
  }
  return values;
}

std::vector<std::int16_t> click_values(double seconds, int rate, int channels) {
  const auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
  std::vector<std::int16_t> values(frames * static_cast<std::size_t>(channels), 0);
  // One millisecond by integer division: 44 frames at 44100 Hz, 48 at 48000, none below 1000 Hz.
  // The minimum keeps the loop inside the vector when the clip is shorter than that.
  const std::size_t loud = std::min<std::size_t>(frames, static_cast<std::size_t>(rate) / 1000);
  for (std::size_t frame = 0; frame < loud; ++frame) {
    const std::int16_t value = frame % 2 == 0 ? 24000 : -24000;
    for (int channel = 0; channel < channels; ++channel) {
      values[frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)] =
          value;
    }
  }
  return values;
}

std::expected<void, std::string> write_values(const std::filesystem::path& path,
                                              SampleFormat format,
                                              const std::vector<std::int16_t>& values, int rate,
                                              int channels) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = sndfile_format(format);
  // Must come before the division by channels further down: libsndfile refuses a channel count
  // below 1 here.
  if (!sf_format_check(&info)) {
    return std::unexpected("libsndfile cannot write " + std::string(extension_of(format)) +
                           " at this rate and channel count");
  }
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  // A failed open leaves no handle to ask, so the null argument fetches libsndfile's global error.
  if (!file) return std::unexpected(std::string(sf_strerror(nullptr)));
  const bool lossy = format == SampleFormat::OggVorbis || format == SampleFormat::Mp3 ||
                     format == SampleFormat::Opus;
  if (lossy) {
    double quality = 0.9;  // close to the source, so decoded tones stay recognisable
    // Has to precede the first write, since the encoder takes no new quality once audio has gone
    // in.
    sf_command(file, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
  }
  // Counts whole frames, so a trailing partial one is dropped: 7 stereo values make 3 frames.
  const auto frames = static_cast<sf_count_t>(values.size() / static_cast<std::size_t>(channels));
  sf_count_t written = 0;
  if (lossy) {
    // The lossy encoders get floats: libsndfile's 16-bit path to its MP3 encoder garbles
    // stereo.
    std::vector<float> floats(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) floats[i] = values[i] / 32768.0f;
    written = sf_writef_float(file, floats.data(), frames);
  } else {
    written = sf_writef_short(file, values.data(), frames);
  }
  // The message is copied before sf_close frees the handle. Closing can fail too, but its error is
  // reported only when the write left none.
  std::string error = written == frames ? "" : sf_strerror(file);
  if (sf_close(file) != 0 && error.empty()) error = "closing the file failed";
  if (!error.empty()) return std::unexpected(error);
  return {};
}

std::expected<void, std::string> write_tone(const std::filesystem::path& path, SampleFormat format,
                                            double frequency, double seconds, int rate,
                                            int channels, double amplitude) {
  return write_values(path, format, tone_values(frequency, seconds, rate, channels, amplitude),
                      rate, channels);
}

std::expected<void, std::string> write_click(const std::filesystem::path& path, SampleFormat format,
                                             double seconds, int rate, int channels) {
  return write_values(path, format, click_values(seconds, rate, channels), rate, channels);
}

std::expected<std::vector<std::filesystem::path>, std::string> write_tone_set(
    const std::filesystem::path& dir, int files) {
  constexpr SampleFormat kFormats[] = {SampleFormat::Wav, SampleFormat::Flac,
                                       SampleFormat::OggVorbis, SampleFormat::Mp3};
  std::vector<std::filesystem::path> written;
  for (int i = 0; i < files; ++i) {
    // File 5, for example, is FLAC at 48000 Hz in stereo, 0.8 s long, at amplitude 0.42 and 145
    // Hz. As 4 is even, format and channel count go together: WAV and Ogg Vorbis are mono here,
    // FLAC and MP3 stereo.
    const SampleFormat format = kFormats[i % 4];
    const int rate = i % 3 == 0 ? 44100 : 48000;
    const int channels = 1 + i % 2;
    const double seconds = 0.3 + 0.1 * (i % 8);
    const double amplitude = 0.02 + 0.08 * (i % 10);
    auto path = dir / ("sample" + std::to_string(i) + "." + std::string(extension_of(format)));
    if (auto done = write_tone(path, format, 110.0 + 7.0 * i, seconds, rate, channels, amplitude);
        !done) {
      return std::unexpected(done.error());
    }
    written.push_back(std::move(path));
  }
  return written;
}

std::expected<std::vector<std::filesystem::path>, std::string> write_struck_set(
    const std::filesystem::path& dir, int files) {
  constexpr SampleFormat kFormats[] = {SampleFormat::Wav, SampleFormat::Flac, SampleFormat::Aiff};
  std::vector<std::filesystem::path> written;
  // A fixed seed makes the noise repeatable. The state runs on from file to file, so changing one
  // file's length or channels alters the noise in those after it.
  std::uint64_t noise = 7;
  for (int i = 0; i < files; ++i) {
    const SampleFormat format = kFormats[i % 3];
    const int rate = i % 5 == 4 ? 48000 : 44100;
    const int channels = 1 + i % 2;
    const double seconds = 0.3 + 0.19 * (i % 31);
    const double decay = 1.5 + 0.7 * (i % 13);  // per second, in e-foldings
    const double level = 0.3 + 0.07 * (i % 10);
    const double pitch = 60.0 + 11.0 * (i % 17);
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<std::int16_t> values(frames * channels);
    for (std::size_t frame = 0; frame < frames; ++frame) {
      const double t = static_cast<double>(frame) / rate;
      const double envelope = level * std::exp(-decay * t);
      for (int c = 0; c < channels; ++c) {
        noise = noise * 6364136223846793005ull + 1442695040888963407ull;
        // The top 53 bits fill a double's precision exactly, giving 0 up to but not including 1,
        // then centred on 0. Each channel draws its own value, so stereo sides differ.
        const double hiss =
            static_cast<double>(noise >> 11) / static_cast<double>(1ull << 53) - 0.5;
        const double body = std::sin(2.0 * std::numbers::pi * pitch * t);
        // Cannot overflow: hiss adds at most 0.25 and body 0.5, and the highest level is 0.93, so
        // peaks stay below 0.7 of full scale.
        values[frame * channels + c] =
            static_cast<std::int16_t>(std::lround(32767.0 * envelope * (0.5 * hiss + 0.5 * body)));
      }
    }
    auto path = dir / ("struck" + std::to_string(i) + "." + std::string(extension_of(format)));
    if (auto done = write_values(path, format, values, rate, channels); !done) {
      return std::unexpected(done.error());
    }
    written.push_back(std::move(path));
  }
  return written;
}

}  // namespace tolva::testing
