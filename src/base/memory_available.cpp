#include "base/memory_available.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

namespace tolva {
namespace {

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

// The value of a "Name:   123 kB" line of a /proc file, in bytes.
std::optional<std::uint64_t> proc_field_bytes(const char* file, const std::string& name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with(name + ':')) continue;
    std::istringstream fields(line.substr(name.size() + 1));
    std::uint64_t value = 0;
    std::string unit;
    if (!(fields >> value)) return std::nullopt;
    fields >> unit;
    return unit == "kB" ? value * 1024 : value;
  }
  return std::nullopt;
}

// A number in a control-group file; "max" and anything unreadable are no limit.
std::optional<std::uint64_t> cgroup_number(const std::string& file) {
  std::ifstream in(file);
  std::uint64_t value = 0;
  if (in >> value) return value;
  return std::nullopt;
}

// What the memory controller of this process's control group (version 2) still allows.
std::uint64_t cgroup_headroom() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("0::")) continue;
    const std::string dir = "/sys/fs/cgroup" + line.substr(3);
    const auto limit = cgroup_number(dir + "/memory.max");
    const auto current = cgroup_number(dir + "/memory.current");
    if (!limit || !current) return kUnlimited;
    return *limit > *current ? *limit - *current : 0;
  }
  return kUnlimited;
}

// What a soft resource limit leaves above `used`.
std::uint64_t rlimit_headroom(int resource, std::optional<std::uint64_t> used) {
  struct rlimit limit {};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || !used) {
    return kUnlimited;
  }
  return limit.rlim_cur > *used ? limit.rlim_cur - *used : 0;
}

}  // namespace

std::uint64_t memory_available() {
  std::uint64_t available = proc_field_bytes("/proc/meminfo", "MemAvailable").value_or(kUnlimited);
  available = std::min(available,
                       rlimit_headroom(RLIMIT_AS, proc_field_bytes("/proc/self/status", "VmSize")));
  available = std::min(
      available, rlimit_headroom(RLIMIT_DATA, proc_field_bytes("/proc/self/status", "VmData")));
  return std::min(available, cgroup_headroom());
}

}  // namespace tolva
