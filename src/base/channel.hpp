#pragma once
// An unbounded first-in-first-out channel: any number of senders (copies of one another,
// usable from any thread), exactly one receiver.
// - send never blocks; it fails only once the receiver is gone.
// - recv blocks; it fails only when every sender is gone and nothing is queued.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include "base/error_enum.hpp"

namespace tolva {

// The receiver is gone.
class SendError final : public ErrorEnum<SendError> {
 public:
  struct Disconnected : UnitVariant<"SendError { .. }", "sending on a closed channel"> {};
  using Variant = std::variant<Disconnected>;

  SendError(Variant variant = Disconnected{}) : variant_(variant) {}  // NOLINT: implicit

 private:
  friend ErrorEnum;
  Variant variant_;
};

// Every sender is gone and nothing is queued.
class RecvError final : public ErrorEnum<RecvError> {
 public:
  struct Disconnected : UnitVariant<"RecvError", "receiving on a closed channel"> {};
  using Variant = std::variant<Disconnected>;

  RecvError(Variant variant = Disconnected{}) : variant_(variant) {}  // NOLINT: implicit

 private:
  friend ErrorEnum;
  Variant variant_;
};

class RecvTimeoutError final : public ErrorEnum<RecvTimeoutError> {
 public:
  struct Timeout : UnitVariant<"Timeout", "timed out waiting on channel"> {};
  struct Disconnected : UnitVariant<"Disconnected", "channel is empty and sending half is closed"> {
  };
  using Variant = std::variant<Timeout, Disconnected>;

  RecvTimeoutError(Variant variant) : variant_(variant) {}  // NOLINT: implicit

 private:
  friend ErrorEnum;
  Variant variant_;
};

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel();

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t longest = 0;  // the queue's length at its longest since it was last renewed
  std::size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      detach();
      state_ = other.state_;
      attach();
    }
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      detach();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { detach(); }

  // How many messages wait in the channel right now: a snapshot, for tests and diagnostics.
  [[nodiscard]] std::size_t queued() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }

  [[nodiscard]] std::expected<void, SendError> send(T value) const {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return std::unexpected(SendError{});
      state_->queue.push_back(std::move(value));
      state_->longest = std::max(state_->longest, state_->queue.size());
    }
    state_->ready.notify_one();
    return {};
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();

  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    attach();
  }
  void attach() {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void detach() {
    if (!state_) return;  // moved from
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->ready.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (state_) (void)close();  // the messages still queued are released with the list
  }

  // Closes the receiving end at once: from here on every send fails. Returns the messages that
  // had been delivered but not received, in order. Whether a message is in that list or its
  // send failed is decided under the channel's lock, so every message ends up in exactly one.
  [[nodiscard]] std::deque<T> close() {
    std::deque<T> undelivered;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    undelivered.swap(state_->queue);
    return undelivered;
  }

  // Opens a closed receiving end again: sends succeed from here on (a worker that takes over
  // the channel of one that ended).
  void reopen() {
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = true;
  }

  // Whether a queued message satisfies `pred`, without taking any: a worker busy with a long job
  // looks for its stop request this way and leaves the queue as it is.
  template <class Pred>
  [[nodiscard]] bool any_queued(Pred pred) const {
    std::lock_guard lock(state_->mutex);
    return std::any_of(state_->queue.begin(), state_->queue.end(), pred);
  }

  [[nodiscard]] std::expected<T, RecvError> recv() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (state_->queue.empty()) return std::unexpected(RecvError{});
    return pop(lock);
  }

  [[nodiscard]] std::expected<T, RecvTimeoutError> recv_timeout(
      std::chrono::steady_clock::duration timeout) {
    std::unique_lock lock(state_->mutex);
    const bool ready = state_->ready.wait_for(
        lock, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (!ready) return std::unexpected(RecvTimeoutError(RecvTimeoutError::Timeout{}));
    if (state_->queue.empty()) {
      return std::unexpected(RecvTimeoutError(RecvTimeoutError::Disconnected{}));
    }
    return pop(lock);
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();

  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  // A queue keeps the index it grew for a burst after the burst is drained; a channel that once
  // held many messages gives that memory back when it is empty again.
  static constexpr std::size_t kRenewAfter = 1024;

  T pop(std::unique_lock<std::mutex>&) {
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    if (state_->queue.empty() && state_->longest > kRenewAfter) {
      std::deque<T>().swap(state_->queue);
      state_->longest = 0;
    }
    return value;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
[[nodiscard]] std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tolva
