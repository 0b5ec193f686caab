// The floor for key press to sound and for idle cost: the least a program does to play a tone
// when a key is pressed in its window. SDL2 audio alone (no SDL video), with the device opened
// in 32-bit float with a 256-frame period at the default device's own rate and channels, and a
// plain Xlib window titled "Floor Audio". Each key press in that window makes the audio callback
// start a 440 Hz tone of 0.2 s at amplitude 0.8 from the first frame of its next period. Ends on
// WM_DELETE_WINDOW or SIGTERM.
//
//   audio_client [--wait-loop | --close-when-idle] [--pipewire] [--tone-seconds=S]
//
// --wait-loop adds a thread that waits 1 ms on a condition variable, over and over: the floor
// for the idle cost of a program that keeps such a loop.
// --close-when-idle closes the audio stream after one second without a key press and opens it
// again at the next press: a probe of what a quiet stream saves at the sound server and what it
// costs the first press after a quiet spell.
// --pipewire plays through PipeWire's own client API instead: a stream of 32-bit float stereo at
// 48 kHz asking the graph for 128 frames, rendered on the client's realtime data thread.
// --tone-seconds=S makes the tone S seconds long.

#include <SDL.h>
#include <pipewire/pipewire.h>
#include <poll.h>
#include <signal.h>
#include <spa/param/audio/format-utils.h>
#include <sys/signalfd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

// Last: Xlib defines macros (None, Bool, Status) that clash with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr double kFrequency = 440.0;
constexpr double kAmplitude = 0.8;
constexpr Uint16 kPeriodFrames = 256;
constexpr std::uint32_t kPipeWireRate = 48000;
constexpr std::uint32_t kPipeWirePeriodFrames = 128;

double tone_seconds = 0.2;

// The key presses the X thread has seen, and the callback's own place in the tone. Only the
// count is shared; the callback reads it once per period and restarts the tone when it moved.
struct Tone {
  std::atomic<unsigned> presses{0};
  unsigned heard = 0;
  long position = -1;  // the next frame of the tone; -1 while silent
  long length = 0;
  int channels = 0;
  double radians_per_frame = 0;
};

void render(void* user, Uint8* stream, int bytes) {  // NOLINT: SDL's callback shape
  auto& tone = *static_cast<Tone*>(user);
  auto* out = reinterpret_cast<float*>(stream);
  const int frames = bytes / static_cast<int>(sizeof(float)) / tone.channels;
  const unsigned presses = tone.presses.load(std::memory_order_acquire);
  if (presses != tone.heard) {
    tone.heard = presses;
    tone.position = 0;
  }
  for (int frame = 0; frame < frames; ++frame) {
    float value = 0;
    if (tone.position >= 0 && tone.position < tone.length) {
      // A cosine, so the first frame is at the peak, as in the sampler's tone file.
      value = static_cast<float>(
          kAmplitude * std::cos(tone.radians_per_frame * static_cast<double>(tone.position)));
      ++tone.position;
    }
    for (int channel = 0; channel < tone.channels; ++channel) {
      out[frame * tone.channels + channel] = value;
    }
  }
}

// The default device's own rate and channels, unless SDL's environment variables say otherwise
// (SDL reads them for the fields left at 0). The same choice as the sampler's output
// (src/output/output.cpp), written out again: a floor links nothing of the program.
void choose_format(SDL_AudioSpec& desired) {
  SDL_AudioSpec preferred{};
  char* name = nullptr;
  const bool known = SDL_GetDefaultAudioInfo(&name, &preferred, 0) == 0;
  SDL_free(name);
  desired.freq = std::getenv("SDL_AUDIO_FREQUENCY") ? 0
                 : known && preferred.freq > 0      ? preferred.freq
                                                    : 48000;
  desired.channels = std::getenv("SDL_AUDIO_CHANNELS") ? 0
                     : known && preferred.channels > 0 ? preferred.channels
                                                       : 2;
}

// The audio stream; closed and opened again on request.
class Stream {
 public:
  virtual ~Stream() = default;
  // Opens the stream and starts its callback; the format goes to the tone first.
  virtual bool open(Tone& tone) = 0;
  virtual void close() = 0;
  [[nodiscard]] virtual bool is_open() const = 0;
  [[nodiscard]] virtual const char* error() const = 0;
};

class SdlStream final : public Stream {
 public:
  explicit SdlStream(Tone& tone) {
    desired_.format = AUDIO_F32SYS;
    desired_.samples = kPeriodFrames;
    desired_.callback = &render;
    desired_.userdata = &tone;
    choose_format(desired_);
  }
  ~SdlStream() override { close(); }
  SdlStream(const SdlStream&) = delete;
  SdlStream& operator=(const SdlStream&) = delete;

  bool open(Tone& tone) override {
    if (device_ != 0) return true;
    SDL_AudioSpec obtained{};
    device_ =
        SDL_OpenAudioDevice(nullptr, 0, &desired_, &obtained,
                            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (device_ == 0) return false;
    tone.channels = obtained.channels;
    tone.length = std::lround(tone_seconds * obtained.freq);
    tone.radians_per_frame = 2.0 * std::numbers::pi * kFrequency / obtained.freq;
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }
  // Stops the callback (SDL waits for it) and gives the stream back to the server.
  void close() override {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    device_ = 0;
  }
  [[nodiscard]] bool is_open() const override { return device_ != 0; }
  [[nodiscard]] const char* error() const override { return SDL_GetError(); }

 private:
  SDL_AudioSpec desired_{};
  SDL_AudioDeviceID device_ = 0;
};

// PipeWire's own client API: a thread loop, and a stream whose process callback runs on the
// realtime data thread (client-rt.conf asks for it).
class PipeWireStream final : public Stream {
 public:
  PipeWireStream() {
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("floor", nullptr);
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_),
                              pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    pw_thread_loop_start(loop_);
    pw_thread_loop_lock(loop_);
    core_ = pw_context_connect(context_, nullptr, 0);
    pw_thread_loop_unlock(loop_);
  }
  ~PipeWireStream() override {
    close();
    pw_thread_loop_lock(loop_);
    if (core_) pw_core_disconnect(core_);
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
    pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
  }
  PipeWireStream(const PipeWireStream&) = delete;
  PipeWireStream& operator=(const PipeWireStream&) = delete;

  bool open(Tone& tone) override {
    if (stream_) return true;
    if (!core_) return false;
    tone_ = &tone;
    tone.channels = 2;
    tone.length = std::lround(tone_seconds * kPipeWireRate);
    tone.radians_per_frame = 2.0 * std::numbers::pi * kFrequency / kPipeWireRate;
    const std::string latency =
        std::to_string(kPipeWirePeriodFrames) + "/" + std::to_string(kPipeWireRate);
    pw_thread_loop_lock(loop_);
    stream_ =
        pw_stream_new(core_, "Floor Audio",
                      pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY,
                                        "Playback", PW_KEY_NODE_LATENCY, latency.c_str(), nullptr));
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.process = &PipeWireStream::process;
      return e;
    }();
    pw_stream_add_listener(stream_, &listener_, &events, this);
    std::uint8_t buffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = kPipeWireRate;
    info.channels = 2;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const int connected = pw_stream_connect(
        stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                     PW_STREAM_FLAG_RT_PROCESS),
        params, 1);
    pw_thread_loop_unlock(loop_);
    return connected == 0;
  }
  void close() override {
    if (!stream_) return;
    pw_thread_loop_lock(loop_);
    spa_hook_remove(&listener_);
    pw_stream_destroy(stream_);
    stream_ = nullptr;
    pw_thread_loop_unlock(loop_);
  }
  [[nodiscard]] bool is_open() const override { return stream_ != nullptr; }
  [[nodiscard]] const char* error() const override { return "PipeWire refused the stream"; }

 private:
  static void process(void* data) {
    auto* self = static_cast<PipeWireStream*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_);
    if (!buffer) return;
    spa_data& out = buffer->buffer->datas[0];
    if (!out.data) return;
    std::uint64_t frames = out.maxsize / (2 * sizeof(float));
    if (buffer->requested != 0 && buffer->requested < frames) frames = buffer->requested;
    const int bytes = static_cast<int>(frames * 2 * sizeof(float));
    render(self->tone_, static_cast<Uint8*>(out.data), bytes);
    out.chunk->offset = 0;
    out.chunk->stride = 2 * sizeof(float);
    out.chunk->size = static_cast<std::uint32_t>(bytes);
    pw_stream_queue_buffer(self->stream_, buffer);
  }

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_hook listener_{};
  Tone* tone_ = nullptr;
};

// A thread that wakes every millisecond and does nothing else.
class WaitLoop {
 public:
  WaitLoop() : thread_([this] { run(); }) {}
  ~WaitLoop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    woken_.notify_one();
    thread_.join();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!stop_) woken_.wait_for(lock, std::chrono::milliseconds(1));
  }

  std::mutex mutex_;
  std::condition_variable woken_;
  bool stop_ = false;
  std::thread thread_;
};

// Runs the window's events until a close request or SIGTERM.
// With `close_after`, the stream is closed once no key was pressed for that long, and opened again
// by the next press (whose tone then starts with the stream's first period).
void run_window(Display* display, Tone& tone, Stream& stream, int signals,
                std::optional<std::chrono::milliseconds> close_after) {
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 320, 240, 0,
                                            BlackPixel(display, DefaultScreen(display)),
                                            WhitePixel(display, DefaultScreen(display)));
  XStoreName(display, window, "Floor Audio");
  Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, window, &delete_window, 1);
  XSelectInput(display, window, KeyPressMask | StructureNotifyMask);
  XMapWindow(display, window);
  XFlush(display);

  pollfd sources[2] = {{ConnectionNumber(display), POLLIN, 0}, {signals, POLLIN, 0}};
  bool running = true;
  auto last_press = std::chrono::steady_clock::now();
  while (running) {
    while (running && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == KeyPress) {
        tone.presses.fetch_add(1, std::memory_order_release);
        last_press = std::chrono::steady_clock::now();
        if (!stream.is_open() && !stream.open(tone)) {
          std::fprintf(stderr, "audio_client: %s\n", stream.error());
        }
      } else if (event.type == ClientMessage &&
                 static_cast<Atom>(event.xclient.data.l[0]) == delete_window) {
        running = false;
      }
    }
    if (!running) break;
    int timeout_ms = -1;
    if (close_after && stream.is_open()) {
      const auto quiet = std::chrono::steady_clock::now() - last_press;
      if (quiet >= *close_after) {
        stream.close();
      } else {
        timeout_ms = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(*close_after - quiet).count());
      }
    }
    if (poll(sources, 2, timeout_ms) < 0) continue;  // interrupted: look again
    if (sources[1].revents & POLLIN) running = false;
  }
  XDestroyWindow(display, window);
}

}  // namespace

int main(int argc, char** argv) {
  bool wait_loop = false;
  bool close_when_idle = false;
  bool pipewire = false;
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    wait_loop |= argument == "--wait-loop";
    close_when_idle |= argument == "--close-when-idle";
    pipewire |= argument == "--pipewire";
    if (argument.starts_with("--tone-seconds=")) {
      tone_seconds = std::strtod(argv[index] + std::strlen("--tone-seconds="), nullptr);
    }
  }

  // SIGTERM is taken as an event of the loop: blocked here, before any thread exists, so that
  // every thread (SDL's included) inherits the mask, and read through a signalfd.
  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
  const int signals = signalfd(-1, &terminate, SFD_CLOEXEC);

  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fputs("audio_client: no X display\n", stderr);
    return 1;
  }
  if (!pipewire && SDL_Init(SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "audio_client: %s\n", SDL_GetError());
    return 1;
  }
  Tone tone;
  {
    std::unique_ptr<Stream> stream;
    if (pipewire) {
      stream = std::make_unique<PipeWireStream>();
    } else {
      stream = std::make_unique<SdlStream>(tone);
    }
    if (!stream->open(tone)) {
      std::fprintf(stderr, "audio_client: %s\n", stream->error());
      return 1;
    }
    std::optional<WaitLoop> loop;
    if (wait_loop) loop.emplace();
    run_window(display, tone, *stream, signals,
               close_when_idle ? std::optional(std::chrono::milliseconds(1000)) : std::nullopt);
  }

  if (!pipewire) SDL_Quit();
  XCloseDisplay(display);
  return 0;
}
