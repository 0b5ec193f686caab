// The single-producer single-consumer ring: empty, full, first in first out, indices that wrap
// around many times, and a producer and a consumer on two threads.

#include "mix/spsc_ring.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tolva {
namespace {

// Small on purpose of the tests below: eight values fill the ring, so full and wrapped states come
// up quickly.
constexpr std::size_t kCapacity = 8;
using Ring = SpscRing<int, kCapacity>;

TEST(SpscRing, AnEmptyRingGivesNothing) {
  Ring ring;
  EXPECT_EQ(ring.pop(), std::nullopt);
  ASSERT_TRUE(ring.push(7));
  EXPECT_EQ(ring.pop(), 7);
  EXPECT_EQ(ring.pop(), std::nullopt);
}

TEST(SpscRing, AFullRingRefusesAValueAndKeepsWhatItHolds) {
  Ring ring;
  // All eight slots can be used; none is given up to tell a full ring from an empty one.
  for (int i = 0; i < static_cast<int>(kCapacity); ++i) ASSERT_TRUE(ring.push(i)) << i;
  EXPECT_FALSE(ring.push(99));
  // The refused 99 must not have overwritten a slot, so 0 to 7 come back unchanged.
  for (int i = 0; i < static_cast<int>(kCapacity); ++i) EXPECT_EQ(ring.pop(), i);
  EXPECT_EQ(ring.pop(), std::nullopt);
  EXPECT_TRUE(ring.push(100)) << "room again once emptied";
}

TEST(SpscRing, CountsTheValuesThatWait) {
  Ring ring;
  EXPECT_EQ(ring.size(), 0u);
  ASSERT_TRUE(ring.push(1));
  ASSERT_TRUE(ring.push(2));
  EXPECT_EQ(ring.size(), 2u);
  (void)ring.pop();
  EXPECT_EQ(ring.size(), 1u);
}

TEST(SpscRing, GivesValuesBackInTheOrderTheyCame) {
  Ring ring;
  ASSERT_TRUE(ring.push(1));
  ASSERT_TRUE(ring.push(2));
  EXPECT_EQ(ring.pop(), 1);
  ASSERT_TRUE(ring.push(3));
  ASSERT_TRUE(ring.push(4));
  EXPECT_EQ(ring.pop(), 2);
  EXPECT_EQ(ring.pop(), 3);
  EXPECT_EQ(ring.pop(), 4);
  EXPECT_EQ(ring.pop(), std::nullopt);
}

// Rounds of 1 to kCapacity values start at every position of the slots in turn.
TEST(SpscRing, WrapsAroundManyTimes) {
  Ring ring;
  int next_in = 0;
  int next_out = 0;
  for (std::size_t round = 0; round < 1000; ++round) {
    // The count runs 1, 2, ... 8 and starts again: 36 values per cycle, and 125 cycles in 1000
    // rounds make 4500 values.
    const std::size_t count = 1 + round % kCapacity;
    for (std::size_t i = 0; i < count; ++i) ASSERT_TRUE(ring.push(next_in++));
    // Only a round of eight fills the ring, so only then must a push be refused; a stored -1 would
    // show up in the pops below.
    if (count == kCapacity) {
      ASSERT_FALSE(ring.push(-1));
    }
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(ring.pop(), next_out++);
    ASSERT_EQ(ring.pop(), std::nullopt);
  }
  EXPECT_GT(next_out, static_cast<int>(100 * kCapacity));
}

TEST(SpscRing, AProducerAndAConsumerThreadKeepTheOrder) {
  constexpr int kValues = 100'000;
  Ring ring;
  std::thread producer([&] {
    // `i` moves on only after a successful push, so a value refused by a full ring is tried again.
    for (int i = 0; i < kValues;) {
      if (ring.push(i)) {
        ++i;
      } else {
        std::this_thread::yield();
      }
    }
  });
  int received = 0;
  int out_of_order = 0;
  while (received < kValues) {
    if (auto value = ring.pop()) {
      // `received` is also the value expected next, since the producer sends 0, 1, 2 and so on. A
      // skipped or repeated value therefore counts as out of order.
      if (*value != received) ++out_of_order;
      ++received;
    } else {
      // Yielding lets the producer run even when both threads share one core.
      std::this_thread::yield();
    }
  }
  producer.join();
  EXPECT_EQ(out_of_order, 0);
  // Asked after the join, when nothing more can be pushed, so a value left over would be an extra
  // one.
  EXPECT_EQ(ring.pop(), std::nullopt);
}

}  // namespace
}  // namespace tolva
