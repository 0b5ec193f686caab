#pragma once
// Watching the configuration file for saves. An editor saves in one of a few ways: it writes
// the file in place, it writes a new file and renames it over the old one, or (for a file
// reached through a symbolic link) the link is swapped to point elsewhere. inotify on the file
// itself loses the file at the first rename, so the watch is on the directory that holds the
// name (and, for a symbolic link, on the directory of the file it points to), filtered by name.
//
// A save is a close of the file after writing it, a name renamed or linked into place; an open,
// a `touch` (a close without a write) and other files' activity are not. One save is many events
// (truncate, writes, close, a rename): the watcher waits until the directories have been quiet
// for kQuietPeriod and then calls `on_change` once. A file that a program still holds open for
// writing (it writes in pieces, and something else closed the file meanwhile) is not read: a
// line says so, and its writer's close is the save. When inotify has lost events (its queue
// overflowed) or the watch was lost, the file is compared with what it was at the last call
// (which file the name leads to, its owner, type and bytes) and read only when it differs.
//
// A watched directory that goes (deleted or moved: `rm -rf d; mkdir d`, a restore, a checkout)
// is said on a line, its name is looked at every kLookAgain, and the directory found there is
// watched, said on another line. At start, a name another user could replace is said
// (config_watch/file_safety.hpp).
//
// A request from outside (`request`) calls it at once, without the wait. `on_change` runs on the
// watcher's own thread; while it runs, new events gather and lead to one more call afterwards,
// never to a call per event.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>

#include "base/io_error.hpp"

namespace tolva {

class ConfigWatch {
 public:
  // A save is taken as done once nothing has changed for this long.
  static constexpr std::chrono::milliseconds kQuietPeriod{150};
  // How often the name of a directory that has gone is looked at.
  static constexpr std::chrono::milliseconds kLookAgain{1000};

  using OnChange = std::function<void()>;

  // Starts watching `path` (absolute) on a thread of its own, after a warning for each name on
  // the way to it that another user could replace. Fails only when inotify or the eventfd cannot
  // be had, or the file's directory cannot be watched.
  [[nodiscard]] static std::expected<ConfigWatch, IoError> start(std::filesystem::path path,
                                                                 OnChange on_change);

  ConfigWatch(ConfigWatch&&) noexcept;
  ConfigWatch& operator=(ConfigWatch&&) noexcept;
  // Stops the thread and waits for it (and for a call of on_change under way).
  ~ConfigWatch();

  // Asks for a call of on_change as soon as the watcher is free; from any thread. Requests that
  // come while one waits make one call.
  void request() const;
  // The same request as a function that may outlive the watcher (it rings a descriptor of its
  // own; once the watcher has gone, nothing hears it): for the control listener.
  [[nodiscard]] std::function<void()> requester() const;

  struct Impl;

 private:
  explicit ConfigWatch(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolva
