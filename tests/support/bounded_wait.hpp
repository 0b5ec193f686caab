#pragma once
// Waits with a bound. A test that waits on a channel or on another thread fails with a message
// once the bound has passed, instead of hanging until CTest kills it without one.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/channel.hpp"

namespace tolva::testing {

// Long enough for the slowest machine under a sanitizer; a wait that passes it is a fault.
inline constexpr std::chrono::seconds kWaitBound{20};

// The next value on the channel, or nothing once every sender is gone and nothing is queued.
// When neither comes within `bound` the test fails, naming `what` was awaited, and nothing is
// returned: a loop over the values ends there.
template <class T>
std::optional<T> recv_within(Receiver<T>& receiver, std::string_view what,
                             std::chrono::milliseconds bound = kWaitBound) {
  auto value = receiver.recv_timeout(bound);
  if (value) return std::move(*value);
  if (value.error().template is<RecvTimeoutError::Timeout>()) {
    ADD_FAILURE() << "waited " << bound.count() << " ms for " << what << " in vain";
  }
  return std::nullopt;
}

// Runs `call`, a call that may block (a blocking call under test), on a thread of its own and
// returns its result. When it has not returned within `bound`, the test fails, naming `what`
// was awaited, and the test program ends there: nothing could ever unblock the call, and its
// thread still uses the test's data.
template <class Call>
std::invoke_result_t<Call> returns_within(std::string_view what, Call call,
                                          std::chrono::milliseconds bound = kWaitBound) {
  std::packaged_task<std::invoke_result_t<Call>()> task(std::move(call));
  auto result = task.get_future();
  std::thread caller(std::move(task));
  if (result.wait_for(bound) == std::future_status::timeout) {
    ADD_FAILURE() << what << " did not return within " << bound.count() << " ms";
    std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE);
  }
  caller.join();
  return result.get();
}

// Whether the thread `tid` of this process sleeps in a futex wait, as a thread blocked on a
// mutex or a condition variable does (its state S, its kernel wait channel a futex one).
[[nodiscard]] bool sleeps_on_futex(pid_t tid);

}  // namespace tolva::testing
