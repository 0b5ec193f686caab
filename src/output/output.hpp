#pragma once
// The audio output: a stream on the system's default output, through SDL or PipeWire, and sinks
// on it.
//
// A sink is one voice of the output's own mixer, or two when the output offers a virtual
// microphone too (a voice on the microphone's mixer, which its stream renders on the same
// realtime thread, in the same cycles): one play, both outputs in step. It plays the cursors
// appended to it, each over shared decoded audio, at the gain it was appended with, converted to
// the device's rate and mapped onto its channel layout. Releasing a sink fades it out from the next
// audio block (over its envelope's fade-out, at least a declick of 3 ms) and then silences it; the
// release never waits for the audio thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "mix/decoded_audio.hpp"
#include "mix/mixer.hpp"
#include "output/audio_server.hpp"
#include "output/output_device.hpp"
#include "output/output_error.hpp"

namespace tolva {

class AudioSink {
 public:
  AudioSink(AudioSink&&) noexcept = default;
  AudioSink& operator=(AudioSink&& other) noexcept;
  AudioSink(const AudioSink&) = delete;
  AudioSink& operator=(const AudioSink&) = delete;
  ~AudioSink();  // stops the sound at once

  // Queues `sound`, prepared for this output's format, from its first value; it plays after
  // what is queued already. Allocates nothing.
  [[nodiscard]] std::expected<void, AudioOutputError> append(audio::PreparedSound sound);
  // The same for `audio` at `gain`, prepared here first: converted to the output's format
  // where it does not fit it, which a play should not wait for (see prepare_sound).
  [[nodiscard]] std::expected<void, AudioOutputError> append(
      std::shared_ptr<const DecodedAudio> audio, float gain = 1.0f);
  // The format the sink plays in; what a sound is prepared for.
  [[nodiscard]] audio::DeviceFormat format() const;
  // Before the first append: this sink sounds over the others instead of after a cut, so the
  // output limits their sum (see PeakLimiter).
  void set_layered();
  // Before the first append: how the sink's sound loops and fades (see audio::Envelope); its
  // fade-out is what releasing the sink takes.
  void set_envelope(audio::Envelope envelope);
  // Whether the sink still has sound to give: its sound has not played to its end (a looping one
  // never does) and no steal has silenced it.
  [[nodiscard]] bool sounds() const;

 private:
  friend class AudioOutput;
  // A voice on one output's mixer, with that output's own volume.
  struct Lane {
    std::shared_ptr<audio::Voice> voice;
    float gain = 1.0f;
  };
  // The speakers' lane, then the virtual microphone's; either may be empty, not both.
  AudioSink(Lane speakers, Lane microphone) : lanes_{std::move(speakers), std::move(microphone)} {}
  void release();
  [[nodiscard]] const audio::Voice* first_voice() const;

  std::array<Lane, 2> lanes_;
};

// Where a sink sounds: on every output (the default), or on one. Without a virtual microphone
// every sink sounds on the speakers, as before; a sound meant for the microphone alone then goes
// where a user's own loopback route would take it.
enum class SinkRoute { Both, Speakers, Microphone };

// The period a stream asks for, by the way it goes. PipeWire's own API renders on the client's
// realtime thread, where 128 frames (2.7 ms at 48 kHz) play without a dropout beside busy
// loops; SDL's output renders on an ordinary thread, which needs 256 frames on a busy machine.
// A small period costs only while a stream is open.
inline constexpr std::uint16_t kPipeWirePeriodFrames = 128;
inline constexpr std::uint16_t kSdlPeriodFrames = 256;
// How long opening waits for the server to start the stream before it lets the stream go on
// being set up on its own (pending): a session manager slow to link it, a sink slow to resume.
inline constexpr std::chrono::milliseconds kStreamSetUpWait{1000};

// The period a quiet stream runs at is, by default, its own. A quiet stream keeps running, so that
// the session manager does not suspend the sink and the next sound does not wait for the device to
// resume (a USB or HDA codec: tens of milliseconds; Bluetooth: seconds). On PipeWire a larger quiet
// period costs less, but the graph takes the small one back only at the end of the cycle in flight:
// the next sound waits for up to a whole quiet period (measured: +5 ms at the median for 1024
// frames, +11 ms for 2048), so the quiet stream keeps the small one. SDL cannot change a running
// stream's period; a second stream of a large period beside it (SdlOutputDevice's keeper) makes
// PulseAudio play the next sound's stream late (125 ms at the median for 8192 frames), so the
// stream itself keeps running. quiet_stream_bench measures each way; the README has the figures.
struct AudioOutputOptions {
  // Frames per audio block that the stream asks for; 0: the default of the way it goes.
  std::uint16_t period_frames = 0;
  // The way to the sound server; by default chosen from the session (see audio_server.hpp).
  std::optional<audio::AudioServer> server{};
  // Frames per block while quiet; 0: the period the stream carries sound at.
  std::uint16_t quiet_period_frames = 0;
  // Quiet, the stream stops instead (SDL closes it, PipeWire pauses it) and the sink may sleep:
  // it costs nothing while quiet, and the next sound waits for the device to resume.
  bool stop_when_quiet = false;
  // The speakers' own volume, as a gain on every sound they play.
  float gain = 1.0f;
  // A virtual microphone beside the speakers (PipeWire's own API only); none by default.
  std::optional<audio::VirtualMicrophone> microphone{};
};

class AudioOutput {
 public:
  // Opens the default output device and starts a stream on it, in the format the backend
  // prefers. SDL's environment (SDL_AUDIODRIVER, SDL_AUDIO_FREQUENCY, SDL_AUDIO_CHANNELS, ...)
  // is honoured on SDL's way. A stream that the server has not started within
  // kStreamSetUpWait goes on being set up: the output is pending().
  [[nodiscard]] static std::expected<AudioOutput, AudioOutputError> open(
      AudioOutputOptions options = {});
  // The same on `device`, a way to the server already connected (`options.server` names it).
  [[nodiscard]] static std::expected<AudioOutput, AudioOutputError> open_on(
      std::unique_ptr<audio::OutputDevice> device, AudioOutputOptions options = {});

  AudioOutput(AudioOutput&& other) noexcept;
  AudioOutput& operator=(AudioOutput&&) = delete;
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;
  ~AudioOutput();  // ends the stream, then frees every voice

  // A new, empty sink, on the outputs `route` names that have a voice free: one output whose
  // voices are all held (a microphone the graph no longer runs) delays and silences no other.
  // NoDevice once the device is gone or while the stream is closed.
  [[nodiscard]] std::expected<AudioSink, AudioOutputError> create_sink(
      SinkRoute route = SinkRoute::Both);
  // The virtual microphone asked for runs beside the speakers.
  [[nodiscard]] bool microphone_open() const { return microphone_open_; }
  // Why the virtual microphone asked for could not be made; nothing while it runs or was not
  // asked for.
  [[nodiscard]] const std::optional<AudioOutputError>& microphone_failure() const {
    return microphone_failure_;
  }

  // The stream carries no sound for a while: it keeps running at its quiet period, so that the
  // sink stays awake (or, with stop_when_quiet, stops). Only when no voice is in memory
  // (nothing sounds, nothing waits to be freed); returns whether the stream is quiet now.
  bool quiet_stream();
  // Lets the stream carry sound again after quiet_stream (a stream opened anew is paused until
  // start(), so that the sound it was opened for can be queued before its first block), or asks
  // whether a pending one runs by now, without waiting. The errors of open. Nothing to do while
  // the stream carries sound.
  [[nodiscard]] std::expected<void, AudioOutputError> open_stream();
  // Lets the stream run (again); nothing to do when it runs or is closed.
  void start();
  // The stream carries sound: sinks can be made.
  [[nodiscard]] bool stream_open() const;
  // The stream is still being set up by the server (see open): no sink until open_stream finds
  // it running.
  [[nodiscard]] bool pending() const { return pending_; }
  // The device went away (the server ended or restarted): open a new output.
  [[nodiscard]] bool lost() const;

  // Frees the voices of released sinks that the audio thread has let go of. create_sink does
  // this too; call it when no new sink is coming, so that a burst's voices do not linger.
  void collect_released();
  // Voices not yet freed on either output: one per live sink, plus released ones the audio
  // thread still holds.
  [[nodiscard]] std::size_t voices_in_memory() const;

  [[nodiscard]] audio::DeviceFormat format() const { return mixer_->device(); }
  // The period asked for, and the one the server gives: what the backend granted for the stream
  // last opened, or the largest block the server has asked of it so far, if larger.
  [[nodiscard]] std::uint16_t asked_period_frames() const { return asked_period_frames_; }
  [[nodiscard]] std::uint32_t period_frames() const;
  [[nodiscard]] audio::AudioServer server() const { return server_; }

 private:
  AudioOutput(std::unique_ptr<audio::OutputDevice> device, std::unique_ptr<audio::Mixer> mixer);
  [[nodiscard]] std::expected<void, AudioOutputError> set_up_stream(std::chrono::milliseconds wait);
  // Once the stream runs: the virtual microphone asked for, at the stream's rate.
  void open_microphone();

  std::unique_ptr<audio::OutputDevice> device_;  // ~AudioOutput ends it before the mixer goes
  std::unique_ptr<audio::Mixer> mixer_;
  std::unique_ptr<audio::Mixer> microphone_mixer_;  // the virtual microphone's, while it runs
  bool microphone_open_ = false;
  std::optional<AudioOutputError> microphone_failure_;
  std::uint16_t period_frames_ = 0;
  std::uint16_t asked_period_frames_ = 0;
  bool pending_ = false;
  AudioOutputOptions options_;
  audio::AudioServer server_ = audio::AudioServer::SdlChoice;
};

}  // namespace tolva
