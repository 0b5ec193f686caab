#include "bounded_wait.hpp"

#include <fstream>
#include <string>

namespace tolva::testing {
namespace {

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

bool sleeps_on_futex(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  // "tid (name) state ...": the name may hold spaces and parentheses, the state follows the last.
  const std::string stat = first_line(task + "/stat");
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat.size()) return false;
  if (stat[name_end + 2] != 'S') return false;
  return first_line(task + "/wchan").find("futex") != std::string::npos;
}

}  // namespace tolva::testing
