#pragma once
// Reading the configuration file again while the sampler runs, on a save or on request: the
// same reading as at start (load_config: its bounds, its refusal of FIFOs and devices), its
// errors printed as at start with "Reload: " before each line, and the set that plays kept. A
// configuration that reads well goes to the sound worker, which loads its samples beside the
// set that plays and swaps it in; `on_swapped` then tells the window and the listener.

#include <filesystem>
#include <functional>

#include "config/config.hpp"
#include "sound_thread/set_reload.hpp"

namespace tolva {

void reload_config(const std::filesystem::path& path, const SetReloader& reloader,
                   const std::function<void(const Config&)>& on_swapped);

}  // namespace tolva
