#pragma once
// The running stage: start both workers, run the window until it is closed, stop the workers.

#include <expected>

#include "config/config.hpp"
#include "base/error.hpp"

namespace tolva {

// Success once the window has been closed and both workers ended well; otherwise the first
// failure (a LaunchError, SoundThreadError or GamepadThreadError).
[[nodiscard]] std::expected<void, AnyError> run_system(const Config& config);

}  // namespace tolva
