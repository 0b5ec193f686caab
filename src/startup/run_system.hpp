#pragma once
// The running stage: start the workers and the control listener, run the window until it is
// closed, stop the listener and the workers.

#include <expected>
#include <filesystem>

#include "base/error.hpp"
#include "config/config.hpp"

namespace tolva {

// Success once the window has been closed and the listener and every worker ended well;
// otherwise the first failure (a LaunchError, ControlThreadError, MidiThreadError,
// SoundThreadError or GamepadThreadError).
// With a `config_path`, the file is watched, and each save (or `tolva-sampler-ctl reload`) reads
// it again and swaps the new set in (startup/reload_config.hpp).
[[nodiscard]] std::expected<void, AnyError> run_system(
    const Config& config, const std::filesystem::path& config_path = {});

}  // namespace tolva
