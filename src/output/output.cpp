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
    lanes_ = std::move(other.lanes_);
  }
  return *this;
}

AudioSink::~AudioSink() {
  release();
}

void AudioSink::release() {
  for (auto& lane : lanes_) {
    if (lane.voice) lane.voice->release();
    lane.voice.reset();  // the mixer keeps the voice until the audio thread has let go of it
  }
}

const audio::Voice* AudioSink::first_voice() const {
  for (const auto& lane : lanes_) {
    if (lane.voice) return lane.voice.get();
  }
  return nullptr;
}

void AudioSink::set_layered() {
  for (auto& lane : lanes_) {
    if (lane.voice) lane.voice->set_layered();
  }
}

void AudioSink::set_envelope(audio::Envelope envelope) {
  for (auto& lane : lanes_) {
    if (lane.voice) lane.voice->set_envelope(envelope);
  }
}

bool AudioSink::sounds() const {
  return std::ranges::any_of(lanes_,
                             [](const Lane& lane) { return lane.voice && lane.voice->sounds(); });
}

std::expected<void, AudioOutputError> AudioSink::append(audio::PreparedSound sound) {
  if (!first_voice()) return std::unexpected(AudioOutputError(AudioOutputError::NoDevice{}));
  // Both outputs play at one rate in one layout (AudioOutput makes the microphone so), so the
  // one prepared sound plays on each, at each output's own volume; a copy shares its audio.
  for (auto& lane : lanes_) {
    if (!lane.voice) continue;
    audio::PreparedSound copy = sound;
    if (lane.gain != 1.0f) copy.matrix = copy.matrix.scaled(lane.gain);
    if (!lane.voice->append(std::move(copy))) {
      return std::unexpected(AudioOutputError(
          AudioOutputError::BackendSpecific{"the sink holds as many sounds as it can"}));
    }
  }
  return {};
}

std::expected<void, AudioOutputError> AudioSink::append(std::shared_ptr<const DecodedAudio> audio,
                                                        float gain) {
  const audio::Voice* voice = first_voice();
  if (!voice) return std::unexpected(AudioOutputError(AudioOutputError::NoDevice{}));
  auto sound = audio::prepare_sound(std::move(audio), voice->device(), gain);
  if (!sound)
    return std::unexpected(
        AudioOutputError(AudioOutputError::BackendSpecific{sound.error().display()}));
  return append(std::move(*sound));
}

audio::DeviceFormat AudioSink::format() const {
  const audio::Voice* voice = first_voice();
  return voice ? voice->device() : audio::DeviceFormat{};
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
  options.server = server;
  return open_on(std::move(*device), options);
}

std::expected<AudioOutput, AudioOutputError> AudioOutput::open_on(
    std::unique_ptr<audio::OutputDevice> device, AudioOutputOptions options) {
  AudioOutput output(std::move(device), std::make_unique<audio::Mixer>());
  output.server_ = options.server.value_or(audio::AudioServer::SdlChoice);
  output.options_ = options;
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
  open_microphone();
  return {};
}

void AudioOutput::open_microphone() {
  if (!options_.microphone || microphone_open_ || microphone_failure_) return;
  // At the stream's own rate, in its layout: a sound prepared for the speakers plays on the
  // microphone as it is, and the graph converts neither.
  auto mixer = std::make_unique<audio::Mixer>();
  auto opened =
      device_->open_microphone(*mixer, *options_.microphone, mixer_->device().sample_rate);
  if (!opened) {
    microphone_failure_ = std::move(opened.error());
    return;
  }
  microphone_mixer_ = std::move(mixer);
  microphone_open_ = true;
}

void AudioOutput::collect_released() {
  mixer_->collect_retired();
  if (microphone_mixer_) microphone_mixer_->collect_retired();
}

std::size_t AudioOutput::voices_in_memory() const {
  // A sink holds at most one voice on each mixer: the larger count is what sinks and the
  // voices not yet handed back hold.
  const std::size_t speakers = mixer_->voices_in_memory();
  return microphone_mixer_ ? std::max(speakers, microphone_mixer_->voices_in_memory()) : speakers;
}

std::uint32_t AudioOutput::period_frames() const {
  return std::max<std::uint32_t>(period_frames_, device_->largest_block());
}

void AudioOutput::start() {
  device_->start();
}

bool AudioOutput::quiet_stream() {
  if (!device_->stream_open()) return true;
  // A voice still in memory may still sound, or be handed back by the audio thread later. The
  // microphone's stream runs on whatever the speakers do.
  collect_released();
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

std::expected<AudioSink, AudioOutputError> AudioOutput::create_sink(SinkRoute route) {
  if (!device_->stream_open() || device_->lost()) {
    return std::unexpected(AudioOutputError(AudioOutputError::NoDevice{}));
  }
  // Without a microphone, every sound goes to the speakers.
  const bool microphone = microphone_open_ && route != SinkRoute::Speakers;
  const bool speakers = !microphone_open_ || route != SinkRoute::Microphone;
  AudioSink::Lane speakers_lane{.voice = nullptr, .gain = options_.gain};
  AudioSink::Lane microphone_lane{.voice = nullptr,
                                  .gain = microphone ? options_.microphone->gain : 1.0f};
  // Each output the route names gives a voice if it has one free. The outputs are independent:
  // a microphone whose node the graph no longer runs never hands its voices back, and the
  // speakers must neither wait for it nor go silent with it, so the sink sounds on whichever
  // output gives a voice. Only when none does (a burst of plays faster than the audio thread
  // runs) does the play wait, a few periods at the most, for the first that hands one back.
  const auto take_voices = [&] {
    if (speakers && !speakers_lane.voice) speakers_lane.voice = mixer_->add_voice();
    if (microphone && !microphone_lane.voice) {
      microphone_lane.voice = microphone_mixer_->add_voice();
    }
    return speakers_lane.voice || microphone_lane.voice;
  };
  for (int waited = 0; !take_voices(); ++waited) {
    if (waited == kVoiceWaitMs) {
      return std::unexpected(AudioOutputError(
          AudioOutputError::BackendSpecific{"every voice of the mixer is in use"}));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return AudioSink(std::move(speakers_lane), std::move(microphone_lane));
}

}  // namespace tolva
