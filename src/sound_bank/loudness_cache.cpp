#include "sound_bank/loudness_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "base/console.hpp"
#include "base/file_reader.hpp"
#include "base/unique_fd.hpp"

namespace tolva {
namespace {

// The first line of every cache file: another content (or a later layout) is not read.
constexpr std::string_view kHeader = "tolva-sampler loudness 1";
// Some 120 bytes a file: the most entries kept, with room for long paths.
constexpr std::size_t kMaxFileBytes = 64 * 1024 * 1024;
// Stands for a value that is not there: a true peak not measured, a sample with nothing to match.
constexpr std::string_view kNone = "-";

// Hexadecimal floating point, so that a value reads back exactly as measured.
void append_number(std::string& line, double value) {
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::hex);
  line.append(text, written.ptr);
}

template <class T>
void append_number(std::string& line, T value) {
  line += std::to_string(value);
}

// The next field (up to a space) of `rest`, which is left after it.
std::string_view next_field(std::string_view& rest) {
  const std::size_t space = rest.find(' ');
  const std::string_view field = rest.substr(0, space);
  rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
  return field;
}

template <class T>
bool read_number(std::string_view field, T& value) {
  const auto format = [] {
    if constexpr (std::is_floating_point_v<T>)
      return std::chars_format::hex;
    else
      return 10;
  }();
  const auto [end, error] =
      std::from_chars(field.data(), field.data() + field.size(), value, format);
  return error == std::errc{} && end == field.data() + field.size() && !field.empty();
}

// One line: size, modification time, inode, device, loudness, sample peak, true peak, path.
std::string line_of(const FileIdentity& file, const std::optional<audio::Loudness>& loudness) {
  std::string line;
  append_number(line, file.size);
  line += ' ';
  append_number(line, file.modified_ns);
  line += ' ';
  append_number(line, file.inode);
  line += ' ';
  append_number(line, file.device);
  line += ' ';
  if (loudness) {
    append_number(line, loudness->integrated_lufs);
    line += ' ';
    append_number(line, loudness->sample_peak);
    line += ' ';
    if (loudness->true_peak)
      append_number(line, *loudness->true_peak);
    else
      line += kNone;
  } else {
    line += kNone;
    line += ' ';
    line += kNone;
    line += ' ';
    line += kNone;
  }
  line += ' ';
  line += file.path;
  line += '\n';
  return line;
}

struct ReadEntry {
  FileIdentity file;
  std::optional<audio::Loudness> loudness;
};

std::optional<ReadEntry> entry_of(std::string_view line) {
  ReadEntry entry;
  const std::string_view size = next_field(line), modified = next_field(line),
                         inode = next_field(line), device = next_field(line),
                         lufs = next_field(line), sample_peak = next_field(line),
                         true_peak = next_field(line);
  if (!read_number(size, entry.file.size) || !read_number(modified, entry.file.modified_ns) ||
      !read_number(inode, entry.file.inode) || !read_number(device, entry.file.device) ||
      !line.starts_with('/')) {
    return std::nullopt;
  }
  entry.file.path = line;
  if (lufs == kNone) {
    if (sample_peak != kNone || true_peak != kNone) return std::nullopt;
    return entry;
  }
  audio::Loudness loudness;
  if (!read_number(lufs, loudness.integrated_lufs) ||
      !read_number(sample_peak, loudness.sample_peak)) {
    return std::nullopt;
  }
  if (true_peak != kNone) {
    double peak = 0;
    if (!read_number(true_peak, peak)) return std::nullopt;
    loudness.true_peak = peak;
  }
  entry.loudness = loudness;
  return entry;
}

// An absolute directory from the environment variable `name`, or nothing.
std::optional<std::filesystem::path> absolute_directory_from(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

// Whether two results of measuring are the same.
bool same(const std::optional<audio::Loudness>& a, const std::optional<audio::Loudness>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return a->integrated_lufs == b->integrated_lufs && a->sample_peak == b->sample_peak &&
         a->true_peak == b->true_peak;
}

// The cache's directory held open, or why not: a reason the user should hear (the directory is
// another user's, or others may write to it, so that they could plant entries or links), or
// none (it is missing and `create` is false, or the system refused). With `create` a missing
// directory is made, closed to others.
std::expected<UniqueFd, std::string> open_directory(const std::filesystem::path& directory,
                                                    bool create) {
  const auto silently = std::unexpected(std::string());
  if (create) {
    std::error_code error;
    std::filesystem::create_directories(directory.parent_path(), error);
    if (error) return silently;
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return silently;
  }
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return silently;
  // What counts is the directory held open, whatever its name shows a moment later.
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return silently;
  if (status.st_uid != ::geteuid()) {
    return std::unexpected(fmt::format("the directory {} belongs to user {}, not to user {}",
                                       directory.native(), status.st_uid, ::geteuid()));
  }
  if ((status.st_mode & 022) != 0) {
    return std::unexpected(
        fmt::format("the directory {} is open to other users for writing "
                    "(mode {:04o}; it must be closed to them, as 0700 is)",
                    directory.native(), status.st_mode & 07777));
  }
  return fd;
}

// Writes all of `text` to `fd`; false when the system refuses.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error || absolute.native().find('\n') != std::string::npos) return std::nullopt;
  struct stat status {};
  if (::stat(absolute.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{
      absolute.lexically_normal().native(), static_cast<std::uint64_t>(status.st_size),
      std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec,
      static_cast<std::uint64_t>(status.st_ino), static_cast<std::uint64_t>(status.st_dev)};
}

std::optional<std::filesystem::path> loudness_cache_file() {
  // As the XDG base directories have it: a relative XDG_CACHE_HOME is ignored.
  auto base = absolute_directory_from("XDG_CACHE_HOME");
  if (!base) {
    const auto home = absolute_directory_from("HOME");
    if (!home) return std::nullopt;
    base = *home / ".cache";
  }
  return *base / "tolva-sampler" / "loudness";
}

LoudnessCache LoudnessCache::read(const std::filesystem::path& file) {
  LoudnessCache cache;
  cache.file_ = file;
  // Only from a directory of this user's alone, and a file of this user's own in it.
  const auto directory = open_directory(file.parent_path(), false);
  if (!directory) return cache;
  const int fd = ::openat(directory->get(), file.filename().c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return cache;
  const File opened(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
    return cache;
  }
  auto text = read_at_most(opened, kMaxFileBytes);
  if (!text) return cache;
  std::string_view rest = *text;
  const std::size_t header_end = rest.find('\n');
  if (header_end == std::string_view::npos || rest.substr(0, header_end) != kHeader) return cache;
  rest.remove_prefix(header_end + 1);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) break;  // a last line cut short
    if (auto entry = entry_of(rest.substr(0, end))) {
      std::string path = entry->file.path;
      cache.entries_.insert_or_assign(
          std::move(path), Entry{std::move(entry->file), entry->loudness, cache.next_age_++});
    }
    rest.remove_prefix(end + 1);
  }
  return cache;
}

std::optional<std::optional<audio::Loudness>> LoudnessCache::find(const FileIdentity& file,
                                                                  const DecodedAudio& audio,
                                                                  double highest_target) const {
  const auto found = entries_.find(file.path);
  if (found == entries_.end() || !(found->second.file == file)) return std::nullopt;
  std::optional<audio::Loudness> loudness = found->second.loudness;
  // An entry measuring could not have given (a damaged file, or one written by another program)
  // is measured again, and replaced.
  if (!audio::could_measure_as(audio, loudness)) return std::nullopt;
  if (!loudness) return std::optional<audio::Loudness>{};
  // As measuring at this target would have it: the true peak only where it is measured.
  if (audio::true_peak_needed(loudness->integrated_lufs, loudness->sample_peak, highest_target)) {
    if (!loudness->true_peak) return std::nullopt;
  } else {
    loudness->true_peak.reset();
  }
  return loudness;
}

void LoudnessCache::remember(const FileIdentity& file,
                             const std::optional<audio::Loudness>& loudness) {
  const auto known = entries_.find(file.path);
  const bool unchanged = known != entries_.end() && known->second.file == file &&
                         same(known->second.loudness, loudness);
  entries_.insert_or_assign(file.path, Entry{file, loudness, next_age_++});
  changed_ = changed_ || !unchanged;
}

void LoudnessCache::write() const {
  if (!changed_ || file_.empty()) return;
  std::vector<const Entry*> kept;
  kept.reserve(entries_.size());
  for (const auto& [path, entry] : entries_) kept.push_back(&entry);
  std::ranges::sort(kept, [](const Entry* a, const Entry* b) { return a->age < b->age; });
  if (kept.size() > kMaxEntries) kept.erase(kept.begin(), kept.end() - kMaxEntries);
  std::string text(kHeader);
  text += '\n';
  for (const Entry* entry : kept) text += line_of(entry->file, entry->loudness);

  const auto directory = open_directory(file_.parent_path(), true);
  if (!directory) {
    if (!directory.error().empty())
      console::err("Loudness cache: not written: {}", directory.error());
    return;
  }
  // A name of this process's own, so that two programs writing at once do not mix their files;
  // made afresh (never a link followed, never a file of someone else's written to).
  const std::string name = file_.filename().native();
  const std::string temporary = name + ".tmp-" + std::to_string(::getpid());
  const auto create = [&] {
    return UniqueFd(::openat(directory->get(), temporary.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  };
  UniqueFd out = create();
  if (!out && errno == EEXIST) {
    // Left by an ended process of the same id (the directory is this user's alone): removed, not
    // followed.
    (void)::unlinkat(directory->get(), temporary.c_str(), 0);
    out = create();
  }
  if (!out) return;
  const bool written = write_all(out.get(), text);
  out.reset();
  if (!written ||
      ::renameat(directory->get(), temporary.c_str(), directory->get(), name.c_str()) != 0) {
    (void)::unlinkat(directory->get(), temporary.c_str(), 0);
  }
}

}  // namespace tolva
