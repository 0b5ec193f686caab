#pragma once
// SIGINT and SIGTERM as close requests for the window. The signal handler only writes one byte
// to a pipe (the one thing that is safe there); a watcher thread reads it, queues a close
// request on a channel and wakes the event loop, which then closes the window the ordinary way.

#include <expected>
#include <functional>
#include <memory>

#include "base/io_error.hpp"

namespace tolva::gui {

class CloseSignals {
 public:
  // Installs the handlers and starts the watcher; `wake` is called on the watcher's thread
  // after each signal and must be safe to call from any thread.
  [[nodiscard]] static std::expected<std::unique_ptr<CloseSignals>, IoError> watch(
      std::function<void()> wake);
  ~CloseSignals();  // restores the previous handlers and ends the watcher
  CloseSignals(const CloseSignals&) = delete;
  CloseSignals& operator=(const CloseSignals&) = delete;

  // Whether a signal arrived since the last call.
  [[nodiscard]] bool take_request();

  struct State;

 private:
  explicit CloseSignals(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tolva::gui
