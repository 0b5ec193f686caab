/*
 * Runs short worker threads through spawn_worker and checks what stopping or joining them reports.
 * A worker can end in four ways here: success, an error its body returned, a stop that could not
 * be sent, or an exception that escaped the body. Each test arranges the order of stop message and
 * body end that leads to one of these, then looks at the variant in the result. The panic tests
 * also capture the console, where one report is expected.
 */
#include "worker/worker.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "base/debug_form.hpp"
#include "bounded_wait.hpp"
#include "console_capture.hpp"
#include "process.hpp"
#include "worker/worker_handle.hpp"

namespace tolva {
namespace {

// A worker error enumeration in miniature, shaped like the real ones.
struct TestWorkerError {
  // An error that the body itself returned.
  struct Own {
    std::string text;
  };
  // The stop message found no receiver, because the body had already ended.
  struct Send {};
  // The body threw: the text made from the exception, and its payload.
  struct JoinPanic {
    std::string join_error_str;
    FailurePayload join_error;
  };
  std::variant<Own, Send, JoinPanic> variant;
};

struct Stop {};

// Stops a worker that listens on `sender`'s channel, through the workers' handle.
std::expected<void, TestWorkerError> stop_worker(Sender<Stop> sender,
                                                 JoinHandle<TestWorkerError> thread) {
  return WorkerHandle<TestWorkerError>(std::move(thread), send_on(std::move(sender), Stop{}))
      .stop();
}

TEST(Worker, StopDeliversAndReturnsTheBodysResult) {
  for (const bool fail : {false, true}) {
    auto [sender, receiver] = make_channel<Stop>();
    auto handle = spawn_worker(
        [rx = std::move(receiver), fail]() mutable -> std::expected<void, TestWorkerError> {
          // The wait is bounded, so a lost stop message fails the test instead of hanging it. This
          // error lacks the text "own", so it is noticed in both rounds.
          if (!testing::recv_within(rx, "the stop message")) {
            return std::unexpected(TestWorkerError{TestWorkerError::Own{}});
          }
          if (fail) return std::unexpected(TestWorkerError{TestWorkerError::Own{"own"}});
          return {};
        });
    const auto result = stop_worker(std::move(sender), std::move(handle));
    EXPECT_EQ(result.has_value(), !fail);
    if (fail) {
      const auto* own = std::get_if<TestWorkerError::Own>(&result.error().variant);
      ASSERT_NE(own, nullptr);
      EXPECT_EQ(own->text, "own");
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
  const auto result = stop_worker(std::move(sender), std::move(handle));
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<TestWorkerError::Send>(result.error().variant));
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
      // Raised only after the wait for the stop, so that the message can still be delivered and
      // the failure is JoinPanic, not Send.
      raise();
      return {};
    });
    // Starts before the stop that sets off the panic, and is read after stop_worker has returned
    // the thread's outcome.
    const testing::ConsoleCapture capture;
    const auto result = stop_worker(std::move(sender), std::move(handle));
    const auto report = capture.err();
    ASSERT_FALSE(result);
    const auto* join_panic = std::get_if<TestWorkerError::JoinPanic>(&result.error().variant);
    ASSERT_NE(join_panic, nullptr);
    EXPECT_EQ(join_panic->join_error_str, c.expected);
    ASSERT_EQ(report.size(), 1u) << ::testing::PrintToString(report);
    EXPECT_TRUE(report[0].starts_with("thread '<unnamed>' panicked at ")) << report[0];
  }
}

TEST(Worker, PanicReportNamesThePlace) {
  auto [sender, receiver] = make_channel<Stop>();
  // This body panics at once, without waiting for a message, so the capture has to be in place
  // before the thread is spawned.
  const testing::ConsoleCapture capture;
  auto handle = spawn_worker([]() -> std::expected<void, TestWorkerError> { panic("boom"); });
  auto outcome = join_worker(std::move(handle));
  const auto report = capture.err();
  ASSERT_FALSE(outcome);
  // One console line of two parts: the place, then the message.
  ASSERT_EQ(report.size(), 1u) << ::testing::PrintToString(report);
  // The place is that of the panic call in the body above, hence this source file's name.
  EXPECT_NE(report[0].find("worker_test.cpp:"), std::string::npos) << report[0];
  EXPECT_TRUE(report[0].ends_with(":\nboom")) << report[0];
}

}  // namespace
}  // namespace tolva
