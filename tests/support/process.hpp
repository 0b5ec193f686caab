#pragma once
// Runs a program as a child process with its standard output and error captured in files, so a
// test can check its exact console lines and exit status.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolva::testing {

struct ProcessOptions {
  std::filesystem::path working_directory;     // empty: inherit
  std::map<std::string, std::string> set_env;  // added or replaced
  std::vector<std::string> unset_env;
};

class Process {
 public:
  // Starts argv[0] (looked up in PATH when it has no slash) with the given arguments.
  Process(std::vector<std::string> argv, ProcessOptions options = {});
  ~Process();  // kills the child if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  [[nodiscard]] int pid() const { return pid_; }
  void signal(int signal_number) const;
  // Waits for the end; returns the exit status (128 + signal for a signal), nullopt on time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // What the child has written so far.
  [[nodiscard]] std::string out() const;
  [[nodiscard]] std::string err() const;
  // Polls out() until it contains `text`; false on time-out.
  bool wait_for_out(const std::string& text,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool wait_for_err(const std::string& text,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  std::filesystem::path dir_;
  int pid_ = -1;
  std::optional<int> status_;
};

struct Finished {
  int status;
  std::string out;
  std::string err;
};

// Runs to the end (failing the test on a time-out).
Finished run_to_end(std::vector<std::string> argv, ProcessOptions options = {},
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Options for running the sampler itself in a system test. Its exit-time leak check stays off:
// the unit tests leak-check its code in-process, and at exit a child has unloaded the sound
// server's client library, whose leftovers LeakSanitizer can no longer attribute.
[[nodiscard]] ProcessOptions sampler_options();

// Polls `done` every few milliseconds; false when `timeout` passes first.
bool poll_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Lines of `text` (split at '\n', without the last empty piece).
std::vector<std::string> lines_of(const std::string& text);

}  // namespace tolva::testing
