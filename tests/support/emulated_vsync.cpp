/*
 * Hands a child process the preload library and the log's path through its environment, and reads
 * back the numbers logged there; a log that cannot be opened gives an empty list.
 */
#include "emulated_vsync.hpp"

#include <fstream>
#include <utility>

namespace tolva::testing {

EmulatedVsync::EmulatedVsync(std::filesystem::path swap_log) : swap_log_(std::move(swap_log)) {}

std::map<std::string, std::string> EmulatedVsync::env() const {
  return {{"LD_PRELOAD", TOLVA_VSYNC_PRELOAD}, {"TOLVA_VSYNC_LOG", swap_log_.string()}};
}

std::vector<std::int64_t> EmulatedVsync::swaps() const {
  std::vector<std::int64_t> swaps;
  std::ifstream log(swap_log_);
  std::int64_t boundary = 0;
  while (log >> boundary) swaps.push_back(boundary);
  return swaps;
}

}  // namespace tolva::testing
