/*
 * Finds out who, besides this process's user and root, could change which file a path leads to.
 * names_on_the_way follows the path link by link, and the other two public functions look at the
 * names it gives: link_of_another_user at the owners of the links, replaceable_names at the owners
 * and the directory modes from each name upwards. Nothing is kept between calls, and a failed
 * lstat or stat counts as no finding.
 */
#include "config_watch/file_safety.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <system_error>

namespace tolva {
namespace {

bool is_link_itself(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// Whether users other than this one may add and remove names in a directory of this `status`.
bool others_may_replace_in(const struct stat& status) {
  if (status.st_mode & S_ISVTX) return false;  // each keeps to his own names
  return (status.st_mode & S_IWOTH) || ((status.st_mode & S_IWGRP) && status.st_gid != getegid());
}

// Why another user could replace `name` (one name, the directories above it included), if he
// could.
std::optional<std::string> why_replaceable(const std::filesystem::path& name) {
  for (std::filesystem::path at = name;; at = at.parent_path()) {
    struct stat status {};
    if (::lstat(at.c_str(), &status) == 0 && is_another_users(status.st_uid)) {
      return fmt::format("{} belongs to uid {}", at.native(), status.st_uid);
    }
    // The root is its own parent, which ends the climb.
    if (at == at.parent_path() || at.parent_path().empty()) return std::nullopt;
    struct stat directory {};
    // stat, not lstat: the directory may itself be reached through a link, and it is the mode of
    // the directory behind it that counts.
    if (::stat(at.parent_path().c_str(), &directory) == 0 && others_may_replace_in(directory)) {
      return fmt::format("{} is writable by others", at.parent_path().native());
    }
  }
}

}  // namespace

bool is_another_users(uid_t owner) {
  return owner != geteuid() && owner != 0;
}

std::vector<std::filesystem::path> names_on_the_way(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> names{path};
  constexpr int kMostLinks = 40;  // as the kernel follows at most
  while (names.size() <= kMostLinks && is_link_itself(names.back())) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(names.back(), error);
    if (error) break;
    const std::filesystem::path directory =
        names.back().parent_path().empty() ? "." : names.back().parent_path();
    // A relative target counts from the link's own directory: /etc/a.yaml naming b.yaml gives
    // /etc/b.yaml.
    names.push_back(target.is_absolute() ? target : directory / target);
  }
  return names;
}

std::optional<std::pair<std::filesystem::path, uid_t>> link_of_another_user(
    const std::filesystem::path& path) {
  const auto names = names_on_the_way(path);
  // The last name is left out, as no link was followed from it.
  for (std::size_t link = 0; link + 1 < names.size(); ++link) {
    struct stat status {};
    if (::lstat(names[link].c_str(), &status) == 0 && is_another_users(status.st_uid)) {
      return std::pair(names[link], status.st_uid);
    }
  }
  return std::nullopt;
}

std::vector<std::string> replaceable_names(const std::filesystem::path& path) {
  std::vector<std::string> warnings;
  for (const auto& name : names_on_the_way(path)) {
    if (const auto why = why_replaceable(name.lexically_normal())) {
      warnings.push_back(fmt::format(
          "Warning: {} can be replaced by another user ({}): a reload refuses a file of another "
          "owner",
          name.native(), *why));
    }
  }
  return warnings;
}

}  // namespace tolva
