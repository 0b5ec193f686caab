#pragma once
// The processor time a process has used so far, as the kernel accounts it.

#include <chrono>
#include <optional>

namespace tolva::bench {

// utime + stime of /proc/<pid>/stat, every thread of the process included (at the kernel's
// clock-tick resolution, 10 ms on most systems); nullopt when the process is gone.
[[nodiscard]] std::optional<std::chrono::microseconds> cpu_time(int pid);

}  // namespace tolva::bench
