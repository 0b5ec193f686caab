/*
 * Drives a gamepad that lives in another process over two named pipes: command lines go down one,
 * reply lines come back on the other. Presses, releases and clicks all pass through command(),
 * which writes one line and then blocks in reply() for the answer; wait_until_attached() reads
 * from the same stream. Replies name no command and are matched by order alone, so the attached
 * line must be taken before the first command is sent.
 */
#include "preloaded_gamepad.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tolva::testing {
namespace {

using namespace std::chrono_literals;

// Opened for reading and writing, a named pipe opens at once and never reports the other side
// gone: the program may open its end at any time, and may end without ending the test's reads.
int open_pipe(const std::filesystem::path& path) {
  // Fails when the path already exists, so two gamepads cannot share a directory at the same time.
  if (mkfifo(path.c_str(), 0600) != 0) {
    throw std::runtime_error("mkfifo " + path.string() + ": " + std::strerror(errno));
  }
  // The program gets the pipes by path through env(), so close-on-exec keeps these descriptors out
  // of it.
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("open " + path.string() + ": " + std::strerror(errno));
  return fd;
}

}  // namespace

PreloadedGamepad::PreloadedGamepad(const std::filesystem::path& dir)
    : commands_path_(dir / "gamepad-commands"), replies_path_(dir / "gamepad-replies") {
  commands_ = open_pipe(commands_path_);
  replies_ = open_pipe(replies_path_);
}

PreloadedGamepad::~PreloadedGamepad() {
  close(commands_);
  close(replies_);
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove(commands_path_, ignored);
  std::filesystem::remove(replies_path_, ignored);
}

std::map<std::string, std::string> PreloadedGamepad::env() const {
  return {{"LD_PRELOAD", TOLVA_GAMEPAD_PRELOAD},
          {"TOLVA_GAMEPAD_COMMANDS", commands_path_.string()},
          {"TOLVA_GAMEPAD_REPLIES", replies_path_.string()}};
}

std::expected<std::size_t, std::string> PreloadedGamepad::wait_until_attached(
    std::chrono::milliseconds timeout) {
  auto line = reply(timeout);
  if (!line) return std::unexpected(line.error());
  // The line "attached 2" yields 2; a line without the prefix is handed back whole as the error.
  const std::string prefix = "attached ";
  if (!line->starts_with(prefix)) return std::unexpected(*line);
  return std::stoul(line->substr(prefix.size()));
}

std::expected<void, std::string> PreloadedGamepad::press(const std::string& button) {
  return command("press " + button);
}

std::expected<void, std::string> PreloadedGamepad::release(const std::string& button) {
  return command("release " + button);
}

std::expected<void, std::string> PreloadedGamepad::click(const std::string& button) {
  return command("click " + button);
}

std::expected<void, std::string> PreloadedGamepad::command(const std::string& line) {
  const std::string text = line + "\n";
  // Far below the pipe's capacity, so it goes in one piece and at once.
  if (write(commands_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    return std::unexpected("could not write the command " + line);
  }
  auto answer = reply(15s);
  if (!answer) return std::unexpected(answer.error());
  // An answer other than "applied" becomes the error with the command in front, as in "press a:
  // <answer>".
  if (*answer != "applied") return std::unexpected(line + ": " + *answer);
  return {};
}

std::expected<std::string, std::string> PreloadedGamepad::reply(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // One read can bring several lines or part of one, so kept text is searched before polling.
    // With "attached 0\nappl" in unread_, this returns "attached 0" and leaves "appl" for the next
    // call.
    if (const auto end = unread_.find('\n'); end != std::string::npos) {
      std::string line = unread_.substr(0, end);
      unread_.erase(0, end + 1);
      return line;
    }
    // Worked out anew on each turn, so that partial reads and interrupted polls do not stretch the
    // time-out. The check below also keeps a negative value from poll, which would take it as no
    // limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{replies_, POLLIN, 0};
    const int ready = left.count() > 0 ? poll(&readable, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::unexpected("the gamepad preload did not answer (is it loaded?)");
    char buffer[256];
    const ssize_t got = read(replies_, buffer, sizeof buffer);
    if (got <= 0) return std::unexpected("could not read the gamepad preload's answer");
    unread_.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace tolva::testing
