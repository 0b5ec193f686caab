#pragma once
// The worker-thread pattern shared by the sound worker, the gamepad worker and the control
// listener; worker_handle.hpp is the handle that stops them.
//
// A worker's body runs on a new, unnamed thread and returns success or the worker's own
// error. An exception that escapes the body is a panic: it is reported on standard error at
// once and kept as the failure payload, which join_worker hands back.

#include <algorithm>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <source_location>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "base/channel.hpp"

namespace tolva {

// What a worker throws to panic; it remembers where it was raised.
class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& message,
                 std::source_location where = std::source_location::current())
      : std::runtime_error(message), where_(where) {}
  [[nodiscard]] const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

[[noreturn]] inline void panic(const std::string& message,
                               std::source_location where = std::source_location::current()) {
  throw Panic(message, where);
}

// The failure payload of a panicked thread: opaque, debug form `Any`.
struct FailurePayload {
  std::exception_ptr exception;
};

// "panic from thread: [{type label}]: [{message or ???}]"
[[nodiscard]] std::string panic_text(const FailurePayload& payload);

// The debug form of a worker error's JoinPanic variant, whose payload is opaque:
//   JoinPanic { join_error_str: "...", join_error: Any }
[[nodiscard]] std::string join_panic_debug(const std::string& join_error_str);

namespace detail {

// The one place where a finished body leaves its outcome. Written once by the worker thread
// before it ends, read once by join_worker after std::thread::join.
template <class E>
struct OutcomeSlot {
  std::expected<std::expected<void, E>, FailurePayload> outcome = std::unexpected(FailurePayload{});
};

// Writes the panic report for the exception in flight and returns it as a payload.
FailurePayload report_panic(std::exception_ptr exception);

// Starts a thread or ends the process with "failed to spawn thread" and the system's error.
std::thread spawn_or_die(std::move_only_function<void()> run);

}  // namespace detail

template <class E>
class JoinHandle {
 public:
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&&) noexcept = default;
  ~JoinHandle() {
    if (thread_.joinable()) thread_.detach();
  }

  // Lets the thread run on alone; its result is discarded when it ends.
  void detach() && {
    if (thread_.joinable()) thread_.detach();
  }

 private:
  template <class F>
  friend auto spawn_worker(F body) -> JoinHandle<typename decltype(body())::error_type>;
  template <class Err>
  friend std::expected<std::expected<void, Err>, FailurePayload> join_worker(JoinHandle<Err>);

  JoinHandle(std::thread thread, std::shared_ptr<detail::OutcomeSlot<E>> slot)
      : thread_(std::move(thread)), slot_(std::move(slot)) {}

  std::thread thread_;
  std::shared_ptr<detail::OutcomeSlot<E>> slot_;
};

// Runs `body` (returning std::expected<void, E>) on a new unnamed thread.
template <class F>
[[nodiscard]] auto spawn_worker(F body) -> JoinHandle<typename decltype(body())::error_type> {
  using E = typename decltype(body())::error_type;
  auto slot = std::make_shared<detail::OutcomeSlot<E>>();
  std::thread thread = detail::spawn_or_die([slot, body = std::move(body)]() mutable {
    try {
      slot->outcome = body();
    } catch (...) {
      slot->outcome = std::unexpected(detail::report_panic(std::current_exception()));
    }
  });
  return JoinHandle<E>(std::move(thread), std::move(slot));
}

// Waits for the thread; returns the body's result, or the failure payload of a panic.
template <class E>
[[nodiscard]] std::expected<std::expected<void, E>, FailurePayload> join_worker(
    JoinHandle<E> handle) {
  handle.thread_.join();
  return std::move(handle.slot_->outcome);
}

// Closes the worker's receiving end at its end and tells whether a stop request had been
// delivered by then. A worker whose body failed at its own work reports the error itself only
// when none had: otherwise WorkerHandle::stop() returns the error and start-up reports it. The
// channel's lock decides between the two, so the error is reported exactly once: a stop request
// sent before the close is among the undelivered messages, one sent after fails and stop() returns
// Send.
template <class Message, class IsStop>
[[nodiscard]] bool close_and_find_stop(Receiver<Message>& receiver, IsStop is_stop) {
  const auto undelivered = receiver.close();
  return std::any_of(undelivered.begin(), undelivered.end(), is_stop);
}

}  // namespace tolva
