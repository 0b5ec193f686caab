#pragma once
// The audio output: SDL's audio device on the system's default output, and sinks on it.
//
// A sink is one voice of the output's own mixer. It plays the cursors appended to it, each
// over shared decoded audio, at the gain it was appended with, converted to the device's rate and
// mapped onto its channel layout.
// Releasing a sink silences it at the next audio block; the release never waits for the audio
// thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <variant>

#include "audio/mixer.hpp"
#include "base/error_enum.hpp"
#include "audio/decoder.hpp"

namespace tolva {

class AudioOutputError final : public ErrorEnum<AudioOutputError> {
 public:
  enum class Kind { NoDevice, BackendSpecific };
  struct NoDevice {
    static constexpr Kind kind = Kind::NoDevice;
    [[nodiscard]] std::string display() const { return "NoDevice"; }
    [[nodiscard]] std::string debug() const { return "NoDevice"; }
  };
  struct BackendSpecific {
    static constexpr Kind kind = Kind::BackendSpecific;
    std::string description;
    // "A backend-specific error has occurred: {description}"
    [[nodiscard]] std::string display() const;
    // BackendSpecific { description: "..." }
    [[nodiscard]] std::string debug() const;
  };
  using Variant = std::variant<NoDevice, BackendSpecific>;

  AudioOutputError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit

  [[nodiscard]] static AudioOutputError no_device() { return AudioOutputError(NoDevice{}); }
  [[nodiscard]] static AudioOutputError backend_specific(std::string description) {
    return AudioOutputError(BackendSpecific{std::move(description)});
  }

 private:
  friend ErrorEnum;
  Variant variant_;
};

class AudioSink {
 public:
  AudioSink(AudioSink&&) noexcept = default;
  AudioSink& operator=(AudioSink&& other) noexcept;
  AudioSink(const AudioSink&) = delete;
  AudioSink& operator=(const AudioSink&) = delete;
  ~AudioSink();  // stops the sound at once

  // Queues a cursor over `audio` from its first value, scaled by `gain`; it plays after what is
  // queued already.
  [[nodiscard]] std::expected<void, AudioOutputError> append(
      std::shared_ptr<const DecodedAudio> audio, float gain = 1.0f);
  // Before the first append: this sink sounds over the others instead of after a cut, so the
  // output limits their sum (see PeakLimiter).
  void set_layered();

 private:
  friend class AudioOutput;
  explicit AudioSink(std::shared_ptr<audio::Voice> voice) : voice_(std::move(voice)) {}
  void release();

  std::shared_ptr<audio::Voice> voice_;
};

struct AudioOutputOptions {
  // Frames per audio block: the device period the callback works in.
  std::uint16_t period_frames = 256;
};

class AudioOutput {
 public:
  // Opens and starts the default output device in the format SDL prefers for it. The SDL
  // environment (SDL_AUDIODRIVER, SDL_AUDIO_FREQUENCY, SDL_AUDIO_CHANNELS, ...) is honoured.
  [[nodiscard]] static std::expected<AudioOutput, AudioOutputError> open(
      AudioOutputOptions options = {});

  AudioOutput(AudioOutput&& other) noexcept;
  AudioOutput& operator=(AudioOutput&&) = delete;
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;
  ~AudioOutput();  // stops the device, then frees every voice

  // A new, empty sink; NoDevice once the device is gone or while the output is quiet.
  [[nodiscard]] std::expected<AudioSink, AudioOutputError> create_sink();

  // Closes the device while keeping SDL's audio and the mixer: the sound server then has no
  // stream to serve. Only when no voice is in memory (nothing sounds, nothing waits to be freed);
  // returns whether the output is quiet now.
  bool go_quiet();
  // Opens the device again after go_quiet, in the format the device prefers now, and leaves it
  // paused until start(), so that the sound the stream was opened for can be queued before the
  // callback first runs. (SDL sends silence while a device is paused, so this gains a period
  // only when its thread has not sent one yet; it never costs one.) The errors of open. Nothing
  // to do when the device is open.
  [[nodiscard]] std::expected<void, AudioOutputError> resume();
  // Lets the audio thread run (again); nothing to do when it runs or the output is quiet.
  void start();
  [[nodiscard]] bool quiet() const;

  // Frees the voices of released sinks that the audio thread has let go of. create_sink does
  // this too; call it when no new sink is coming, so that a burst's voices do not linger.
  void collect_released() { mixer_->collect_retired(); }
  // Voices not yet freed: one per live sink, plus released ones the audio thread still holds.
  [[nodiscard]] std::size_t voices_in_memory() const { return mixer_->voices_in_memory(); }

  [[nodiscard]] audio::DeviceFormat format() const { return mixer_->device(); }
  [[nodiscard]] std::uint16_t period_frames() const { return period_frames_; }

 private:
  // The SDL side: the library's guard and the open device.
  struct Device;
  AudioOutput(std::unique_ptr<Device> device, std::unique_ptr<audio::Mixer> mixer);

  std::unique_ptr<Device> device_;  // ~AudioOutput closes it before the mixer goes
  std::unique_ptr<audio::Mixer> mixer_;
  std::uint16_t period_frames_ = 0;
  AudioOutputOptions options_;
};

}  // namespace tolva
