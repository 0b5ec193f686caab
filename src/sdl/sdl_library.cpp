#include "sdl/sdl_library.hpp"

#include <dlfcn.h>

namespace tolva {
namespace {

// The soname of SDL2 itself: the same for every SDL2 release, and the one the package depends on.
constexpr const char* kSdlLibrary = "libSDL2-2.0.so.0";

struct Loaded {
  void* handle = nullptr;
  std::string error;
};

const Loaded& loaded() {
  static const Loaded library = [] {
    Loaded result;
    // Global, so that SDL finds itself as it would if the program linked it; a process that
    // links SDL already (a test, a preloaded module) gets that same copy here.
    result.handle = dlopen(kSdlLibrary, RTLD_NOW | RTLD_GLOBAL);
    if (!result.handle) {
      const char* why = dlerror();
      result.error = why ? why : "cannot load " + std::string(kSdlLibrary);
    }
    return result;
  }();
  return library;
}

}  // namespace

std::expected<void, std::string> load_sdl() {
  if (!loaded().handle) return std::unexpected(loaded().error);
  return {};
}

void* sdl_symbol(const char* name) {
  if (!loaded().handle) return nullptr;
  return dlsym(loaded().handle, name);
}

}  // namespace tolva
