// The sound worker's output against a private PulseAudio server that ends and starts again.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "process.hpp"
#include "pulse_server.hpp"
#include "sound_thread/live_output.hpp"

namespace tolva {
namespace {

using namespace std::chrono_literals;
using testing::poll_until;

TEST(LiveOutput, OpensTheOutputAgainWhenTheServerReturnsAndNotMoreOftenThanItsInterval) {
  auto server = testing::PulseServer::start();
  ASSERT_TRUE(server) << server.error();
  (*server)->use_in_this_process();
  auto output = LiveOutput::open();
  ASSERT_TRUE(output) << output.error().display();
  std::optional<AudioSink> current;
  auto first = output->create_sink(current);
  ASSERT_TRUE(first);
  current = std::move(*first);

  (*server)->stop();
  // The output notices the loss on its own audio thread, a moment after the server ends; the
  // sink that played on it goes with the dead output.
  ASSERT_TRUE(poll_until([&] {
    auto sink = output->create_sink(current);
    if (sink) current = std::move(*sink);
    return !sink && sink.error().display() == "NoDevice";
  }));
  EXPECT_FALSE(current);
  EXPECT_EQ(output->voices_in_memory(), 0u);

  // A failed attempt has just been made: the next ones are refused at once, without waiting.
  const auto started = std::chrono::steady_clock::now();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto sink = output->create_sink(current);
    ASSERT_FALSE(sink);
    EXPECT_EQ(sink.error().display(), "NoDevice");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, LiveOutput::kRetryInterval);

  const auto restarted = (*server)->restart();
  ASSERT_TRUE(restarted) << restarted.error();
  std::this_thread::sleep_for(LiveOutput::kRetryInterval);
  auto again = output->create_sink(current);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(output->voices_in_memory(), 1u);
}

}  // namespace
}  // namespace tolva
