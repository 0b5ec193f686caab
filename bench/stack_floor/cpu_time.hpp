#pragma once
// The processor time a process has used so far, as the kernel accounts it.

#include <chrono>
#include <optional>

namespace tolva::bench {

// The time on a processor of every thread the process has now, summed from
// /proc/<pid>/task/<tid>/schedstat, to the nanosecond (the clock-tick counts of
// /proc/<pid>/stat would make a 10 s idle interval's figure uncertain by some 2 %). Threads
// that ended before the call are not counted, so compare intervals in which none starts or
// ends. nullopt when the process is gone.
[[nodiscard]] std::optional<std::chrono::nanoseconds> cpu_time(int pid);

}  // namespace tolva::bench
