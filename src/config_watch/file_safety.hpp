#pragma once
// Who could put another file at the configuration's name. A name can be replaced by whoever may
// write its directory (unless the sticky bit keeps them to their own files) and by the owner of
// the name or of the directory; what another user puts there is his file, and a reload refuses
// it (startup/reload_config.hpp). At start, each name that could be so replaced is said.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolva {

// Whether a file owned by `owner` is another user's: neither this process's user nor root.
[[nodiscard]] bool is_another_users(uid_t owner);

// The names that lead to the file: `path`, then the file each symbolic link names, link by
// link (as the kernel follows them, at most 40), whether or not the last exists.
[[nodiscard]] std::vector<std::filesystem::path> names_on_the_way(
    const std::filesystem::path& path);

// The first symbolic link on the way to `path` that is another user's, and its owner: the
// file it leads to is his choice, whoever owns that file.
[[nodiscard]] std::optional<std::pair<std::filesystem::path, uid_t>> link_of_another_user(
    const std::filesystem::path& path);

// One warning for each name on the way to `path` that another user could replace, naming the
// first reason found on it or on a directory above it:
//   Warning: /tmp/set/config.yaml can be replaced by another user (/tmp/set is writable by
//   others): a reload refuses a file of another owner
// with the reason "{directory} is writable by others" (others, or a group not the user's own,
// without the sticky bit) or "{name} belongs to uid {n}".
[[nodiscard]] std::vector<std::string> replaceable_names(const std::filesystem::path& path);

// Said when the file is still open for writing somewhere: it is read once that writer closes it.
inline constexpr std::string_view kStillOpenForWriting =
    "Reload: the configuration file is still open for writing: it is read once it is closed";

}  // namespace tolva
