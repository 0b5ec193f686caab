// A display that holds every buffer swap until its next vertical blank, as a GPU driver with
// vsync does, on a machine whose X server (Xvfb) and software renderer return from a swap at
// once. Loaded into a program with LD_PRELOAD, this library makes glXSwapBuffers call the real
// one and then return only at the next boundary of a 60 Hz grid on CLOCK_MONOTONIC (another
// rate with TOLVA_VSYNC_HZ).
//
// GLFW does not link glXSwapBuffers: it opens libGL itself and looks the function up with
// dlsym on that library's handle, which no symbol of a preload can stand in for. So the library
// interposes dlsym itself, answers that one name with its own function and hands every other
// look-up to the real dlsym. (A lookup with RTLD_NEXT would be resolved from this library
// rather than from its caller; nothing in the programs it is meant for makes one.)
//
// With TOLVA_VSYNC_LOG naming a file, every swap appends a line "<boundary>" to it: the number
// of the grid period whose end it waited for. A test reads it to see that the swaps really went
// through here and really waited.

#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using SwapBuffers = void (*)(void* display, unsigned long drawable);
using DlsymFunction = void* (*)(void* handle, const char* name);

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

DlsymFunction real_dlsym() {
  static const DlsymFunction found = [] {
    // glibc 2.34 moved dlsym into libc under a new version; older ones have only the first.
    void* symbol = dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34");
    if (!symbol) symbol = dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5");
    return reinterpret_cast<DlsymFunction>(symbol);
  }();
  return found;
}

std::atomic<SwapBuffers> real_swap{nullptr};

std::int64_t period_nanos() {
  static const std::int64_t period = [] {
    const char* text = std::getenv("TOLVA_VSYNC_HZ");
    const long hz = text ? std::strtol(text, nullptr, 10) : 60;
    return kNanosPerSecond / (hz > 0 ? hz : 60);
  }();
  return period;
}

void log_swap(std::int64_t boundary) {
  static const int log = [] {
    const char* path = std::getenv("TOLVA_VSYNC_LOG");
    return path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
  }();
  if (log < 0) return;
  char line[32];
  const int length = std::snprintf(line, sizeof line, "%lld\n", static_cast<long long>(boundary));
  (void)!write(log, line, static_cast<std::size_t>(length));  // one write: whole lines
}

// Our glXSwapBuffers: the real swap, then the wait for the next vertical blank.
void swap_at_blank(void* display, unsigned long drawable) {
  if (auto swap = real_swap.load()) swap(display, drawable);
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::int64_t nanos = now.tv_sec * kNanosPerSecond + now.tv_nsec;
  const std::int64_t boundary = nanos / period_nanos() + 1;
  const std::int64_t at = boundary * period_nanos();
  const timespec blank{static_cast<time_t>(at / kNanosPerSecond),
                       static_cast<long>(at % kNanosPerSecond)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &blank, nullptr) != 0) {
  }
  log_swap(boundary);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* dlsym(void* handle, const char* name) {
  const DlsymFunction forward = real_dlsym();
  if (!forward) return nullptr;
  void* symbol = forward(handle, name);
  if (symbol && std::strcmp(name, "glXSwapBuffers") == 0) {
    real_swap.store(reinterpret_cast<SwapBuffers>(symbol));
    return reinterpret_cast<void*>(&swap_at_blank);
  }
  return symbol;
}
