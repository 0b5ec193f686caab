#include "startup/run.hpp"

#include "base/console.hpp"
#include "base/escape.hpp"
#include "config/config_warnings.hpp"
#include "config/load_config.hpp"
#include "startup/config_path.hpp"
#include "startup/run_system.hpp"

namespace tolva {

std::expected<void, AnyError> run(std::vector<std::string> args) {
  const auto path = choose_config_path(args);
  args.clear();  // nothing after the chosen argument is looked at
  if (!path) return std::unexpected(box_error(path.error()));
  console::out("Using config file: {}", printable(path->native()));

  auto config = load_config(*path);
  if (!config) return std::unexpected(box_error(std::move(config.error())));
  console::out("Relative path for sample files is {}", printable(config->sample_dir.native()));
  // Standard output is flushed at each line end, so these follow the two lines above.
  for (const auto& warning : config_warnings(*config)) console::err_line(warning);

  return run_system(*config, *path);
}

}  // namespace tolva
