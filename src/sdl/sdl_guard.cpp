#include "sdl/sdl_guard.hpp"

#include <SDL.h>

#include <mutex>

#include "sdl/sdl_library.hpp"

namespace tolva {
namespace {

std::mutex& sdl_mutex() {
  static std::mutex mutex;
  return mutex;
}

int& live_guards() {
  static int count = 0;
  return count;
}

}  // namespace

SdlError SdlError::last() {
  if (auto loaded = load_sdl(); !loaded) return SdlError(Reported{loaded.error()});
  return SdlError(Reported{TOLVA_SDL(SDL_GetError)()});
}

std::expected<SdlGuard, SdlError> SdlGuard::init(std::uint32_t flags,
                                                 const std::vector<SdlHint>& hints) {
  std::lock_guard lock(sdl_mutex());
  if (auto loaded = load_sdl(); !loaded) {
    return std::unexpected(SdlError(SdlError::Reported{loaded.error()}));
  }
  // SDL's event subsystem (which audio and joysticks bring along) would otherwise turn SIGINT
  // and SIGTERM into events that nobody here reads, and Ctrl+C would no longer end the program.
  TOLVA_SDL(SDL_SetHint)(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  for (const auto& hint : hints) TOLVA_SDL(SDL_SetHint)(hint.name.c_str(), hint.value.c_str());
  if (TOLVA_SDL(SDL_InitSubSystem)(flags) != 0) {
    auto error = SdlError::last();
    if (live_guards() == 0) TOLVA_SDL(SDL_Quit)();
    TOLVA_SDL(SDL_TLSCleanup)();  // as in ~SdlGuard
    return std::unexpected(std::move(error));
  }
  ++live_guards();
  return SdlGuard(flags);
}

SdlGuard::~SdlGuard() {
  if (flags_ == 0) return;  // moved from
  std::lock_guard lock(sdl_mutex());
  TOLVA_SDL(SDL_QuitSubSystem)(flags_);
  // The last guard takes SDL down completely, so a later init starts from a clean state.
  if (--live_guards() == 0) TOLVA_SDL(SDL_Quit)();
  // SDL keeps data (its error text) for each thread that called it, and frees it only for its
  // own threads and, in SDL_Quit, for the quitting one. Our workers are not SDL's threads: each
  // frees its own as it gives SDL up. A later call on this thread makes SDL start afresh.
  TOLVA_SDL(SDL_TLSCleanup)();
}

}  // namespace tolva
