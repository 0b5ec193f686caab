#pragma once
// The sound worker's body: loads every sample, builds the banks, opens the audio output (once
// `output_gate` is open, see StartGate) and then serves play requests until `quit` or until
// every sender is gone. A Reload request takes the newest set from `reloads` (when given), loads
// it beside the set that plays and swaps it in (sound_thread/set_reload.hpp). With `reports`, it
// tells the window what sounds (sound_report.hpp). `on_running` is called once the samples are
// loaded and the output is open.

#include <expected>
#include <functional>
#include <optional>

#include "config/config.hpp"
#include "sound_request/sound_report.hpp"
#include "sound_request/sound_request.hpp"
#include "sound_thread/set_reload.hpp"
#include "sound_thread/sound_thread_error.hpp"
#include "worker/start_gate.hpp"

namespace tolva {

[[nodiscard]] std::expected<void, SoundThreadError> run_sound_worker(
    Config config, SoundReceiver& requests, StartGate output_gate = {},
    Receiver<SetReload>* reloads = nullptr, std::optional<SoundReportSender> reports = {},
    const std::function<void()>& on_running = {});

}  // namespace tolva
