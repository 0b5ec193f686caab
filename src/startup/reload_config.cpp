#include "startup/reload_config.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/console.hpp"
#include "config/config_warnings.hpp"
#include "config/load_config.hpp"

namespace tolva {

void reload_config(const std::filesystem::path& path, const SetReloader& reloader,
                   const std::function<void(const Config&)>& on_swapped, const Config& started_with,
                   const ReloadSaid& on_said) {
  auto config = load_config(path);
  if (!config) {
    // The two lines with which the program ends on a bad file at start.
    const std::string first = fmt::format("Reload: Unexpected error: {}", config.error().display());
    console::err_line(first);
    console::err("Reload: Error: {}", config.error().debug());
    if (on_said) on_said(false, first);
    return;
  }
  for (const auto& warning : config_warnings(*config)) console::err("Reload: {}", warning);
  std::string waits = waits_for_next_start(started_with, *config);
  if (!reloader.send(SetReload{.config = std::move(*config),
                               .path = path,
                               .on_swapped = on_swapped,
                               .on_said = on_said,
                               .waits = std::move(waits)})) {
    const std::string line = "Reload: nothing was reloaded: the sound worker has ended";
    console::err_line(line);
    if (on_said) on_said(false, line);
  }
}

std::string waits_for_next_start(const Config& started_with, const Config& config) {
  std::vector<std::string> waiting;
  if (config.outputs != started_with.outputs) waiting.emplace_back("outputs");
  const auto started_plays = [&](const MidiNote& note) {
    return std::ranges::any_of(started_with.banks,
                               [&](const BankConfig& bank) { return bank.midi == note; });
  };
  for (const auto& bank : config.banks) {
    if (bank.midi && !started_plays(*bank.midi)) {
      waiting.push_back(fmt::format("the MIDI note {} of \"{}\"", bank.midi->note, bank.title));
    }
  }
  if (waiting.empty()) return {};
  std::string said = "; waits for the next start: ";
  for (std::size_t i = 0; i < waiting.size(); ++i) said += (i > 0 ? ", " : "") + waiting[i];
  return said;
}

}  // namespace tolva
