#include "output/output.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/debug_form.hpp"
#include "output/pipewire_output_device.hpp"
#include "output/sdl_output_device.hpp"

namespace tolva {
namespace {

constexpr int kVoiceWaitMs = 200;

// The device for `server`. Where the session looked like PipeWire but PipeWire's own API does
// not answer, SDL's way is tried as well, and `server` says so.
std::expected<std::unique_ptr<audio::OutputDevice>, AudioOutputError> open_device(
    audio::AudioServer& server, bool forced) {
  using audio::AudioServer;
  switch (server) {
    case AudioServer::PipeWire: {
      auto device = audio::open_pipewire_output();
      if (device || forced) return device;
      server = AudioServer::SdlChoice;
      return audio::open_sdl_output(std::nullopt);
    }
    case AudioServer::PulseAudio:
      return audio::open_sdl_output("pulseaudio");
    case AudioServer::SdlChoice:
      break;
  }
  return audio::open_sdl_output(std::nullopt);
}

}  // namespace

// ---- AudioSink ------------------------------------------------------------------------------

AudioSink& AudioSink::operator=(AudioSink&& other) noexcept {
  if (this != &other) {
    release();
    voice_ = std::move(other.voice_);
  }
  return *this;
}

AudioSink::~AudioSink() {
  release();
}

void AudioSink::release() {
  if (voice_) voice_->release();
  voice_.reset();  // the mixer keeps the voice until the audio thread has let go of it
}

void AudioSink::set_layered() {
  if (voice_) voice_->set_layered();
}

void AudioSink::set_envelope(audio::Envelope envelope) {
  if (voice_) voice_->set_envelope(envelope);
}

bool AudioSink::sounds() const {
  return voice_ && voice_->sounds();
}

std::expected<void, AudioOutputError> AudioSink::append(audio::PreparedSound sound) {
  if (!voice_) return std::unexpected(AudioOutputError(AudioOutputError::NoDevice{}));
  if (!voice_->append(std::move(sound))) {
    return std::unexpected(AudioOutputError(
        AudioOutputError::BackendSpecific{"the sink holds as many sounds as it can"}));
  }
  return {};
}

std::expected<void, AudioOutputError> AudioSink::append(std::shared_ptr<const DecodedAudio> audio,
                                                        float gain) {
  if (!voice_) return std::unexpected(AudioOutputError(AudioOutputError::NoDevice{}));
  auto sound = audio::prepare_sound(std::move(audio), voice_->device(), gain);
  if (!sound)
    return std::unexpected(
        AudioOutputError(AudioOutputError::BackendSpecific{sound.error().display()}));
  return append(std::move(*sound));
}

audio::DeviceFormat AudioSink::format() const {
  return voice_ ? voice_->device() : audio::DeviceFormat{};
}

// ---- AudioOutput ----------------------------------------------------------------------------

AudioOutput::AudioOutput(std::unique_ptr<audio::OutputDevice> device,
                         std::unique_ptr<audio::Mixer> mixer)
    : device_(std::move(device)), mixer_(std::move(mixer)) {}

std::expected<AudioOutput, AudioOutputError> AudioOutput::open(AudioOutputOptions options) {
  const bool forced = options.server.has_value();
  auto server = forced ? *options.server : audio::choose_audio_server(audio::probe_servers());
  auto device = open_device(server, forced);
  if (!device) return std::unexpected(std::move(device.error()));
  AudioOutput output(std::move(*device), std::make_unique<audio::Mixer>());
  output.options_ = options;
  output.server_ = server;
  if (auto opened = output.set_up_stream(kStreamSetUpWait); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  output.start();
  return output;
}

std::expected<void, AudioOutputError> AudioOutput::open_stream() {
  return set_up_stream(std::chrono::milliseconds(0));
}

std::expected<void, AudioOutputError> AudioOutput::set_up_stream(std::chrono::milliseconds wait) {
  if (device_->stream_open()) return {};
  const std::uint16_t period = options_.period_frames != 0               ? options_.period_frames
                               : server_ == audio::AudioServer::PipeWire ? kPipeWirePeriodFrames
                                                                         : kSdlPeriodFrames;
  auto opened = device_->open_stream(*mixer_, period, wait);
  if (!opened) return std::unexpected(std::move(opened.error()));
  pending_ = !opened->has_value();
  if (pending_) return {};
  period_frames_ = (*opened)->period_frames;
  asked_period_frames_ = period;
  return {};
}

std::uint32_t AudioOutput::period_frames() const {
  return std::max<std::uint32_t>(period_frames_, device_->largest_block());
}

void AudioOutput::start() {
  device_->start();
}

bool AudioOutput::quiet_stream() {
  if (!device_->stream_open()) return true;
  // A voice still in memory may still sound, or be handed back by the audio thread later.
  mixer_->collect_retired();
  if (mixer_->voices_in_memory() > 0) return false;
  std::optional<std::uint16_t> quiet;
  if (!options_.stop_when_quiet) {
    quiet = options_.quiet_period_frames != 0 ? options_.quiet_period_frames : asked_period_frames_;
  }
  device_->quiet_stream(quiet);  // a stream that stops waits for the audio thread
  return true;
}

bool AudioOutput::stream_open() const {
  return device_->stream_open();
}

bool AudioOutput::lost() const {
  return device_->lost();
}

AudioOutput::AudioOutput(AudioOutput&& other) noexcept = default;

AudioOutput::~AudioOutput() {
  // The device ends its stream and waits for the audio thread; only then may the voices go.
  device_.reset();
  mixer_.reset();
}

std::expected<AudioSink, AudioOutputError> AudioOutput::create_sink() {
  if (!device_->stream_open() || device_->lost()) {
    return std::unexpected(AudioOutputError(AudioOutputError::NoDevice{}));
  }
  auto voice = mixer_->add_voice();
  // Every voice in use means a burst of plays faster than the audio thread runs: give it a few
  // periods to hand the released ones back.
  for (int waited = 0; !voice && waited < kVoiceWaitMs; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    voice = mixer_->add_voice();
  }
  if (!voice) {
    return std::unexpected(
        AudioOutputError(AudioOutputError::BackendSpecific{"every voice of the mixer is in use"}));
  }
  return AudioSink(std::move(voice));
}

}  // namespace tolva
