#pragma once
// SDL is loaded when the first SdlGuard starts it, not with the program: SDL2 and the fifty or
// so libraries it links (sound servers, D-Bus, Wayland, ...) cost some 10 ms of loading before
// `main` on a small machine, and nothing needs SDL until the window is up (see StartGate).
//
// Code that calls SDL includes <SDL.h> for its types and calls its functions through
// TOLVA_SDL(SDL_Name)(arguments...), only while it holds a guard, which has loaded SDL.

#include <expected>
#include <string>

namespace tolva {

// Loads SDL, once; every later call returns the first outcome. The error is the loader's text.
[[nodiscard]] std::expected<void, std::string> load_sdl();

// The address of SDL's function `name`, or null while SDL is not loaded or has no such function.
[[nodiscard]] void* sdl_symbol(const char* name);

// SDL's function `name`, typed as the header declares it (`Function`), found once per call site.
// Null only if SDL is not loaded, which a guard rules out; SDL2 keeps every function it ever had.
template <class Function>
[[nodiscard]] Function sdl_function(const char* name) {
  return reinterpret_cast<Function>(sdl_symbol(name));
}

}  // namespace tolva

// SDL's function `function` (declared by <SDL.h>, which the caller includes), looked up the
// first time this call site runs.
#define TOLVA_SDL(function)                                                            \
  ([] {                                                                                \
    static const auto found = ::tolva::sdl_function<decltype(&::function)>(#function); \
    return found;                                                                      \
  }())
