#include "startup/reload_config.hpp"

#include <sys/stat.h>

#include "base/console.hpp"
#include "base/file_reader.hpp"
#include "base/read_lease.hpp"
#include "base/regular_file.hpp"
#include "config/config_warnings.hpp"
#include "config/load_config.hpp"
#include "config_watch/file_safety.hpp"

namespace tolva {
namespace {

// The two lines with which the program ends on a bad file at start.
void say_error(const ConfigError& error) {
  console::err("Reload: Unexpected error: {}", error.display());
  console::err("Reload: Error: {}", error.debug());
}

}  // namespace

void reload_config(const std::filesystem::path& path, const SetReloader& reloader,
                   const std::function<void(const Config&)>& on_swapped) {
  if (const auto link = link_of_another_user(path)) {
    console::err("Reload: {} belongs to uid {}: a file of another owner is refused",
                 link->first.native(), link->second);
    return;
  }
  // Opened without waiting: a FIFO or a device at the name is refused as a sample is.
  auto file = open_regular_file(path);
  if (!file) return say_error(ConfigError(ConfigError::IO{std::move(file.error())}));
  struct stat status {};
  if (::fstat(file->fd(), &status) == 0 && is_another_users(status.st_uid)) {
    console::err("Reload: {} belongs to uid {}: a file of another owner is refused", path.native(),
                 status.st_uid);
    return;
  }
  // Under the lease no writer starts while the file is read.
  const ReadLease lease = ReadLease::take(*file);
  if (lease.state() == ReadLease::State::OpenForWriting) {
    console::err("{}", kStillOpenForWriting);
    return;
  }
  auto text = read_at_most(*file, kConfigSizeLimit);
  if (!text) return say_error(ConfigError(ConfigError::IO{std::move(text.error())}));
  auto config = config_from_text(*text, path);
  if (!config) return say_error(config.error());
  for (const auto& warning : config_warnings(*config)) console::err("Reload: {}", warning);
  (void)reloader.send(
      SetReload{.config = std::move(*config), .path = path, .on_swapped = on_swapped});
}

}  // namespace tolva
