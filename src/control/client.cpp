/*
 * Turns command-line arguments into one request line, sends it to the sampler over a Unix socket
 * and turns the answer into printed text and a status. run_ctl takes the steps in order:
 * request_line builds and checks the line, connect_to_sampler opens the socket, converse sends the
 * line and reads until the other side closes, and report reads the verdict. The first three hand a
 * Failure back instead of printing, so that run_ctl decides how their message is shown. One run
 * makes at most one connection and one request.
 */
#include "control/client.hpp"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <expected>

#include "base/console.hpp"
#include "base/io_error.hpp"
#include "control/reply.hpp"
#include "control/request.hpp"
#include "control/socket_place.hpp"
#include "control/unique_fd.hpp"

namespace tolva {
namespace {

constexpr std::string_view kProgram = "tolva-sampler-ctl";
// How long the command waits for the sampler to take the request and answer.
constexpr int kAnswerSeconds = 5;

constexpr std::string_view kHelp =
    "Usage: tolva-sampler-ctl play TITLE | key C | stop | list\n"
    "Sends one request to the Tolva Sampler that this user is running.\n"
    "\n"
    "  play TITLE   play the first bank with this title, as a click on its button does\n"
    "               (several arguments are joined with blanks)\n"
    "  key C        play as typing the character C in the window does; control keys as\n"
    "               escapes: \\e \\t \\r \\b \\n \\0 \\\\ \\xHH \\uHHHH\n"
    "  stop         cut whatever sounds\n"
    "  list         print the banks, one a line: title, key, gamepad button, separated by tabs\n"
    "  --help       print this help\n"
    "  --version    print the version\n"
    "\n"
    "Exit status: 0 taken, 1 refused by the sampler (or no answer), 2 bad usage,\n"
    "3 no sampler running for this user, 4 no such bank.";

struct Failure {
  CtlStatus status;
  std::string message;
};

CtlStatus fail(CtlStatus status, std::string_view message) {
  console::err("{}: {}", kProgram, message);
  return status;
}

// Needs at least one argument; run_ctl has dealt with an empty list. A verb alone passes
// unchanged, and parse_request decides whether it may stand without an argument.
std::expected<std::string, Failure> request_line(const std::vector<std::string>& args) {
  const std::string& verb = args[0];
  std::string line = verb;
  if (verb == "play" && args.size() > 1) {
    line += ' ';
    // The arguments Big and Drum give "play Big Drum", the same as the title quoted as one
    // argument.
    for (std::size_t i = 1; i < args.size(); ++i) line += (i > 1 ? " " : "") + args[i];
  } else if (args.size() == 2) {
    line += ' ' + args[1];
  } else if (args.size() > 2) {
    return std::unexpected(Failure{CtlStatus::Usage, fmt::format("{} takes one argument", verb)});
  }
  // The line end closes a request on the socket: what follows it would be lost from the title.
  if (line.find('\n') != std::string::npos) {
    return std::unexpected(Failure{CtlStatus::Usage, "a request cannot hold a line end"});
  }
  // The sampler reads it by the same rules: check here, so that a mistake is bad usage.
  if (auto parsed = parse_request(line); !parsed) {
    return std::unexpected(Failure{CtlStatus::Usage, parsed.error().display()});
  }
  return line;
}

std::expected<UniqueFd, Failure> connect_to_sampler() {
  const auto directory = socket_directory();
  // A directory that does not exist only means that no sampler runs, so ENOENT is picked out of
  // the nested error. Any other objection is reported as it stands, and no connection is tried.
  if (auto checked = check_private_directory(directory, false); !checked) {
    const auto* os = checked.error().get_if<SocketError::Os>();
    const auto* os_error = os ? os->source.get_if<IoError::Os>() : nullptr;
    if (os_error && os_error->code == ENOENT) {
      return std::unexpected(
          Failure{CtlStatus::NoSampler,
                  fmt::format("no Tolva Sampler is running for this user (there is no {})",
                              directory.string())});
    }
    return std::unexpected(
        Failure{CtlStatus::NoSampler, fmt::format("will not talk to a sampler through {}: {}",
                                                  directory.string(), checked.error().display())});
  }
  const auto path = socket_path(directory);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path needs room for the closing zero byte too, so a path of exactly its size is already
  // too long: with the 108 bytes Linux has, 107 is the most.
  if (path.native().size() >= sizeof address.sun_path) {
    return std::unexpected(
        Failure{CtlStatus::NoSampler, fmt::format("{} is too long a path", path.string())});
  }
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    return std::unexpected(
        Failure{CtlStatus::Refused, "socket: " + IoError::from_errno(errno).display()});
  }
  // Set before connect, as the send limit also bounds a connect that waits on a full backlog. Each
  // limit holds for a single call, not for the whole exchange.
  const timeval limit{.tv_sec = kAnswerSeconds, .tv_usec = 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Kept at once, since the calls that build the message may change errno.
    const int code = errno;
    if (code == ENOENT) {
      return std::unexpected(
          Failure{CtlStatus::NoSampler,
                  fmt::format("no Tolva Sampler is running for this user (there is no {})",
                              path.string())});
    }
    if (code == ECONNREFUSED) {
      return std::unexpected(Failure{
          CtlStatus::NoSampler,
          fmt::format(
              "no Tolva Sampler is running for this user ({} is left from one that has ended)",
              path.string())});
    }
    // With a send limit set, Linux reports a connect that ran out of time as EAGAIN.
    if (code == EAGAIN || code == EINPROGRESS) {
      return std::unexpected(
          Failure{CtlStatus::Refused, "the sampler is too busy to take the request"});
    }
    return std::unexpected(
        Failure{CtlStatus::NoSampler,
                fmt::format("connect {}: {}", path.string(), IoError::from_errno(code).display())});
  }
  return fd;
}

// Needs a connected socket. The end of the answer is the end of the stream: the listener closes
// the connection once it has written everything, so no length or closing mark is looked for here.
std::expected<std::string, Failure> converse(const UniqueFd& fd, const std::string& line) {
  const std::string text = line + "\n";
  for (std::size_t sent = 0; sent < text.size();) {
    // MSG_NOSIGNAL turns a closed connection into an EPIPE error; without it SIGPIPE would end the
    // command before it could print why.
    const ssize_t n = ::send(fd.get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Failure{CtlStatus::Refused, "the sampler did not take the request: " +
                                                             IoError::from_errno(errno).display()});
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n == 0) return answer;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return std::unexpected(
            Failure{CtlStatus::Refused,
                    fmt::format("the sampler did not answer within {} s", kAnswerSeconds)});
      }
      return std::unexpected(Failure{
          CtlStatus::Refused, "reading the answer: " + IoError::from_errno(errno).display()});
    }
    answer.append(buffer, static_cast<std::size_t>(n));
  }
}

CtlStatus report(const std::string& answer) {
  std::vector<std::string_view> lines;
  std::string_view rest = answer;
  // A line end closes a line rather than starting an empty one: "a\nb\n" gives two lines, as does
  // "a\nb".
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  if (lines.empty())
    return fail(CtlStatus::Refused, "the sampler closed the connection without an answer");
  // The verdict is the last line, so a list that broke off before it is not taken for a whole one,
  // and its banks are not printed.
  const std::string_view last = lines.back();
  if (last == reply::kOk) {
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      if (lines[i].starts_with(reply::kBank))
        console::out_line(lines[i].substr(reply::kBank.size()));
    }
    return CtlStatus::Taken;
  }
  if (last.starts_with(reply::kNoBank))
    return fail(CtlStatus::NoBank, last.substr(reply::kNoBank.size()));
  if (last.starts_with(reply::kRefused)) {
    return fail(CtlStatus::Refused, fmt::format("the sampler refused the request: {}",
                                                last.substr(reply::kRefused.size())));
  }
  return fail(CtlStatus::Refused, "the sampler's answer was not understood");
}

}  // namespace

CtlStatus run_ctl(const std::vector<std::string>& args, std::string_view version) {
  if (args.empty()) {
    return fail(
        CtlStatus::Usage,
        fmt::format("a request is missing (play, key, stop or list); see {} --help", kProgram));
  }
  // Looked for only as the first argument, so that play --help asks for a bank titled --help.
  if (args[0] == "--help" || args[0] == "-h") {
    console::out_line(kHelp);
    return CtlStatus::Taken;
  }
  if (args[0] == "--version") {
    console::out("{} {}", kProgram, version);
    return CtlStatus::Taken;
  }
  // Built before connecting, so that bad usage is reported as such even when no sampler runs.
  auto line = request_line(args);
  if (!line)
    return fail(line.error().status,
                fmt::format("{}; see {} --help", line.error().message, kProgram));
  auto fd = connect_to_sampler();
  if (!fd) return fail(fd.error().status, fd.error().message);
  auto answer = converse(*fd, *line);
  if (!answer) return fail(answer.error().status, answer.error().message);
  return report(*answer);
}

}  // namespace tolva
