#include "startup/reload_config.hpp"

#include "base/console.hpp"
#include "base/escape.hpp"
#include "config/config_warnings.hpp"
#include "config/load_config.hpp"

namespace tolva {

void reload_config(const std::filesystem::path& path, const SetReloader& reloader,
                   const std::function<void(const Config&)>& on_swapped) {
  auto config = load_config(path);
  if (!config) {
    // The two lines with which the program ends on a bad file at start.
    console::err("Reload: Unexpected error: {}", printable(config.error().display()));
    console::err("Reload: Error: {}", config.error().debug());
    return;
  }
  for (const auto& warning : config_warnings(*config)) console::err("Reload: {}", warning);
  (void)reloader.send(
      SetReload{.config = std::move(*config), .path = path, .on_swapped = on_swapped});
}

}  // namespace tolva
