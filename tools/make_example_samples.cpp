// Synthesises the bundled example samples: drum-like hits and tonal sounds, written as WAV,
// FLAC, Ogg Vorbis and MP3 so that the example exercises every supported format.
//
//   tolva-make-samples <output directory>

#include <fmt/format.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

using Voice = std::function<double(double t)>;  // seconds → value in [-1, 1]

double envelope(double t, double attack, double decay) {
  if (t < attack) return t / attack;
  return std::exp(-(t - attack) / decay);
}

Voice kick() {
  return [](double t) {
    // A sine whose pitch falls from 150 Hz to 45 Hz: the classic thump.
    const double phase = kTwoPi * (45.0 * t + (150.0 - 45.0) * 0.04 * (1.0 - std::exp(-t / 0.04)));
    return std::sin(phase) * envelope(t, 0.002, 0.18);
  };
}

Voice noise_hit(double decay, double tone_hz, double tone_mix, unsigned seed) {
  auto generator = std::make_shared<std::mt19937>(seed);
  auto last = std::make_shared<double>(0.0);
  return [=](double t) {
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    const double white = uniform(*generator);
    const double bright = white - *last;  // first difference: a simple high-pass
    *last = white;
    const double tone = std::sin(kTwoPi * tone_hz * t);
    return ((1.0 - tone_mix) * bright * 0.5 + tone_mix * tone) * envelope(t, 0.001, decay);
  };
}

Voice bell(double frequency) {
  return [=](double t) {
    // Inharmonic partials decaying at different speeds.
    const double partials = std::sin(kTwoPi * frequency * t) * std::exp(-t / 1.2) +
                            0.5 * std::sin(kTwoPi * frequency * 2.76 * t) * std::exp(-t / 0.5) +
                            0.25 * std::sin(kTwoPi * frequency * 5.40 * t) * std::exp(-t / 0.25);
    return 0.55 * partials * envelope(t, 0.003, 10.0);
  };
}

Voice chord(std::vector<double> frequencies, double length) {
  return [=](double t) {
    double sum = 0.0;
    for (double f : frequencies)
      sum += std::sin(kTwoPi * f * t) + 0.3 * std::sin(kTwoPi * 2 * f * t);
    const double fade = std::min(1.0, (length - t) / 0.3);
    return 0.6 * sum / (1.3 * static_cast<double>(frequencies.size())) * envelope(t, 0.08, 2.5) *
           fade;
  };
}

// A steady drone made to loop: every partial and the slow swell complete whole cycles in
// `length` seconds, and nothing fades, so its last frame leads into its first without a seam.
Voice drone(double length) {
  return [=](double t) {
    const double cycle = 1.0 / length;  // each frequency below is a whole number of these
    const double swell = 0.75 + 0.25 * std::cos(kTwoPi * cycle * t);
    const double sum = std::sin(kTwoPi * 110.0 * t) + 0.5 * std::sin(kTwoPi * 165.0 * t) +
                       0.3 * std::sin(kTwoPi * 220.5 * t);
    return 0.45 * swell * sum / 1.8;
  };
}

bool write(const std::filesystem::path& path, int format, int channels, double seconds,
           const Voice& voice) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) {
    fmt::print(stderr, "{}: {}\n", path.string(), sf_strerror(nullptr));
    return false;
  }
  if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG ||
      (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
    double quality = 0.6;
    sf_command(file, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof(quality));
  }
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  // Written as floats: libsndfile's MP3 encoder garbles stereo 16-bit input.
  std::vector<float> values(frames * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double value = std::clamp(voice(t), -1.0, 1.0);
    for (int c = 0; c < channels; ++c) {
      // A slight stereo offset keeps the two channels from being identical.
      const double pan = channels == 2 ? (c == 0 ? 0.95 : 1.0) : 1.0;
      values[i * channels + c] = static_cast<float>(value * pan * 0.92);
    }
  }
  const auto written = sf_write_float(file, values.data(), static_cast<sf_count_t>(values.size()));
  sf_close(file);
  return written == static_cast<sf_count_t>(values.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: {} <output directory>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out / "drums");
  std::filesystem::create_directories(out / "bells");

  constexpr int kWav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  constexpr int kFlac = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  constexpr int kOgg = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  constexpr int kMp3 = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;

  const struct {
    const char* name;
    int format;
    int channels;
    double seconds;
    Voice voice;
  } samples[] = {
      {"drums/kick.wav", kWav, 1, 0.6, kick()},
      {"drums/snare.flac", kFlac, 1, 0.4, noise_hit(0.09, 190.0, 0.35, 7)},
      {"drums/hat.ogg", kOgg, 2, 0.25, noise_hit(0.03, 0.0, 0.0, 11)},
      {"drums/clap.mp3", kMp3, 2, 0.4, noise_hit(0.06, 1200.0, 0.1, 13)},
      {"bells/bell-c.flac", kFlac, 2, 2.0, bell(523.25)},
      {"bells/bell-e.ogg", kOgg, 2, 2.0, bell(659.25)},
      {"bells/bell-g.mp3", kMp3, 2, 2.0, bell(783.99)},
      {"pad-major.ogg", kOgg, 2, 3.0, chord({261.63, 329.63, 392.00}, 3.0)},
      {"pad-minor.wav", kWav, 1, 2.0, chord({220.00, 261.63, 329.63}, 2.0)},
      {"drone-loop.flac", kFlac, 2, 2.0, drone(2.0)},
  };
  bool ok = true;
  for (const auto& sample : samples) {
    ok = write(out / sample.name, sample.format, sample.channels, sample.seconds, sample.voice) &&
         ok;
  }
  return ok ? 0 : 1;
}
