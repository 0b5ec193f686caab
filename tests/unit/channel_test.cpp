#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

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
  int next[3] = {0, 0, 0};
  int received = 0;
  while (auto value = receiver.recv()) {
    const int s = *value / kPerSender;
    EXPECT_EQ(*value % kPerSender, next[s]++) << "sender " << s << " out of order";
    ++received;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(received, 3 * kPerSender);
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
  auto copy = sender;
  { auto a = std::move(sender); auto b = std::move(copy); }
  EXPECT_EQ(receiver.recv().value(), 7);
  const auto closed = receiver.recv();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().display(), "receiving on a closed channel");
}

TEST(Channel, RecvTimeoutReportsTimeoutThenDisconnected) {
  auto [sender, receiver] = make_channel<int>();
  auto timed_out = receiver.recv_timeout(1ms);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind(), RecvTimeoutError::Kind::Timeout);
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
  std::thread leaver([tx = std::move(sender)]() mutable {
    std::this_thread::sleep_for(20ms);
    auto gone = std::move(tx);
  });
  EXPECT_FALSE(receiver.recv());
  leaver.join();
}

}  // namespace
}  // namespace tolva
