#pragma once
// Synthesised sample files for tests and for the bundled examples: tones and clicks, written
// through libsndfile as WAV, FLAC, Ogg Vorbis, MP3, AIFF, AIFF-C, Ogg Opus or (as a format the
// system refuses) Sun/NeXT AU.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::testing {

// Opus takes only the rates 8000, 12000, 16000, 24000 and 48000 Hz.
enum class SampleFormat { Wav, Flac, OggVorbis, Mp3, Aiff, AiffC, Opus, Au };

// "wav", "flac", "ogg", "mp3", "aiff", "aifc", "opus", "au": the usual file name extension,
// without the dot.
[[nodiscard]] std::string_view extension_of(SampleFormat format);

// Interleaved 16-bit values of a sine tone: every channel carries the same wave, which starts
// at a quarter period (its peak), so the first value is never 0. `amplitude` is 0..1.
[[nodiscard]] std::vector<std::int16_t> tone_values(double frequency, double seconds, int rate,
                                                    int channels, double amplitude = 0.5);

// Interleaved 16-bit values of a click: a few loud frames, then silence.
[[nodiscard]] std::vector<std::int16_t> click_values(double seconds, int rate, int channels);

// Writes interleaved values as a file of `format`. Lossless formats keep them exactly.
[[nodiscard]] std::expected<void, std::string> write_values(const std::filesystem::path& path,
                                                            SampleFormat format,
                                                            const std::vector<std::int16_t>& values,
                                                            int rate, int channels);

[[nodiscard]] std::expected<void, std::string> write_tone(const std::filesystem::path& path,
                                                          SampleFormat format, double frequency,
                                                          double seconds, int rate, int channels,
                                                          double amplitude = 0.5);

[[nodiscard]] std::expected<void, std::string> write_click(const std::filesystem::path& path,
                                                           SampleFormat format, double seconds,
                                                           int rate, int channels);

// `files` varied tones in `dir`, as a user's library has them: WAV, FLAC, Ogg Vorbis and MP3 in
// turn, at 44.1 or 48 kHz, mono or stereo, 0.3 to 1 s long (about 3.5 minutes for 320 files), at
// levels from -34 to -2 dBFS. Returns their paths in order.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string> write_tone_set(
    const std::filesystem::path& dir, int files);

// `files` struck sounds in `dir`, as a drum kit has them: WAV, FLAC and AIFF in turn, at 44.1 kHz
// (every fifth at 48 kHz), mono or stereo, loud at once and then decaying, 0.3 to 6 s long
// (about 16 minutes for 300 files). Returns their paths in order.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string> write_struck_set(
    const std::filesystem::path& dir, int files);

}  // namespace tolva::testing
