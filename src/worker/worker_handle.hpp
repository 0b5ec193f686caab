#pragma once
// The one shape of a worker's handle: the worker's thread, and the one way to ask it to stop.
//
// stop() asks, then waits: the worker's own result, Send when the request could not be delivered
// (the thread is then left to end alone), JoinPanic when the thread panicked. A handle released
// without stop() lets the worker go: whatever asks it to stop is released (a channel's sending
// end closes) and `let_go` runs, and the thread ends by itself, detached.
//
// E is the worker's error enumeration, with the variants E::Send and E::JoinPanic.

#include <expected>
#include <functional>
#include <string>
#include <utility>

#include "worker/worker.hpp"

namespace tolva {

template <class E>
class WorkerHandle {
 public:
  // Delivers the stop request; false when it could not be delivered.
  using StopRequest = std::move_only_function<bool()>;
  using LetGo = std::move_only_function<void()>;

  WorkerHandle(JoinHandle<E> thread, StopRequest request_stop, LetGo let_go = nullptr)
      : thread_(std::move(thread)),
        request_stop_(std::move(request_stop)),
        let_go_(std::move(let_go)) {}
  WorkerHandle(WorkerHandle&& other) noexcept
      : thread_(std::move(other.thread_)),
        request_stop_(std::exchange(other.request_stop_, nullptr)),
        let_go_(std::exchange(other.let_go_, nullptr)) {}
  WorkerHandle& operator=(WorkerHandle&& other) noexcept {
    if (this != &other) {
      release();
      thread_ = std::move(other.thread_);
      request_stop_ = std::exchange(other.request_stop_, nullptr);
      let_go_ = std::exchange(other.let_go_, nullptr);
    }
    return *this;
  }
  ~WorkerHandle() { release(); }

  [[nodiscard]] std::expected<void, E> stop() && {
    let_go_ = nullptr;
    if (!request_stop_ || !request_stop_()) {
      std::move(thread_).detach();
      return std::unexpected(E{typename E::Send{}});
    }
    auto outcome = join_worker(std::move(thread_));
    if (!outcome) {
      std::string text = panic_text(outcome.error());
      return std::unexpected(E{typename E::JoinPanic{std::move(text), std::move(outcome.error())}});
    }
    return std::move(*outcome);
    // Whatever asks the worker to stop (a channel's sending end) goes with the handle, after
    // the wait.
  }

 private:
  // The stop request's resources go first, so that the worker sees them gone when let_go wakes it.
  void release() {
    request_stop_ = nullptr;
    if (let_go_) std::exchange(let_go_, nullptr)();
  }

  JoinHandle<E> thread_;
  StopRequest request_stop_;
  LetGo let_go_;
};

// The stop request of a worker that listens on a channel: sends `stop` on `sender`.
template <class Message>
[[nodiscard]] auto send_on(Sender<Message> sender, Message stop) {
  return [sender = std::move(sender), stop = std::move(stop)]() mutable -> bool {
    return sender.send(std::move(stop)).has_value();
  };
}

}  // namespace tolva
