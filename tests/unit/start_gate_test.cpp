#include "worker/start_gate.hpp"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bounded_wait.hpp"
#include "process.hpp"

namespace tolva {
namespace {

using namespace std::chrono_literals;
using testing::returns_within;

constexpr auto kForever = std::chrono::hours(1);

// A thread that waits at `gate` and reports its thread id, then that the wait is over.
struct GateWaiter {
  explicit GateWaiter(StartGate gate)
      : thread([this, gate = std::move(gate)]() mutable {
          tid = static_cast<pid_t>(::syscall(SYS_gettid));
          gate.wait(kForever);
          passed = true;
        }) {}
  ~GateWaiter() {
    if (thread.joinable()) thread.join();
  }

  // Whether the waiter has been seen asleep at the gate.
  bool seen_waiting() {
    return testing::poll_until([&] { return tid != 0 && testing::sleeps_on_futex(tid); });
  }
  void expect_passes() {
    returns_within("the wait at an opened gate", [&] { thread.join(); });
    EXPECT_TRUE(passed);
  }

  std::atomic<pid_t> tid = 0;
  std::atomic<bool> passed = false;
  std::thread thread;
};

TEST(StartGate, AGateMadeWithoutAnOpenerIsOpen) {
  StartGate gate;
  returns_within("the wait at a gate without an opener", [&] { gate.wait(kForever); });
}

TEST(StartGate, AGateHoldsItsWorkerUntilTheOpenerOpensEveryGateItMade) {
  GateOpener opener;
  GateWaiter first(opener.gate());
  GateWaiter second(opener.gate());
  ASSERT_TRUE(first.seen_waiting());
  ASSERT_TRUE(second.seen_waiting());
  EXPECT_FALSE(first.passed);
  EXPECT_FALSE(second.passed);
  opener.open();
  first.expect_passes();
  second.expect_passes();
}

// Whatever way start-up leaves (the window closed, or never started), the workers go on.
TEST(StartGate, DroppingTheOpenerOpensItsGates) {
  auto opener = std::make_unique<GateOpener>();
  GateWaiter waiter(opener->gate());
  ASSERT_TRUE(waiter.seen_waiting());
  opener.reset();
  waiter.expect_passes();
}

TEST(StartGate, AGateThatIsNeverOpenedLetsGoAfterItsLongestWait) {
  GateOpener opener;
  StartGate gate = opener.gate();
  const auto started = std::chrono::steady_clock::now();
  returns_within("the wait at a gate never opened", [&] { gate.wait(50ms); });
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
  // Once passed, a gate stays passed.
  returns_within("the second wait at that gate", [&] { gate.wait(kForever); });
}

}  // namespace
}  // namespace tolva
