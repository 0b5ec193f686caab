#include "config_watch/config_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/console.hpp"
#include "base/read_lease.hpp"
#include "base/regular_file.hpp"
#include "base/unique_fd.hpp"
#include "config_watch/file_safety.hpp"

namespace tolva {
namespace {

using Clock = std::chrono::steady_clock;

// What is heard of a watched name: its writes, its close after writing, a name renamed into
// place, a name created (a symbolic link, `ln -s`, is whole at once; a plain file is saved at
// its close, unless it is a hard link to a whole one). Of a watched directory: its deletion or
// its move, after which its name may hold another directory. A deletion of the file is not a
// save, as there is nothing to read then; an open, a read or a change of its times or mode
// (`touch`, `chmod`) is not one either.
constexpr std::uint32_t kDirectoryEvents =
    IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF;

// The most of the file that is hashed, as much as a reload reads at most.
constexpr std::size_t kMostHashed = 8 * 1024 * 1024;

// A name in a watched directory whose change is a change of the configuration.
struct WatchedName {
  int watch = -1;
  std::string name;
  std::filesystem::path full;  // the directory and the name
};

// What the file is, to tell whether it changed while its events were lost: which file the name
// leads to, its owner and type, and its bytes. Its times are left out, as `touch` changes them
// and nothing else.
struct Fingerprint {
  dev_t device = 0;
  ino_t inode = 0;
  uid_t owner = 0;
  mode_t mode = 0;
  off_t size = 0;
  std::size_t bytes = 0;  // a hash of them
  bool operator==(const Fingerprint&) const = default;
};

// Read without waiting: a FIFO or a device at the name is known by its identity alone.
Fingerprint fingerprint_of(const std::filesystem::path& path) {
  Fingerprint print;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return print;
  print = {status.st_dev, status.st_ino, status.st_uid, status.st_mode, status.st_size, 0};
  if (const auto file = open_regular_file(path)) {
    if (const auto bytes = read_at_most(*file, kMostHashed)) {
      print.bytes = std::hash<std::string>{}(*bytes);
    }
  }
  return print;
}

// Whether a descriptor somewhere holds the file open for writing (a program that writes it in
// pieces); a file that cannot be opened so is left to the reader, which says why.
bool open_for_writing(const std::filesystem::path& path) {
  const auto file = open_regular_file(path);
  return file && ReadLease::take(*file).state() == ReadLease::State::OpenForWriting;
}

// Reads the bell's count, so that it is quiet again.
void drain(const UniqueFd& bell) {
  std::uint64_t count = 0;
  while (::read(bell.get(), &count, sizeof count) < 0 && errno == EINTR) {
  }
}

bool is_regular_itself(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// What the events waiting on inotify told.
struct Changes {
  bool save = false;                          // the file was saved
  bool unsure = false;                        // it may have changed: compare it with what it was
  std::optional<std::filesystem::path> gone;  // a watched directory that has gone
};

// How sure the watcher is that the file has changed since the last call.
enum class Pending { Nothing, Unsure, Save };

}  // namespace

struct ConfigWatch::Impl {
  std::filesystem::path path;
  OnChange on_change;
  UniqueFd inotify;
  UniqueFd requests;  // an eventfd: request() rings it
  UniqueFd stop;      // an eventfd: the destructor rings it
  std::vector<WatchedName> names;
  bool written = false;  // a watched name was written since the last call
  Pending pending = Pending::Nothing;
  std::optional<Clock::time_point> due;  // when a pending change is taken as done
  Fingerprint last;                      // the file at the last call (or at start)
  bool said_open_for_writing = false;    // for the pending change
  // Set while a directory on the way to the file cannot be watched: its name is looked at
  // again every kLookAgain until it holds a directory.
  std::optional<Clock::time_point> look_again;
  std::optional<std::filesystem::path> said_gone;  // the directory the line named
  std::thread thread;

  // Watches the directory of the path and, link by link, the directory of each file a symbolic
  // link leads to, so that a swapped link and a save of its target are both seen. Whether every
  // one of them is watched; the first's failure is the error.
  std::expected<bool, IoError> watch_names() {
    names.clear();
    for (const auto& at : names_on_the_way(path)) {
      const std::filesystem::path directory = at.parent_path().empty() ? "." : at.parent_path();
      const int watch = inotify_add_watch(inotify.get(), directory.c_str(), kDirectoryEvents);
      if (watch < 0) {
        if (names.empty()) return std::unexpected(IoError::from_errno(errno));
        return false;  // a link that leads nowhere yet: its own directory is watched
      }
      names.push_back({watch, at.filename().native(), at});
    }
    return true;
  }

  // Reads every event waiting on inotify.
  Changes read_changes() {
    alignas(inotify_event) std::array<char, 8192> buffer{};
    Changes changes;
    for (;;) {
      const ssize_t got = ::read(inotify.get(), buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return changes;  // EAGAIN: every event has been read
      for (ssize_t offset = 0; offset < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        // Events were lost: one of them may have been a save, or only other files' writes.
        if (event->mask & IN_Q_OVERFLOW) changes.unsure = true;
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
          for (const auto& watched : names) {
            if (watched.watch == event->wd) changes.gone = watched.full.parent_path();
          }
        }
        if (event->len == 0) continue;
        const std::string_view name(event->name);
        for (const auto& watched : names) {
          if (watched.watch != event->wd || watched.name != name) continue;
          if (event->mask & IN_MODIFY) written = true;
          if (event->mask & IN_MOVED_TO) changes.save = true;
          // A created plain file may still be empty (its closing write is the save) or be a hard
          // link to a whole one: whether it changed is seen once it is quiet.
          if (event->mask & IN_CREATE) {
            (is_regular_itself(watched.full) ? changes.unsure : changes.save) = true;
          }
          // A close without a write since the last call (`touch`) changes nothing but the times,
          // unless it closes a file whose writes were lost.
          if (event->mask & IN_CLOSE_WRITE) (written ? changes.save : changes.unsure) = true;
        }
      }
    }
  }

  // Lets every watch go, after one of the watched directories has gone: the name may hold
  // another directory soon (a restore, a checkout), and that one is watched once it is there.
  void lose_watches(const std::filesystem::path& gone) {
    for (const auto& watched : names) (void)inotify_rm_watch(inotify.get(), watched.watch);
    names.clear();
    if (!said_gone) {
      console::err(
          "Reload: the configuration file is not watched: its directory {} has gone; it is "
          "watched again once the directory is back",
          gone.native());
      said_gone = gone;
    }
    look_again = Clock::now();
  }

  // Watches the names again; once all are watched, says so if their loss was said, and
  // compares the file with what it was (a save may have come while nothing was watched).
  void watch_again() {
    const auto watched = watch_names();
    if (!watched || !*watched) {
      look_again = Clock::now() + kLookAgain;
      return;
    }
    look_again.reset();
    if (said_gone) {
      console::err("Reload: the configuration file is watched again: its directory {} is back",
                   said_gone->native());
      said_gone.reset();
    }
    note(Pending::Unsure);
  }

  void note(Pending change) {
    pending = std::max(pending, change);
    due = Clock::now() + kQuietPeriod;
  }

  void call() {
    due.reset();
    pending = Pending::Nothing;
    // A request may come while a writer still holds the file: its close is a save then.
    if (!open_for_writing(path)) written = false;
    said_open_for_writing = false;
    last = fingerprint_of(path);
    on_change();
    // A swapped link leads elsewhere now; the file's own directory may have gone meanwhile.
    if (const auto watched = watch_names(); !watched) {
      lose_watches(path.parent_path());
    } else if (!*watched && !look_again) {
      look_again = Clock::now() + kLookAgain;
    }
  }

  // A pending change whose quiet period has passed: read unless the file is still open for
  // writing (its close comes as an event) or, after lost events, it is what it was.
  void settle() {
    due.reset();
    if (open_for_writing(path)) {
      if (!said_open_for_writing) console::err("{}", kStillOpenForWriting);
      said_open_for_writing = true;
      return;
    }
    if (pending == Pending::Unsure) {
      // A file that is not there has not been saved (it is being replaced, or was deleted).
      const Fingerprint now = fingerprint_of(path);
      if (now == last || now == Fingerprint{}) {
        pending = Pending::Nothing;
        return;
      }
    }
    call();
  }

  void run() {
    for (;;) {
      int timeout = -1;
      for (const auto& at : {due, look_again}) {
        if (!at) continue;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*at - Clock::now());
        const int wait = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
        timeout = timeout < 0 ? wait : std::min(timeout, wait);
      }
      std::array<pollfd, 3> fds{
          {{stop.get(), POLLIN, 0}, {requests.get(), POLLIN, 0}, {inotify.get(), POLLIN, 0}}};
      if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
      if (fds[0].revents != 0) return;
      if (fds[2].revents != 0) {
        const Changes changes = read_changes();
        if (changes.gone) lose_watches(*changes.gone);
        if (changes.save) note(Pending::Save);
        if (changes.unsure) note(Pending::Unsure);
      }
      if (look_again && Clock::now() >= *look_again) watch_again();
      if (fds[1].revents != 0) {
        drain(requests);
        call();
        continue;
      }
      if (due && Clock::now() >= *due) {
        if (pending == Pending::Nothing) {
          due.reset();
        } else {
          settle();
        }
      }
    }
  }
};

std::expected<ConfigWatch, IoError> ConfigWatch::start(std::filesystem::path path,
                                                       OnChange on_change) {
  auto impl = std::make_unique<Impl>();
  impl->path = std::move(path);
  impl->on_change = std::move(on_change);
  impl->inotify = UniqueFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!impl->inotify) return std::unexpected(IoError::from_errno(errno));
  impl->requests = UniqueFd(eventfd(0, EFD_CLOEXEC));
  if (!impl->requests) return std::unexpected(IoError::from_errno(errno));
  impl->stop = UniqueFd(eventfd(0, EFD_CLOEXEC));
  if (!impl->stop) return std::unexpected(IoError::from_errno(errno));
  const auto watched = impl->watch_names();
  if (!watched) return std::unexpected(watched.error());
  if (!*watched) impl->look_again = Clock::now() + kLookAgain;
  for (const auto& warning : replaceable_names(impl->path)) console::err("{}", warning);
  impl->last = fingerprint_of(impl->path);
  impl->thread = std::thread([raw = impl.get()] { raw->run(); });
  return ConfigWatch(std::move(impl));
}

ConfigWatch::ConfigWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ConfigWatch::ConfigWatch(ConfigWatch&&) noexcept = default;
ConfigWatch& ConfigWatch::operator=(ConfigWatch&&) noexcept = default;

ConfigWatch::~ConfigWatch() {
  if (!impl_) return;
  (void)ring(impl_->stop);
  if (impl_->thread.joinable()) impl_->thread.join();
}

void ConfigWatch::request() const {
  if (impl_) (void)ring(impl_->requests);
}

std::function<void()> ConfigWatch::requester() const {
  auto bell = std::make_shared<UniqueFd>(::fcntl(impl_->requests.get(), F_DUPFD_CLOEXEC, 0));
  return [bell] {
    if (*bell) (void)ring(*bell);
  };
}

}  // namespace tolva
