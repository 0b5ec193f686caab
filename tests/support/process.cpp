/*
 * Runs a child in a process group of its own, with its output going to files in a temporary
 * directory, and waits for it by polling against a deadline. The constructor settles the
 * environment and the program's path and spawns; wait() reaps the child once and keeps the result
 * in status_, which the destructor consults before killing. Output is read afresh from the files
 * on each call, so it is available during the run and after it, with no pipe for the child to
 * block on. The files go when the Process does, so out() and err() must be taken before that.
 */
#include "process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace tolva::testing {
namespace {

// A file that cannot be opened reads as an empty string, as when the child was never started.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The environment of the child: ours, less what `options` unsets or replaces, plus what it sets.
std::vector<std::string> child_environment(const ProcessOptions& options) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    const auto name = text.substr(0, text.find('='));
    // An inherited entry that set_env replaces is dropped as well, because getenv takes the first
    // match and the old value would hide the new one. A name in both lists ends up set.
    const bool unset = std::find(options.unset_env.begin(), options.unset_env.end(), name) !=
                           options.unset_env.end() ||
                       options.set_env.contains(std::string(name));
    if (!unset) entries.emplace_back(text);
  }
  for (const auto& [name, value] : options.set_env) entries.push_back(name + "=" + value);
  return entries;
}

// Where `program` is: itself when it names a path, else the first executable of that name in the
// child's PATH, as execvp would find it; empty when there is none.
std::string program_path(const std::string& program, const ProcessOptions& options) {
  if (program.find('/') != std::string::npos) return program;
  const auto set = options.set_env.find("PATH");
  const char* inherited = std::getenv("PATH");
  const std::string path = set != options.set_env.end() ? set->second
                           : inherited                  ? inherited
                                                        : "/usr/bin:/bin";
  std::size_t start = 0;
  // The bound includes the end, so that a trailing colon counts as an empty directory, meaning the
  // current one. For "/bin:" the first turn tries /bin, start becomes 5, which equals the size,
  // and the second turn tries ".".
  while (start <= path.size()) {
    const auto end = std::min(path.find(':', start), path.size());
    const auto directory = path.substr(start, end - start);
    const auto candidate = (directory.empty() ? std::string(".") : directory) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

}  // namespace

bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition comes before the clock, so even a zero timeout gets one try. The clock is read
  // only between calls, so a slow `done` can overrun the limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// posix_spawn, not fork: the child shares our memory until it execs, so starting it costs the
// same however large the test or bench has grown. A bench that times a command from its start
// would otherwise time the copying of its own page tables too.
Process::Process(std::vector<std::string> argv, ProcessOptions options) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tolva-proc-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, hence the writable buffer.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  const auto out_path = dir_ / "out";
  const auto err_path = dir_ / "err";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A child that reads its input sees end of file at once instead of taking the test's terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // File actions run in the order added and before the exec, so a relative program path with a
  // slash is resolved from this directory.
  if (!options.working_directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // its own group, killed whole
  // Group 0 means a new group numbered after the child's own pid, which is what lets the
  // destructor kill by -pid_.
  posix_spawnattr_setpgroup(&attributes, 0);

  // These arrays only point into argv and environment, so both must stay unchanged until the spawn
  // has returned.
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  auto environment = child_environment(options);
  std::vector<char*> env;
  for (auto& entry : environment) env.push_back(entry.data());
  env.push_back(nullptr);

  const auto program = program_path(argv.front(), options);
  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno, so a program not found in PATH
  // can report ENOENT the same way.
  const int failed = program.empty() ? ENOENT
                                     : posix_spawn(&pid, program.c_str(), &actions, &attributes,
                                                   args.data(), env.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // A program that cannot be started ends as a shell's would: with status 127.
  if (failed != 0) {
    // pid_ stays -1, so signal() and the destructor send nothing, and wait() returns 127 at once.
    status_ = 127;
    return;
  }
  pid_ = pid;
}

Process::~Process() {
  // A set status_ means the child was reaped and its pid may belong to another process by now.
  // Otherwise the group is killed with whatever the child started in it, then the child itself in
  // case it changed groups, and waitpid leaves no zombie.
  if (!status_ && pid_ > 0) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void Process::signal(int signal_number) const {
  if (pid_ > 0) kill(pid_, signal_number);
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  int raw = 0;
  const bool ended = poll_until([&] { return waitpid(pid_, &raw, WNOHANG) == pid_; }, timeout);
  // The child runs on after a time-out, so the caller may signal it and wait again.
  if (!ended) return std::nullopt;
  // An exit with 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137.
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
  // EXPECT records the failure without leaving the function: the caller still gets status -1 and
  // the output so far, and the child is killed when `process` goes out of scope.
  EXPECT_TRUE(status.has_value()) << "the program did not end in time";
  return {status.value_or(-1), process.out(), process.err()};
}

// "a\n\nb" gives "a", "" and "b"; "a\n" gives only "a"; an empty text gives no lines.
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
  // These replace inherited sanitizer options as a whole; nothing is appended to them.
  options.set_env["LSAN_OPTIONS"] = "detect_leaks=0";
  options.set_env["ASAN_OPTIONS"] = "detect_leaks=0";
  return options;
}

}  // namespace tolva::testing
