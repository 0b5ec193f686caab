#pragma once
// Measured loudness kept across starts (and reloads) in a per-user file, written by the program:
// $XDG_CACHE_HOME/tolva-sampler/loudness, else ~/.cache/tolva-sampler/loudness. A sample is
// known by its file's identity (absolute path, size, modification time in nanoseconds, inode and
// device), so that a changed file is measured again. The cache only saves time: one that is
// missing, unreadable, corrupt or not writable makes a slower start and nothing else. An entry
// is used only where measuring could have given it (audio::could_measure_as); any other is
// measured again and replaced. The cache is read and written only in a directory of this user's
// own that others may not write to, and written through a file made afresh there, so that no
// other user can plant entries or turn the writing onto a file of his choice; a directory that
// is not, says so in one line ("Loudness cache: not written: the directory … belongs to user
// …"), and the cache stays unwritten.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "sound_bank/loudness.hpp"

namespace tolva {

struct FileIdentity {
  std::string path;  // absolute
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;

  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path` now; nothing when it cannot be had (or its path holds a
// line break, which the cache's lines cannot).
[[nodiscard]] std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

// Where this user's cache lives (see above); nothing without XDG_CACHE_HOME and HOME.
[[nodiscard]] std::optional<std::filesystem::path> loudness_cache_file();

class LoudnessCache {
 public:
  // At most this many files are kept; past it the ones least recently measured are forgotten.
  static constexpr std::size_t kMaxEntries = 100'000;

  // What `file` holds: empty when it is missing, unreadable, larger than it can be, or not a
  // cache of ours; an entry that does not read as one is skipped.
  [[nodiscard]] static LoudnessCache read(const std::filesystem::path& file);

  // The loudness measuring would give this file, decoded as `audio`, at `highest_target`:
  // nothing when not known (its file has changed since, its true peak was not measured and would
  // be now, or the entry is not one measuring could give); inside, nothing when the file has
  // nothing to match (silence).
  [[nodiscard]] std::optional<std::optional<audio::Loudness>> find(const FileIdentity& file,
                                                                   const DecodedAudio& audio,
                                                                   double highest_target) const;
  // Keeps what was measured for `file` (nothing: nothing to match); the cache changes only where
  // this differs from its entry.
  void remember(const FileIdentity& file, const std::optional<audio::Loudness>& loudness);

  // Writes the cache back, when something changed, through a temporary file made afresh and
  // renamed into place. A failure leaves the file as it was, and says nothing, except where the
  // directory is not this user's alone (see above).
  void write() const;

 private:
  struct Entry {
    FileIdentity file;
    std::optional<audio::Loudness> loudness;
    std::uint64_t age = 0;  // larger: remembered later
  };

  std::filesystem::path file_;
  std::unordered_map<std::string, Entry> entries_;  // by absolute path
  std::uint64_t next_age_ = 0;
  bool changed_ = false;
};

}  // namespace tolva
