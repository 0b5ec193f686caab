// Console lines: a capture takes them whole, per stream and in each thread's order, and once it
// ends they reach the standard streams again, byte for byte.

#include "base/console.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "console_capture.hpp"

namespace tolva {
namespace {

using testing::ConsoleCapture;

// Long enough that a line written in pieces would show.
std::string numbered(std::string_view what, int thread, int index) {
  return fmt::format("thread {} {} {} {}", thread, what, index,
                     std::string(120, static_cast<char>('a' + thread)));
}

// Checks that `lines` are exactly each thread's numbered lines, each thread's in its order.
void expect_whole_and_in_order(const std::vector<std::string>& lines, std::string_view what,
                               int threads, int per_thread) {
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * per_thread));
  std::vector<int> next(threads, 0);
  for (const auto& line : lines) {
    int thread = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d", &thread), 1) << line;
    ASSERT_TRUE(thread >= 0 && thread < threads) << line;
    EXPECT_EQ(line, numbered(what, thread, next[thread]++));
  }
  for (int thread = 0; thread < threads; ++thread) EXPECT_EQ(next[thread], per_thread);
}

TEST(ConsoleCapture, TakesLinesFromManyThreadsWholeAndInEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  ConsoleCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        console::out_line(numbered("line", t, i));
        console::err("{}", numbered("error", t, i));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  expect_whole_and_in_order(capture.out(), "line", kThreads, kPerThread);
  expect_whole_and_in_order(capture.err(), "error", kThreads, kPerThread);
}

TEST(ConsoleCapture, TellsStandardOutputFromStandardError) {
  ConsoleCapture capture;
  console::out_line("to out");
  console::err("to {}", "err");
  console::out("{} {}", 1, "two");
  console::err_line("");
  console::err_line("one line\nin two parts");
  EXPECT_EQ(capture.out(), (std::vector<std::string>{"to out", "1 two"}));
  EXPECT_EQ(capture.err(), (std::vector<std::string>{"to err", "", "one line\nin two parts"}));
}

TEST(ConsoleCapture, AnInnerCaptureTakesTheLinesOnlyWhileItLives) {
  ConsoleCapture outer;
  console::out_line("before");
  {
    ConsoleCapture inner;
    console::out_line("during");
    console::err_line("during");
    EXPECT_EQ(inner.out(), std::vector<std::string>{"during"});
    EXPECT_EQ(inner.err(), std::vector<std::string>{"during"});
  }
  console::out_line("after");
  EXPECT_EQ(outer.out(), (std::vector<std::string>{"before", "after"}));
  EXPECT_TRUE(outer.err().empty());
}

// Points a file descriptor at a pipe until `take` gives it back and returns what was written.
class Redirected {
 public:
  explicit Redirected(int fd) : fd_(fd) {
    std::fflush(nullptr);  // nothing written earlier may land in the pipe
    if (pipe(pipe_) != 0) throw std::runtime_error("pipe failed");
    saved_ = dup(fd_);
    dup2(pipe_[1], fd_);
  }
  Redirected(const Redirected&) = delete;
  Redirected& operator=(const Redirected&) = delete;

  std::string take() {
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    close(pipe_[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(pipe_[0]);
    return text;
  }

 private:
  int fd_;
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
};

TEST(ConsoleCapture, OnceItEndsLinesReachTheStandardStreamsAgain) {
  std::vector<std::string> captured_out;
  std::vector<std::string> captured_err;
  Redirected out(STDOUT_FILENO);
  Redirected err(STDERR_FILENO);
  console::out_line("before, out");
  console::err_line("before, err");
  {
    ConsoleCapture capture;
    console::out_line("captured, out");
    console::err_line("captured, err");
    captured_out = capture.out();
    captured_err = capture.err();
  }
  console::out("after, {}", "out");
  console::err("after, {}", "err");
  // Taken before any assertion, which would print to the redirected streams.
  const std::string err_text = err.take();
  const std::string out_text = out.take();
  EXPECT_EQ(out_text, "before, out\nafter, out\n");
  EXPECT_EQ(err_text, "before, err\nafter, err\n");
  EXPECT_EQ(captured_out, std::vector<std::string>{"captured, out"});
  EXPECT_EQ(captured_err, std::vector<std::string>{"captured, err"});
}

}  // namespace
}  // namespace tolva
