#pragma once
// A live input (a microphone's capture) read in step with an output that runs on another clock
// and in other block sizes. The input's thread pushes whatever block its cycle gave; the output's
// thread adds the values into its own block. Neither side allocates, locks or waits.
//
// The output starts reading only once the largest block the input has given, plus one block of
// its own, is waiting, and starts over the same way whenever the input has run dry. So an input
// that delivers 1024 frames at a time into an output of 128 plays whole, a block late, instead
// of in pieces with silence between them. Past `Backlog` values more than that (an input on a
// clock that runs a little faster), the oldest are dropped, so that the input never lags behind.

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "mix/spsc_ring.hpp"

namespace tolva {

template <std::size_t Capacity, std::size_t Backlog>
class JitterBuffer {
  static_assert(Backlog < Capacity, "the backlog must fit in the ring");

 public:
  // Input thread: one block of values. What does not fit is dropped: the output has stopped
  // reading.
  void push(const float* values, std::size_t count) {
    if (count > largest_block_.load(std::memory_order_relaxed)) {
      largest_block_.store(count, std::memory_order_relaxed);
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (!ring_.push(values[i])) break;
    }
  }

  // Output thread: adds `count` values times `gain` into `out`, each kept within full scale.
  // Adds nothing while it waits for enough values to start; stops adding where the input runs
  // dry.
  void add_into(float* out, std::size_t count, float gain) {
    const std::size_t ahead =
        std::min(largest_block_.load(std::memory_order_relaxed) + count, Capacity - 1);
    std::size_t waiting = ring_.size();
    if (!reading_) {
      if (waiting < ahead) return;
      reading_ = true;
    }
    for (; waiting > ahead + Backlog; --waiting) (void)ring_.pop();
    for (std::size_t i = 0; i < count; ++i) {
      const auto value = ring_.pop();
      if (!value) {
        reading_ = false;  // dry: wait for a whole block again
        return;
      }
      out[i] = std::clamp(out[i] + *value * gain, -1.0f, 1.0f);
    }
  }

 private:
  SpscRing<float, Capacity> ring_;
  std::atomic<std::size_t> largest_block_{0};  // input writes, output reads
  bool reading_ = false;                       // output only
};

}  // namespace tolva
