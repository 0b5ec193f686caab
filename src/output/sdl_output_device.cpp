#include "output/sdl_output_device.hpp"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <vector>

#include "sdl/sdl_guard.hpp"
#include "sdl/sdl_library.hpp"

namespace tolva::audio {
namespace {

using enum Speaker;

// SDL2's order for an output of each count (SDL_audio.h).
constexpr std::array<std::initializer_list<Speaker>, 9> kSdlOrders = {{
    {},
    {Mono},
    {FrontLeft, FrontRight},
    {FrontLeft, FrontRight, LowFrequency},
    {FrontLeft, FrontRight, BackLeft, BackRight},
    {FrontLeft, FrontRight, LowFrequency, BackLeft, BackRight},
    {FrontLeft, FrontRight, FrontCenter, LowFrequency, BackLeft, BackRight},
    {FrontLeft, FrontRight, FrontCenter, LowFrequency, BackCenter, SideLeft, SideRight},
    {FrontLeft, FrontRight, FrontCenter, LowFrequency, BackLeft, BackRight, SideLeft, SideRight},
}};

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

void audio_callback(void* user, Uint8* stream, int length) {
  auto* mixer = static_cast<Mixer*>(user);
  const std::size_t frame_bytes = sizeof(float) * mixer->device().channels;
  mixer->render(reinterpret_cast<float*>(stream), static_cast<std::size_t>(length) / frame_bytes);
}

void silence_callback(void*, Uint8* stream, int length) {
  std::memset(stream, 0, static_cast<std::size_t>(length));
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

class SdlOutputDevice final : public OutputDevice {
 public:
  explicit SdlOutputDevice(SdlGuard guard) : guard_(std::move(guard)) {}
  ~SdlOutputDevice() override {  // before the guard lets SDL go
    close();
    if (keeper_id_ != 0) TOLVA_SDL(SDL_CloseAudioDevice)(keeper_id_);
  }

  std::expected<std::optional<OpenedStream>, AudioOutputError> open_stream(
      Mixer& mixer, std::uint16_t period_frames, std::chrono::milliseconds) override {
    if (id_ != 0) {
      // Kept open while quiet: it carries sound again at once.
      carrying_ = true;
      return opened_;
    }
    SDL_AudioSpec desired{};
    desired.format = AUDIO_F32SYS;
    desired.samples = period_frames;
    desired.callback = &audio_callback;
    desired.userdata = &mixer;
    choose_format(desired);
    SDL_AudioSpec obtained{};
    // Opened paused: the callback first runs at start(), once the format below is in place.
    id_ = TOLVA_SDL(SDL_OpenAudioDevice)(
        nullptr, 0, &desired, &obtained,
        SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (id_ == 0) {
      if (TOLVA_SDL(SDL_GetNumAudioDevices)(0) == 0) {
        return std::unexpected(AudioOutputError(AudioOutputError::NoDevice{}));
      }
      return std::unexpected(
          AudioOutputError(AudioOutputError::BackendSpecific{TOLVA_SDL(SDL_GetError)()}));
    }
    const auto format = DeviceFormat(static_cast<std::uint32_t>(obtained.freq),
                                     sdl_channel_positions(obtained.channels));
    mixer.set_device(format);
    opened_ = OpenedStream{format, obtained.samples};
    carrying_ = true;
    return opened_;
  }

  void start() override {
    // Only a stream left paused: SDL_PauseAudioDevice takes the lock that the audio thread
    // holds around each callback, which every play would otherwise wait for.
    if (id_ != 0 && TOLVA_SDL(SDL_GetAudioDeviceStatus)(id_) == SDL_AUDIO_PAUSED) {
      TOLVA_SDL(SDL_PauseAudioDevice)(id_, 0);
    }
  }

  // SDL cannot change a stream's period while it runs. Quiet at the stream's own period (the
  // default), the stream stays and carries silence, which keeps the sink from being suspended
  // (PulseAudio's module-suspend-on-idle, PipeWire's session manager). Quiet at a larger period,
  // a second stream opens at it and carries silence (the keeper), the stream of the sounds closes,
  // and the next sound opens one of its own beside the keeper, which stays until the device goes:
  // cheaper, but PulseAudio then plays the new stream late (by 125 ms at the median, measured
  // with 8192 frames), so it is there to be measured, not used. Quiet without a period, the
  // stream closes and the sink may sleep.
  void quiet_stream(std::optional<std::uint16_t> quiet_period_frames) override {
    carrying_ = false;
    if (quiet_period_frames && *quiet_period_frames <= opened_.period_frames) return;
    if (quiet_period_frames && keeper_id_ == 0) open_keeper(*quiet_period_frames);
    close();
  }

  bool stream_open() const override { return id_ != 0 && carrying_; }

  bool lost() const override {
    return id_ != 0 && TOLVA_SDL(SDL_GetAudioDeviceStatus)(id_) == SDL_AUDIO_STOPPED;
  }

 private:
  // Opened beside the stream, in its format, running at once; when it cannot open, the sink may
  // sleep while quiet, as it would without it.
  void open_keeper(std::uint16_t period_frames) {
    SDL_AudioSpec desired{};
    desired.format = AUDIO_F32SYS;
    desired.samples = period_frames;
    desired.freq = static_cast<int>(opened_.format.sample_rate);
    desired.channels = static_cast<Uint8>(opened_.format.channels);
    desired.callback = &silence_callback;
    SDL_AudioSpec obtained{};
    keeper_id_ =
        TOLVA_SDL(SDL_OpenAudioDevice)(nullptr, 0, &desired, &obtained, SDL_AUDIO_ALLOW_ANY_CHANGE);
    if (keeper_id_ != 0) TOLVA_SDL(SDL_PauseAudioDevice)(keeper_id_, 0);
  }

  void close() {
    if (id_ != 0) TOLVA_SDL(SDL_CloseAudioDevice)(id_);  // waits for the audio thread
    id_ = 0;
  }

  SdlGuard guard_;
  SDL_AudioDeviceID id_ = 0;
  SDL_AudioDeviceID keeper_id_ = 0;  // the stream that carries silence while quiet
  OpenedStream opened_;
  bool carrying_ = false;
};

}  // namespace

std::expected<std::unique_ptr<OutputDevice>, AudioOutputError> open_sdl_output(
    const std::optional<std::string>& driver) {
  mute_backend_chatter();
  std::vector<SdlHint> hints;
  if (driver) hints.push_back({SDL_HINT_AUDIODRIVER, *driver});
  auto guard = SdlGuard::init(SDL_INIT_AUDIO, hints);
  if (!guard)
    return std::unexpected(
        AudioOutputError(AudioOutputError::NoDevice{}));  // no backend has an output
  // Above every priority: SDL's own audio notices (even its "critical" ones) stay quiet. Set
  // after the initialisation, which resets the priorities.
  TOLVA_SDL(SDL_LogSetPriority)(SDL_LOG_CATEGORY_AUDIO, SDL_NUM_LOG_PRIORITIES);
  return std::make_unique<SdlOutputDevice>(std::move(*guard));
}

ChannelLayout sdl_channel_positions(std::size_t channels) {
  ChannelLayout positions(kSdlOrders[std::min(channels, kSdlOrders.size() - 1)]);
  positions.resize(channels, Unknown);
  return positions;
}

}  // namespace tolva::audio
