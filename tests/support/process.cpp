#include "process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tolva::testing {
namespace {

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

Process::Process(std::vector<std::string> argv, ProcessOptions options) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tolva-proc-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  const auto out_path = dir_ / "out";
  const auto err_path = dir_ / "err";
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    setpgid(0, 0);
    if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0)
      _exit(126);
    for (const auto& name : options.unset_env) unsetenv(name.c_str());
    for (const auto& [name, value] : options.set_env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
}

Process::~Process() {
  if (!status_) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void Process::signal(int signal_number) const {
  kill(pid_, signal_number);
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  int raw = 0;
  const bool ended = poll_until([&] { return waitpid(pid_, &raw, WNOHANG) == pid_; }, timeout);
  if (!ended) return std::nullopt;
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return status_;
}

std::string Process::out() const {
  return slurp(dir_ / "out");
}
std::string Process::err() const {
  return slurp(dir_ / "err");
}

bool Process::wait_for_out(const std::string& text, std::chrono::milliseconds timeout) const {
  return poll_until([&] { return out().find(text) != std::string::npos; }, timeout);
}

bool Process::wait_for_err(const std::string& text, std::chrono::milliseconds timeout) const {
  return poll_until([&] { return err().find(text) != std::string::npos; }, timeout);
}

Finished run_to_end(std::vector<std::string> argv, ProcessOptions options,
                    std::chrono::milliseconds timeout) {
  Process process(std::move(argv), std::move(options));
  const auto status = process.wait(timeout);
  EXPECT_TRUE(status.has_value()) << "the program did not end in time";
  return {status.value_or(-1), process.out(), process.err()};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

ProcessOptions sampler_options() {
  ProcessOptions options;
  options.set_env["LSAN_OPTIONS"] = "detect_leaks=0";
  options.set_env["ASAN_OPTIONS"] = "detect_leaks=0";
  return options;
}

}  // namespace tolva::testing
