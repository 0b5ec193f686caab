/*
 * Checks a channel whose sender can be copied across threads and whose receiver takes values
 * blocking or with a time limit. Sends fail once the receiver is gone, while the receiver first
 * gets what is still queued and reports closing after the last sender has left. An end is dropped
 * by moving it into a local whose scope ends at once.
 */
#include "base/channel.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bounded_wait.hpp"
#include "heap.hpp"
#include "process.hpp"

namespace tolva {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderFromManySenders) {
  auto [sender, receiver] = make_channel<int>();
  constexpr int kPerSender = 10000;
  std::vector<std::thread> threads;
  for (int s = 0; s < 3; ++s) {
    threads.emplace_back([tx = sender, s] {
      for (int i = 0; i < kPerSender; ++i) ASSERT_TRUE(tx.send(s * kPerSender + i));
    });
  }
  { auto dropped = std::move(sender); }
  // The next index expected from each sender. A value carries its sender and index: 20003 is
  // sender 2, index 3.
  int next[3] = {0, 0, 0};
  int received = 0;
  // Ends when the channel closes, which needs the original sender dropped above as well as the
  // copies in the threads gone.
  while (auto value = testing::recv_within(receiver, "the senders' values")) {
    const int s = *value / kPerSender;
    EXPECT_EQ(*value % kPerSender, next[s]++) << "sender " << s << " out of order";
    ++received;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(received, 3 * kPerSender);
}

// A burst grows the queue's index of blocks; once the burst is received, the channel is back to
// the memory it had before it (the heap under a sanitizer counts the same way).
TEST(Channel, ADrainedBurstGivesItsMemoryBack) {
  auto [sender, receiver] = make_channel<int>();
  ASSERT_TRUE(sender.send(-1));
  ASSERT_TRUE(receiver.recv());
  // Measured after one value has gone through, so what the first use allocates is not counted
  // against the burst.
  const std::size_t before = testing::heap_in_use();
  constexpr int kBurst = 1'000'000;
  for (int i = 0; i < kBurst; ++i) ASSERT_TRUE(sender.send(i));
  EXPECT_GT(testing::heap_in_use(), before + kBurst * sizeof(int));
  // A zero timeout takes what is queued without waiting, so a lost value fails the test instead of
  // blocking it.
  for (int i = 0; i < kBurst; ++i) ASSERT_EQ(receiver.recv_timeout(0s), i);
  // The allocator's per-thread cache keeps a few freed blocks counted as in use.
  EXPECT_LE(testing::heap_in_use(), before + 16 * 1024) << "held after the burst was received";
}

TEST(Channel, SendFailsOnlyOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_channel<int>();
  ASSERT_TRUE(sender.send(1));
  { auto gone = std::move(receiver); }
  const auto result = sender.send(2);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "sending on a closed channel");
}

TEST(Channel, RecvDrainsTheQueueBeforeReportingClosed) {
  auto [sender, receiver] = make_channel<int>();
  ASSERT_TRUE(sender.send(7));
  // Two senders are alive from here, and the channel closes once both are gone; the queued 7 must
  // still come out first.
  auto copy = sender;
  {
    auto a = std::move(sender);
    auto b = std::move(copy);
  }
  EXPECT_EQ(testing::returns_within("recv() of the queued value", [&] { return receiver.recv(); })
                .value(),
            7);
  const auto closed =
      testing::returns_within("recv() on the drained channel", [&] { return receiver.recv(); });
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().display(), "receiving on a closed channel");
}

TEST(Channel, RecvTimeoutReportsTimeoutThenDisconnected) {
  auto [sender, receiver] = make_channel<int>();
  auto timed_out = receiver.recv_timeout(1ms);
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().is<RecvTimeoutError::Timeout>());
  ASSERT_TRUE(sender.send(3));
  EXPECT_EQ(receiver.recv_timeout(1ms).value(), 3);
  { auto gone = std::move(sender); }
  auto closed = receiver.recv_timeout(1s);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().debug(), "Disconnected");
  EXPECT_EQ(closed.error().display(), "channel is empty and sending half is closed");
}

TEST(Channel, BlockedReceiverWakesWhenLastSenderLeaves) {
  auto [sender, receiver] = make_channel<int>();
  std::atomic<pid_t> receiving_thread{0};
  bool seen_blocked = false;
  // The last sender leaves only once the receiving thread is seen asleep in recv.
  std::thread leaver([&seen_blocked, &receiving_thread, tx = std::move(sender)]() mutable {
    seen_blocked = testing::poll_until([&] {
      const pid_t tid = receiving_thread.load();
      return tid != 0 && testing::sleeps_on_futex(tid);
    });
    auto gone = std::move(tx);
  });
  const auto received = testing::returns_within("recv() of a receiver whose last sender left", [&] {
    // Set inside the callable, so that it is the id of whichever thread goes on to block in recv.
    receiving_thread = gettid();
    return receiver.recv();
  });
  // `seen_blocked` is a plain bool written by the other thread, so it is read after that thread is
  // joined.
  leaver.join();
  EXPECT_TRUE(seen_blocked) << "the receiver was never seen blocked in recv";
  ASSERT_FALSE(received);
  EXPECT_EQ(received.error().display(), "receiving on a closed channel");
}

}  // namespace
}  // namespace tolva
