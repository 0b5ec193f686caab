#pragma once
// The tests' and benchmarks' side of the vsync preload (vsync_preload.cpp): a program started
// with env() has every buffer swap held until the next 60 Hz vertical blank, as a GPU driver
// with vsync holds it, and logs each swap.
//
//   EmulatedVsync vsync(dir.path() / "swaps");
//   options.set_env.merge(vsync.env());   // LD_PRELOAD and the swap log
//   ...
//   auto swaps = vsync.swaps();           // the blank each swap waited for, in order

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tolva::testing {

class EmulatedVsync {
 public:
  // `swap_log`: the file the preload appends its swaps to (created by the first swap).
  explicit EmulatedVsync(std::filesystem::path swap_log);

  // For ProcessOptions::set_env.
  [[nodiscard]] std::map<std::string, std::string> env() const;

  // The swaps logged so far, each as the number of the blank it returned at; the numbers of two
  // swaps that each waited for a blank of its own differ.
  [[nodiscard]] std::vector<std::int64_t> swaps() const;

 private:
  std::filesystem::path swap_log_;
};

}  // namespace tolva::testing
