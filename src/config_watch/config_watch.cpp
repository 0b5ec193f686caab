#include "config_watch/config_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_fd.hpp"

namespace tolva {
namespace {

using Clock = std::chrono::steady_clock;

// What counts as a save: a file closed after writing, a name renamed into place, a symbolic
// link created (`ln -s`). A write alone does not, so that a file still being written is not
// read half-way; a deletion does not, as there is nothing to read then.
constexpr std::uint32_t kDirectoryEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE;

// A name in a watched directory whose change is a change of the configuration.
struct WatchedName {
  int watch = -1;
  std::string name;
  std::filesystem::path full;  // the directory and the name
};

// Reads the bell's count, so that it is quiet again.
void drain(const UniqueFd& bell) {
  std::uint64_t count = 0;
  while (::read(bell.get(), &count, sizeof count) < 0 && errno == EINTR) {
  }
}

bool is_link_itself(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

}  // namespace

struct ConfigWatch::Impl {
  std::filesystem::path path;
  OnChange on_change;
  UniqueFd inotify;
  UniqueFd requests;  // an eventfd: request() rings it
  UniqueFd stop;      // an eventfd: the destructor rings it
  std::vector<WatchedName> names;
  std::thread thread;

  // Watches the directory of the path and, link by link, the directory of each file a symbolic
  // link leads to, so that a swapped link and a save of its target are both seen.
  std::expected<void, IoError> watch_names() {
    names.clear();
    std::filesystem::path at = path;
    constexpr int kMostLinks = 40;  // as the kernel follows at most
    for (int link = 0; link < kMostLinks; ++link) {
      const std::filesystem::path directory = at.parent_path().empty() ? "." : at.parent_path();
      const int watch = inotify_add_watch(inotify.get(), directory.c_str(), kDirectoryEvents);
      if (watch < 0) {
        if (link == 0) return std::unexpected(IoError::from_errno(errno));
        break;  // a link that leads nowhere yet: its own directory is watched
      }
      names.push_back({watch, at.filename().native(), at});
      if (!is_link_itself(at)) break;
      std::error_code error;
      const auto target = std::filesystem::read_symlink(at, error);
      if (error) break;
      at = target.is_absolute() ? target : directory / target;
    }
    return {};
  }

  // Whether the events waiting on inotify name a watched file.
  bool read_changes() {
    alignas(inotify_event) std::array<char, 8192> buffer{};
    bool changed = false;
    for (;;) {
      const ssize_t got = ::read(inotify.get(), buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return changed;  // EAGAIN: every event has been read
      for (ssize_t offset = 0; offset < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
          changed = true;  // events were lost: one of them may have been a save
          continue;
        }
        if (event->len == 0) continue;
        const std::string_view name(event->name);
        for (const auto& watched : names) {
          if (watched.watch != event->wd || watched.name != name) continue;
          // A created plain file is still empty: its closing write is the save.
          if ((event->mask & IN_CREATE) && !is_link_itself(watched.full)) continue;
          changed = true;
        }
      }
    }
  }

  void run() {
    std::optional<Clock::time_point> due;
    for (;;) {
      int timeout = -1;
      if (due) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
        timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
      }
      std::array<pollfd, 3> fds{
          {{stop.get(), POLLIN, 0}, {requests.get(), POLLIN, 0}, {inotify.get(), POLLIN, 0}}};
      if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
      if (fds[0].revents != 0) return;
      bool now = false;
      if (fds[1].revents != 0) {
        drain(requests);
        now = true;
      }
      if (fds[2].revents != 0 && read_changes()) due = Clock::now() + kQuietPeriod;
      if (!now && !(due && Clock::now() >= *due)) continue;
      due.reset();
      on_change();
      (void)watch_names();  // a swapped link leads elsewhere now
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
  if (auto watched = impl->watch_names(); !watched) return std::unexpected(watched.error());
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
