// Console lines: a capture takes them whole, per stream and in each thread's order, and once it
// ends they reach the standard streams again, byte for byte.

#include "base/console.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

std::vector<std::string> testing_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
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
    console::flush();  // the console's writer thread may still hold lines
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

// A console that stops reading: standard output is a pipe nobody reads while far more lines
// are printed than the pipe and the console's queue hold. No print waits; once the pipe is read
// again the lines come whole and in order up to the bound, and standard error says how many
// were dropped where they would have been.
TEST(Console, AConsoleThatStopsReadingHoldsUpNoPrintAndAccountsForEveryLine) {
  constexpr int kLines = 30'000;
  std::fflush(nullptr);
  int out_pipe[2];
  int err_pipe[2];
  ASSERT_EQ(pipe(out_pipe), 0);
  ASSERT_EQ(pipe(err_pipe), 0);
  const int saved_out = dup(STDOUT_FILENO);
  const int saved_err = dup(STDERR_FILENO);
  dup2(out_pipe[1], STDOUT_FILENO);
  dup2(err_pipe[1], STDERR_FILENO);
  close(out_pipe[1]);
  close(err_pipe[1]);

  auto slowest = std::chrono::steady_clock::duration::zero();
  for (int i = 0; i < kLines; ++i) {
    const auto before = std::chrono::steady_clock::now();
    console::out("line {} {}", i, std::string(60, 'x'));
    slowest = std::max(slowest, std::chrono::steady_clock::now() - before);
  }
  // Now the console drains.
  std::string out_text;
  std::string err_text;
  std::thread out_reader([&] {
    char buffer[65536];
    for (ssize_t n; (n = read(out_pipe[0], buffer, sizeof buffer)) > 0;) out_text.append(buffer, n);
  });
  std::thread err_reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = read(err_pipe[0], buffer, sizeof buffer)) > 0;) err_text.append(buffer, n);
  });
  console::flush();
  console::out_line("after");  // the console has room again
  console::flush();
  std::fflush(nullptr);
  dup2(saved_out, STDOUT_FILENO);
  dup2(saved_err, STDERR_FILENO);
  close(saved_out);
  close(saved_err);
  out_reader.join();
  err_reader.join();
  close(out_pipe[0]);
  close(err_pipe[0]);

  EXPECT_LT(slowest, std::chrono::milliseconds(100)) << "a print waited for the console";
  const auto lines = testing_lines(out_text);
  ASSERT_GE(lines.size(), 2u);
  // The kept lines are the first ones, whole and in order, then the last.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    ASSERT_EQ(lines[i], fmt::format("line {} {}", i, std::string(60, 'x')));
  }
  EXPECT_EQ(lines.back(), "after");
  const std::size_t kept = lines.size() - 1;
  EXPECT_LT(kept, static_cast<std::size_t>(kLines));
  EXPECT_EQ(err_text,
            fmt::format("Console: {} lines dropped here while the console was not reading\n",
                        kLines - kept));
}

}  // namespace
}  // namespace tolva
