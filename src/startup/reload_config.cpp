#include "startup/reload_config.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/console.hpp"
#include "base/escape.hpp"
#include "base/file_reader.hpp"
#include "base/read_lease.hpp"
#include "base/regular_file.hpp"
#include "config/config_warnings.hpp"
#include "config/load_config.hpp"
#include "config_watch/file_safety.hpp"

namespace tolva {
namespace {

// A reload that ends without a new set: its line on standard error, and the same line for
// `on_said`.
void refuse(const std::string& line, const ReloadSaid& on_said) {
  console::err_line(line);
  if (on_said) on_said(false, line);
}

// The two lines with which the program ends on a bad file at start; the first is the refusal's.
void say_error(const ConfigError& error, const ReloadSaid& on_said) {
  const std::string first = fmt::format("Reload: Unexpected error: {}", printable(error.display()));
  console::err_line(first);
  console::err("Reload: Error: {}", error.debug());
  if (on_said) on_said(false, first);
}

std::string another_owners_file(const std::filesystem::path& path, unsigned uid) {
  return fmt::format("Reload: {} belongs to uid {}: a file of another owner is refused",
                     printable(path.native()), uid);
}

}  // namespace

void reload_config(const std::filesystem::path& path, const SetReloader& reloader,
                   const std::function<void(const Config&)>& on_swapped, const Config& started_with,
                   const ReloadSaid& on_said) {
  if (const auto link = link_of_another_user(path)) {
    return refuse(another_owners_file(link->first, link->second), on_said);
  }
  // Opened without waiting: a FIFO or a device at the name is refused as a sample is.
  auto file = open_regular_file(path);
  if (!file) return say_error(ConfigError(ConfigError::IO{std::move(file.error())}), on_said);
  struct stat status {};
  if (::fstat(file->fd(), &status) == 0 && is_another_users(status.st_uid)) {
    return refuse(another_owners_file(path, status.st_uid), on_said);
  }
  // Under the lease no writer starts while the file is read.
  const ReadLease lease = ReadLease::take(*file);
  if (lease.state() == ReadLease::State::OpenForWriting) {
    return refuse(std::string(kStillOpenForWriting), on_said);
  }
  auto text = read_at_most(*file, kConfigSizeLimit);
  if (!text) return say_error(ConfigError(ConfigError::IO{std::move(text.error())}), on_said);
  auto config = config_from_text(*text, path);
  if (!config) return say_error(config.error(), on_said);
  for (const auto& warning : config_warnings(*config)) console::err("Reload: {}", warning);
  std::string waits = waits_for_next_start(started_with, *config);
  if (!reloader.send(SetReload{.config = std::move(*config),
                               .path = path,
                               .on_swapped = on_swapped,
                               .on_said = on_said,
                               .waits = std::move(waits)})) {
    refuse("Reload: nothing was reloaded: the sound worker has ended", on_said);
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
      waiting.push_back(
          fmt::format("the MIDI note {} of \"{}\"", bank.midi->note, printable(bank.title)));
    }
  }
  if (waiting.empty()) return {};
  std::string said = "; waits for the next start: ";
  for (std::size_t i = 0; i < waiting.size(); ++i) said += (i > 0 ? ", " : "") + waiting[i];
  return said;
}

}  // namespace tolva
