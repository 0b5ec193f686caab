#include "audio/output.hpp"

#include <SDL.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/debug_form.hpp"
#include "sdl/sdl_guard.hpp"
#include "sdl/sdl_library.hpp"

namespace tolva {
namespace {

// ALSA and JACK print their own diagnostics on standard error while SDL probes for a device.
// They are muted through their error hooks when the libraries exist, so the system's own lines
// stay readable. The libraries stay loaded, so SDL later finds the hooked instances.
void silent_alsa_handler(const char*, int, const char*, int, const char*, ...) {}
void silent_jack_handler(const char*) {}

void mute_backend_chatter() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL)) {
      using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
      if (auto set = reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler"))) {
        set(&silent_alsa_handler);
      }
    }
    if (void* jack = dlopen("libjack.so.0", RTLD_NOW | RTLD_GLOBAL)) {
      using Handler = void (*)(const char*);
      for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
        if (auto set = reinterpret_cast<void (*)(Handler)>(dlsym(jack, name))) {
          set(&silent_jack_handler);
        }
      }
    }
  });
}

constexpr int kVoiceWaitMs = 200;

void audio_callback(void* user, Uint8* stream, int length) {
  auto* mixer = static_cast<audio::Mixer*>(user);
  const std::size_t frame_bytes = sizeof(float) * mixer->device().channels;
  mixer->render(reinterpret_cast<float*>(stream), static_cast<std::size_t>(length) / frame_bytes);
}

// The format SDL reports as the default device's own; the SDL environment variables, when set,
// take precedence (SDL reads them for the fields left at 0).
void choose_format(SDL_AudioSpec& desired) {
  SDL_AudioSpec preferred{};
  char* name = nullptr;
  const bool known = TOLVA_SDL(SDL_GetDefaultAudioInfo)(&name, &preferred, 0) == 0;
  TOLVA_SDL(SDL_free)(name);
  desired.freq = std::getenv("SDL_AUDIO_FREQUENCY") ? 0
                 : known && preferred.freq > 0      ? preferred.freq
                                                    : 48000;
  desired.channels = std::getenv("SDL_AUDIO_CHANNELS") ? 0
                     : known && preferred.channels > 0 ? preferred.channels
                                                       : 2;
}

}  // namespace

std::string AudioOutputError::BackendSpecific::display() const {
  return "A backend-specific error has occurred: " + description;
}

std::string AudioOutputError::BackendSpecific::debug() const {
  return debug_form::Record("BackendSpecific")
      .field("description", debug_form::quoted(description))
      .finish();
}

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

std::expected<void, AudioOutputError> AudioSink::append(std::shared_ptr<const DecodedAudio> audio,
                                                        float gain) {
  if (!voice_) return std::unexpected(AudioOutputError::no_device());
  auto cursor = audio::Cursor::create(std::move(audio), voice_->device(), gain);
  if (!cursor) return std::unexpected(AudioOutputError::backend_specific(cursor.error().display()));
  if (!voice_->append(std::move(*cursor))) {
    return std::unexpected(
        AudioOutputError::backend_specific("the sink holds as many sounds as it can"));
  }
  return {};
}

// ---- AudioOutput ----------------------------------------------------------------------------

struct AudioOutput::Device {
  explicit Device(SdlGuard sdl_guard) : guard(std::move(sdl_guard)) {}
  SdlGuard guard;
  SDL_AudioDeviceID id = 0;
};

AudioOutput::AudioOutput(std::unique_ptr<Device> device, std::unique_ptr<audio::Mixer> mixer)
    : device_(std::move(device)), mixer_(std::move(mixer)) {}

std::expected<AudioOutput, AudioOutputError> AudioOutput::open(AudioOutputOptions options) {
  mute_backend_chatter();
  auto guard = SdlGuard::init(SDL_INIT_AUDIO);
  if (!guard) return std::unexpected(AudioOutputError::no_device());  // no backend has an output
  // Above every priority: SDL's own audio notices (even its "critical" ones) stay quiet. Set
  // after the initialisation, which resets the priorities.
  TOLVA_SDL(SDL_LogSetPriority)(SDL_LOG_CATEGORY_AUDIO, SDL_NUM_LOG_PRIORITIES);

  AudioOutput output(std::make_unique<Device>(std::move(*guard)), std::make_unique<audio::Mixer>());
  output.options_ = options;
  if (auto opened = output.resume(); !opened) return std::unexpected(std::move(opened.error()));
  output.start();
  return output;
}

std::expected<void, AudioOutputError> AudioOutput::resume() {
  if (device_->id != 0) return {};
  SDL_AudioSpec desired{};
  desired.format = AUDIO_F32SYS;
  desired.samples = options_.period_frames;
  desired.callback = &audio_callback;
  desired.userdata = mixer_.get();
  choose_format(desired);
  SDL_AudioSpec obtained{};
  device_->id = TOLVA_SDL(SDL_OpenAudioDevice)(
      nullptr, 0, &desired, &obtained,
      SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (device_->id == 0) {
    if (TOLVA_SDL(SDL_GetNumAudioDevices)(0) == 0) {
      return std::unexpected(AudioOutputError::no_device());
    }
    return std::unexpected(AudioOutputError::backend_specific(TOLVA_SDL(SDL_GetError)()));
  }
  // The callback starts only with start(), after the format is in place.
  mixer_->set_device({static_cast<std::uint32_t>(obtained.freq), obtained.channels});
  period_frames_ = obtained.samples;
  return {};
}

void AudioOutput::start() {
  // Only a device that resume() left paused: SDL_PauseAudioDevice takes the lock that the audio
  // thread holds around each callback, which every play would otherwise wait for.
  if (device_->id != 0 && TOLVA_SDL(SDL_GetAudioDeviceStatus)(device_->id) == SDL_AUDIO_PAUSED) {
    TOLVA_SDL(SDL_PauseAudioDevice)(device_->id, 0);
  }
}

bool AudioOutput::go_quiet() {
  if (device_->id == 0) return true;
  // A voice still in memory may still sound, or be handed back by the audio thread later.
  mixer_->collect_retired();
  if (mixer_->voices_in_memory() > 0) return false;
  TOLVA_SDL(SDL_CloseAudioDevice)(device_->id);  // waits for the audio thread
  device_->id = 0;
  return true;
}

bool AudioOutput::quiet() const { return device_->id == 0; }

AudioOutput::AudioOutput(AudioOutput&& other) noexcept = default;

AudioOutput::~AudioOutput() {
  // Closing waits for the audio thread; only then may the voices go, and SDL after them.
  if (device_ && device_->id != 0) TOLVA_SDL(SDL_CloseAudioDevice)(device_->id);
  mixer_.reset();
  device_.reset();
}

std::expected<AudioSink, AudioOutputError> AudioOutput::create_sink() {
  if (device_->id == 0 || TOLVA_SDL(SDL_GetAudioDeviceStatus)(device_->id) == SDL_AUDIO_STOPPED) {
    return std::unexpected(AudioOutputError::no_device());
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
        AudioOutputError::backend_specific("every voice of the mixer is in use"));
  }
  return AudioSink(std::move(voice));
}

}  // namespace tolva
