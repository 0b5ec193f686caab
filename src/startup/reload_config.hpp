#pragma once
// Reading the configuration file again while the sampler runs, on a save or on request: the
// same reading as at start (config_from_text, within its size bound), its errors printed as at
// start with "Reload: " before each line, and the set that plays kept. The file is opened
// without waiting, so a FIFO or a device at its name is refused as a sample's is ("not a regular
// file (a FIFO)"); a file of another user, or one his symbolic link leads to
// (config_watch/file_safety.hpp), is refused with a line; a file still open for writing is not
// read (a line says so: its writer's close brings the next reload), and it is read under a
// lease, so that no writer starts meanwhile. A configuration that reads well goes to the sound
// worker, which loads its samples beside the set that plays and swaps it in; `on_swapped` then
// tells the window and the listener.
//
// Every reload ends in one line that `on_said` hears as well: the status line once the new set
// plays (naming what waits for the next start), or the first line of its refusal.

#include <filesystem>
#include <functional>
#include <string>

#include "config/config.hpp"
#include "sound_thread/set_reload.hpp"

namespace tolva {

// What a reload tells: whether the new set plays, and the line that says so or why not.
using ReloadSaid = std::function<void(bool reloaded, const std::string& line)>;

void reload_config(const std::filesystem::path& path, const SetReloader& reloader,
                   const std::function<void(const Config&)>& on_swapped,
                   const Config& started_with = {}, const ReloadSaid& on_said = {});

// What `config` asks for that only a start takes, against the configuration the sampler started
// with: "; waits for the next start: outputs, the MIDI note 40 of \"Hat\"", or nothing.
[[nodiscard]] std::string waits_for_next_start(const Config& started_with, const Config& config);

}  // namespace tolva
