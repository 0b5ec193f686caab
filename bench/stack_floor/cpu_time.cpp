#include "cpu_time.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace tolva::bench {

std::optional<std::chrono::microseconds> cpu_time(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name, in parentheses, may hold spaces: the fields are counted after it.
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(name_end + 1));
  std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
  constexpr std::size_t kUtime = 11;  // field 14 of the line, counted from the state (field 3)
  constexpr std::size_t kStime = 12;
  if (values.size() <= kStime) return std::nullopt;
  const auto ticks = std::stoll(values[kUtime]) + std::stoll(values[kStime]);
  const auto per_second = sysconf(_SC_CLK_TCK);
  return std::chrono::microseconds(ticks * 1'000'000 / per_second);
}

}  // namespace tolva::bench
