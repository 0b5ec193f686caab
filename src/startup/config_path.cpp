/*
 * Works out which configuration file to load, as an absolute path, without opening it.
 * choose_config_path() starts from the argument or from the defaults, checks the text for UTF-8
 * and joins it to the current directory by lexically_absolute(). Failures come back as a
 * ConfigPathError, while a missing file is no failure here and is left for the load to meet.
 */
#include "startup/config_path.hpp"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "base/utf8.hpp"

namespace tolva {
namespace {

// Works as a stack: "/a/./b//../c" leaves a and c. The views in `kept` point into the text of
// `path`, which must outlive them.
void push_components(std::vector<std::string_view>& kept, std::string_view path) {
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    // Without the npos case, slash + 1 would wrap to 0 and the last component would be read
    // forever.
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (!kept.empty()) kept.pop_back();  // at the root, ".." stays at the root
      continue;
    }
    kept.push_back(component);
  }
}

std::expected<std::filesystem::path, ConfigPathError> unicode_checked(std::filesystem::path path,
                                                                      std::string_view what) {
  if (!is_valid_utf8(path.native())) {
    return std::unexpected(
        ConfigPathError(ConfigPathError::NotUnicode{std::string(what), path.native()}));
  }
  return path;
}

std::expected<std::filesystem::path, ConfigPathError> current_dir() {
  std::error_code error;
  // The overload with an error code reports a failure, such as a working directory that was
  // deleted, as a value instead of throwing.
  auto dir = std::filesystem::current_path(error);
  if (error)
    return std::unexpected(
        ConfigPathError(ConfigPathError::CurrentDir{IoError::from_errno(error.value())}));
  return unicode_checked(std::move(dir), "The current directory");
}

// Whether anything is at `path`, a dangling symbolic link included: that is the user's file,
// whatever is wrong with it.
bool present(const std::filesystem::path& path) {
  std::error_code error;
  // Only a definite "not found" counts as absent. A failure such as a denied permission gives
  // another type, so the file is still chosen and its error can show at the load.
  return std::filesystem::symlink_status(path, error).type() !=
         std::filesystem::file_type::not_found;
}

}  // namespace

std::filesystem::path lexically_absolute(const std::filesystem::path& path,
                                         const std::filesystem::path& current_dir) {
  std::vector<std::string_view> kept;
  const std::string_view written = path.native();
  // The current directory goes in first, so a leading ".." can climb out of it: "../x.yaml" in
  // /home/me becomes /home/x.yaml.
  if (!written.starts_with('/')) push_components(kept, current_dir.native());
  push_components(kept, written);
  std::string absolute;
  for (const auto component : kept) {
    absolute += '/';
    absolute += component;
  }
  // A path such as "/.." leaves no component, and the root has to be put back.
  return absolute.empty() ? std::filesystem::path("/") : std::filesystem::path(absolute);
}

std::filesystem::path default_config_path(const std::filesystem::path& executable) {
  return executable.parent_path() / "config.yaml";
}

std::optional<std::filesystem::path> user_config_path(const char* xdg_config_home,
                                                      const char* home) {
  std::filesystem::path base;
  // getenv gives null for an unset variable, so the pointer is tested before its first character.
  if (xdg_config_home && xdg_config_home[0] == '/') {
    base = xdg_config_home;
  } else if (home && home[0] != '\0') {
    base = std::filesystem::path(home) / ".config";
  } else {
    return std::nullopt;
  }
  return base / "tolva-sampler" / "config.yaml";
}

std::expected<std::filesystem::path, ConfigPathError> executable_path() {
  std::error_code error;
  // The kernel's link names the real file, so a start through a symbolic link still looks beside
  // the executable itself.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::unexpected(
        ConfigPathError(ConfigPathError::ExecutablePath{IoError::from_errno(error.value())}));
  }
  return unicode_checked(std::move(path), "The executable's path");
}

std::expected<std::filesystem::path, ConfigPathError> choose_config_path(
    const std::vector<std::string>& args) {
  std::filesystem::path chosen;
  if (args.size() >= 2) {
    auto argument = unicode_checked(args[1], "The command-line argument");
    if (!argument) return argument;
    chosen = std::move(*argument);
  } else {
    auto executable = executable_path();
    if (!executable) return executable;
    chosen = default_config_path(*executable);
    if (auto user = user_config_path(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
        user && !present(chosen) && present(*user)) {
      // Checked only once it is chosen, so a home directory that is not UTF-8 does not stop a
      // start that uses another file.
      auto checked = unicode_checked(std::move(*user), "The user's configuration path");
      if (!checked) return checked;
      chosen = std::move(*checked);
    }
  }
  auto dir = current_dir();
  if (!dir) return dir;
  return lexically_absolute(chosen, *dir);
}

}  // namespace tolva
