// The floor for key press to sound and for idle cost: the least a program does to play a tone
// when a key is pressed in its window. SDL2 audio alone (no SDL video), with the device opened
// as the sampler opens it (32-bit float, 256-frame period, the default device's own rate and
// channels), and a plain Xlib window titled "Floor Audio". Each key press in that window makes
// the audio callback start a 440 Hz tone of 0.2 s at amplitude 0.8 from the first frame of its
// next period. Ends on WM_DELETE_WINDOW or SIGTERM.
//
//   audio_client [--wait-loop | --close-when-idle]
//
// --wait-loop adds a thread that waits 1 ms on a condition variable, over and over: the floor
// for the idle cost of a program that keeps such a loop.
// --close-when-idle closes the audio stream after one second without a key press and opens it
// again at the next press: a probe of what a quiet stream saves at the sound server and what it
// costs the first press after a quiet spell.

#include <SDL.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>

// Last: Xlib defines macros (None, Bool, Status) that clash with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr double kFrequency = 440.0;
constexpr double kSeconds = 0.2;
constexpr double kAmplitude = 0.8;
constexpr Uint16 kPeriodFrames = 256;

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

void render(void* user, Uint8* stream, int bytes) {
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
// (src/audio/output.cpp), written out again: a floor links nothing of the program.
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

// The audio stream, opened as the sampler opens it; closed and opened again on request.
class Stream {
 public:
  explicit Stream(Tone& tone) {
    desired_.format = AUDIO_F32SYS;
    desired_.samples = kPeriodFrames;
    desired_.callback = &render;
    desired_.userdata = &tone;
    choose_format(desired_);
  }
  ~Stream() { close(); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Opens the stream and starts its callback; the format goes to the tone first.
  bool open(Tone& tone) {
    if (device_ != 0) return true;
    SDL_AudioSpec obtained{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &desired_, &obtained,
                                  SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (device_ == 0) return false;
    tone.channels = obtained.channels;
    tone.length = std::lround(kSeconds * obtained.freq);
    tone.radians_per_frame = 2.0 * std::numbers::pi * kFrequency / obtained.freq;
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }
  // Stops the callback (SDL waits for it) and gives the stream back to the server.
  void close() {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    device_ = 0;
  }
  [[nodiscard]] bool is_open() const { return device_ != 0; }

 private:
  SDL_AudioSpec desired_{};
  SDL_AudioDeviceID device_ = 0;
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
          std::fprintf(stderr, "audio_client: %s\n", SDL_GetError());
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
  const bool wait_loop = argc > 1 && std::strcmp(argv[1], "--wait-loop") == 0;
  const bool close_when_idle = argc > 1 && std::strcmp(argv[1], "--close-when-idle") == 0;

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
  if (SDL_Init(SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "audio_client: %s\n", SDL_GetError());
    return 1;
  }
  Tone tone;
  {
    Stream stream(tone);
    if (!stream.open(tone)) {
      std::fprintf(stderr, "audio_client: %s\n", SDL_GetError());
      return 1;
    }
    std::optional<WaitLoop> loop;
    if (wait_loop) loop.emplace();
    run_window(display, tone, stream, signals,
               close_when_idle ? std::optional(std::chrono::milliseconds(1000)) : std::nullopt);
  }

  SDL_Quit();
  XCloseDisplay(display);
  return 0;
}
