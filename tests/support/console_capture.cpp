/*
 * Installs itself as the console's sink on construction and puts the previous sink back on
 * destruction, so nested captures have to end in the reverse order of their start.
 */
#include "console_capture.hpp"

namespace tolva::testing {

ConsoleCapture::ConsoleCapture() : previous_(console::replace_sink(this)) {}

ConsoleCapture::~ConsoleCapture() {
  console::replace_sink(previous_);
}

std::vector<std::string> ConsoleCapture::out() const {
  const std::lock_guard lock(mutex_);
  return out_;
}

std::vector<std::string> ConsoleCapture::err() const {
  const std::lock_guard lock(mutex_);
  return err_;
}

void ConsoleCapture::line(console::Stream stream, std::string_view text) {
  const std::lock_guard lock(mutex_);
  (stream == console::Stream::Out ? out_ : err_).emplace_back(text);
}

}  // namespace tolva::testing
