#include "worker/worker.hpp"

#include <gtest/gtest.h>

#include "base/debug_form.hpp"
#include "bounded_wait.hpp"
#include "console_capture.hpp"
#include "process.hpp"

namespace tolva {
namespace {

// A worker error enumeration in miniature, shaped like the real ones.
struct TestWorkerError {
  enum class Kind { Own, Send, JoinPanic } kind;
  std::string join_error_str;
  static TestWorkerError send() { return {Kind::Send, {}}; }
  static TestWorkerError join_panic(std::string text, FailurePayload) {
    return {Kind::JoinPanic, std::move(text)};
  }
};

struct Stop {};

TEST(Worker, StopDeliversAndReturnsTheBodysResult) {
  for (const bool fail : {false, true}) {
    auto [sender, receiver] = make_channel<Stop>();
    auto handle = spawn_worker(
        [rx = std::move(receiver), fail]() mutable -> std::expected<void, TestWorkerError> {
          if (!testing::recv_within(rx, "the stop message")) {
            return std::unexpected(TestWorkerError{TestWorkerError::Kind::Own, {}});
          }
          if (fail) return std::unexpected(TestWorkerError{TestWorkerError::Kind::Own, "own"});
          return {};
        });
    const auto result = stop_worker(std::move(sender), std::move(handle), Stop{});
    EXPECT_EQ(result.has_value(), !fail);
    if (fail) {
      EXPECT_EQ(result.error().join_error_str, "own");
    }
  }
}

TEST(Worker, StopAfterTheBodyEndedIsSend) {
  auto [sender, receiver] = make_channel<Stop>();
  auto handle = spawn_worker(
      [rx = std::move(receiver)]() mutable -> std::expected<void, TestWorkerError> { return {}; });
  // Sends succeed until the body has ended and released its receiver.
  ASSERT_TRUE(testing::poll_until([&] { return !sender.send(Stop{}); }))
      << "the body never released its receiver";
  const auto result = stop_worker(std::move(sender), std::move(handle), Stop{});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, TestWorkerError::Kind::Send);
}

TEST(Worker, PanicAfterStopIsJoinPanicWithItsText) {
  const struct {
    std::function<void()> raise;
    std::string expected;
  } cases[] = {
      {[] { panic("boom"); }, "panic from thread: [exception]: [boom]"},
      {[] { throw std::runtime_error("bad"); }, "panic from thread: [exception]: [bad]"},
      {[] { throw 42; }, "panic from thread: [exception]: [???]"},
  };
  for (const auto& c : cases) {
    auto [sender, receiver] = make_channel<Stop>();
    auto handle = spawn_worker([rx = std::move(receiver),
                                raise = c.raise]() mutable -> std::expected<void, TestWorkerError> {
      (void)testing::recv_within(rx, "the stop message");
      raise();
      return {};
    });
    const testing::ConsoleCapture capture;
    const auto result = stop_worker(std::move(sender), std::move(handle), Stop{});
    const auto report = capture.err();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, TestWorkerError::Kind::JoinPanic);
    EXPECT_EQ(result.error().join_error_str, c.expected);
    ASSERT_EQ(report.size(), 1u) << ::testing::PrintToString(report);
    EXPECT_TRUE(report[0].starts_with("thread '<unnamed>' panicked at ")) << report[0];
  }
}

TEST(Worker, PanicReportNamesThePlace) {
  auto [sender, receiver] = make_channel<Stop>();
  const testing::ConsoleCapture capture;
  auto handle = spawn_worker([]() -> std::expected<void, TestWorkerError> { panic("boom"); });
  auto outcome = join_worker(std::move(handle));
  const auto report = capture.err();
  ASSERT_FALSE(outcome);
  // One console line of two parts: the place, then the message.
  ASSERT_EQ(report.size(), 1u) << ::testing::PrintToString(report);
  EXPECT_NE(report[0].find("worker_test.cpp:"), std::string::npos) << report[0];
  EXPECT_TRUE(report[0].ends_with(":\nboom")) << report[0];
}

}  // namespace
}  // namespace tolva
