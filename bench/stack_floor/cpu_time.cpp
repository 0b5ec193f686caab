#include "cpu_time.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace tolva::bench {

std::optional<std::chrono::nanoseconds> cpu_time(int pid) {
  std::error_code error;
  std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
  if (error) return std::nullopt;
  long long total = 0;
  for (const auto& task : tasks) {
    // The first field: time spent on a processor, in nanoseconds.
    std::ifstream schedstat(task.path() / "schedstat");
    long long on_cpu = 0;
    if (schedstat >> on_cpu) total += on_cpu;
  }
  return std::chrono::nanoseconds(total);
}

}  // namespace tolva::bench
