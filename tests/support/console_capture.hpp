#pragma once
// The console lines (console::out, console::err) printed while a ConsoleCapture lives, from any
// thread, taken instead of the standard streams so that a test can compare them whole.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/console.hpp"

namespace tolva::testing {

class ConsoleCapture final : private console::Sink {
 public:
  ConsoleCapture();
  // Gives the console back to whatever it printed to before (captures nest).
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // The lines so far, in the order they were printed, without their line ends.
  [[nodiscard]] std::vector<std::string> out() const;
  [[nodiscard]] std::vector<std::string> err() const;

 private:
  void line(console::Stream stream, std::string_view text) override;

  mutable std::mutex mutex_;  // the test reads while workers print
  std::vector<std::string> out_;
  std::vector<std::string> err_;
  console::Sink* previous_;
};

}  // namespace tolva::testing
