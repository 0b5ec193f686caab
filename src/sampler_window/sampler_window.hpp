#pragma once
// The main window "Tolva Sampler": one button per bank; a click on a button, or a typed
// character that is some bank's key, plays that bank through the play callback, and every typed
// character is echoed as "Keyboard: {}". A bank with `hold` plays when its button or key goes
// down and goes to the release callback when it comes up.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>

#include "base/channel.hpp"
#include "config/config.hpp"
#include "sampler_window/launch_error.hpp"
#include "sound_request/sound_report.hpp"

namespace tolva {

// Called on the main thread with a bank index for every play; never reports failure.
using PlayCallback = std::move_only_function<void(std::size_t)>;
// Called on the main thread with a bank index when the key or button that holds a bank with
// `hold` is let go; never reports failure.
using ReleaseCallback = std::move_only_function<void(std::size_t)>;

// Does the window's one-time set-up that costs least while the process has a single thread:
// start-up calls it on the main thread before the workers start. run_window works without it
// and reports any failure of that set-up itself.
void prepare_window();

// Called on the main thread once: when the window is on screen and about to draw its buttons,
// or once it shows them.
using WindowUpCallback = std::move_only_function<void()>;

// Runs the window on the calling thread (the main thread) until it is closed by its close button,
// the system's close command, SIGINT or SIGTERM, then returns success. If the window cannot be
// started, nothing is shown, everything built is destroyed (the callbacks too) and the
// LaunchError is returned. With `reports`, the window shows what the sound worker reports: the
// line it ended with, and (with `hints`) what sounds; their bell wakes it while it is open.
// `reloads`, if given, brings the banks of reloaded configurations; whoever sends one rings the
// reports' bell.
[[nodiscard]] std::expected<void, LaunchError> run_window(
    const Config& config, PlayCallback play_callback, ReleaseCallback release_callback,
    WindowUpCallback on_mapped = {}, WindowUpCallback on_shown = {},
    std::optional<SoundReportReceiver> reports = {}, Receiver<Config>* reloads = nullptr);

}  // namespace tolva
