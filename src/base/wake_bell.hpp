#pragma once
// A bell that a channel's sender rings after sending, for a receiver that sleeps in a wait of
// its own (a window's event wait) rather than on the channel. The receiver connects what wakes
// it, and disconnects it before that stops working; a ring then does nothing. Copies share one
// bell. Not for a real-time thread: ringing takes a lock, held while the wake runs, so that no
// wake outlives the disconnect.

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace tolva {

class WakeBell {
 public:
  WakeBell() : state_(std::make_shared<State>()) {}

  void connect(std::function<void()> wake) const {
    std::lock_guard lock(state_->mutex);
    state_->wake = std::move(wake);
  }
  void disconnect() const {
    std::lock_guard lock(state_->mutex);
    state_->wake = nullptr;
  }
  void ring() const {
    std::lock_guard lock(state_->mutex);
    if (state_->wake) state_->wake();
  }

 private:
  struct State {
    std::mutex mutex;
    std::function<void()> wake;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tolva
