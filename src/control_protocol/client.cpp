/*
 * Carries out one command-line request against the user's running sampler and turns the outcome
 * into an exit status. The arguments become a single line, checked locally before the socket is
 * touched; then a connection is made, the line sent, and the answer read until the other end
 * closes. One deadline, set before connecting, is handed through the steps that wait. Failures
 * travel up as a status with a message and are printed in one place, while listed banks go to
 * standard output.
 */
#include "control_protocol/client.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <expected>
#include <filesystem>
#include <thread>

#include "base/console.hpp"
#include "base/escape.hpp"
#include "base/io_error.hpp"
#include "base/unique_fd.hpp"
#include "base/unix_socket.hpp"
#include "control_protocol/reply.hpp"
#include "control_protocol/request.hpp"
#include "control_protocol/socket_place.hpp"

namespace tolva {
namespace {

constexpr std::string_view kProgram = "tolva-sampler-ctl";
// How long the command waits for the sampler to take the request and answer, all told.
constexpr int kAnswerSeconds = 5;

// The verbs and exit statuses listed here are decided elsewhere, by parse_request and CtlStatus,
// so a change to either needs one here too.
constexpr std::string_view kHelp =
    "Usage: tolva-sampler-ctl play TITLE | release TITLE | key C | stop | list | reload\n"
    "Sends one request to the Tolva Sampler that this user is running.\n"
    "\n"
    "  play TITLE     play the first bank with this title, as a click on its button does\n"
    "                 (several arguments are joined with blanks)\n"
    "  release TITLE  let go of the first bank with this title, as letting go of its button\n"
    "                 does: a bank with hold: true, started by play, ends\n"
    "  key C          play as typing the character C in the window does; control keys as\n"
    "                 escapes: \\e \\t \\r \\b \\n \\0 \\\\ \\xHH \\uHHHH\n"
    "  stop           cut whatever sounds\n"
    "  list           print the banks, one a line: title, key, gamepad button, separated by\n"
    "                 tabs\n"
    "  reload         read the configuration file again, as a save of it does\n"
    "  --help         print this help\n"
    "  --version      print the version\n"
    "\n"
    "Exit status: 0 taken, 1 refused by the sampler (or no answer), 2 bad usage,\n"
    "3 no sampler running for this user, 4 no such bank.";

// Brings a failed step back to run_ctl, which prints it; the helpers that return one print nothing
// themselves.
struct Failure {
  CtlStatus status;
  std::string message;
};

// Hands the status back so that a caller can report and return in one statement. The message goes
// through printable because it may quote the arguments or the sampler's answer.
CtlStatus fail(CtlStatus status, std::string_view message) {
  console::err("{}: {}", kProgram, printable(message));
  return status;
}

// Needs at least one argument, which run_ctl makes sure of. For play and release the rest is
// joined with single blanks: play, Big, Door gives "play Big Door".
std::expected<std::string, Failure> request_line(const std::vector<std::string>& args) {
  const std::string& verb = args[0];
  std::string line = verb;
  if ((verb == "play" || verb == "release") && args.size() > 1) {
    line += ' ';
    for (std::size_t i = 1; i < args.size(); ++i) line += (i > 1 ? " " : "") + args[i];
  } else if (args.size() == 2) {
    // A lone argument is kept even after a verb such as stop: "stop now" goes as it is to
    // parse_request below, which decides whether it stands.
    line += ' ' + args[1];
  } else if (args.size() > 2) {
    return std::unexpected(Failure{CtlStatus::Usage, fmt::format("{} takes one argument", verb)});
  }
  // converse ends the request with a line end, so one inside a title would cut the request short
  // there.
  if (line.find('\n') != std::string::npos) {
    return std::unexpected(Failure{CtlStatus::Usage, "a request cannot hold a line end"});
  }
  // The sampler drops one carriage return before the line end, as a terminal sends it; a title
  // or key that ends in one gets a second, so that it arrives whole.
  if (line.ends_with('\r')) line += '\r';
  // The sampler reads it by the same rules: check here, so that a mistake is bad usage.
  if (auto parsed = parse_request(line); !parsed) {
    return std::unexpected(Failure{CtlStatus::Usage, parsed.error().display()});
  }
  return line;
}

// `missing` is the directory when that does not exist, or the socket's path when only the socket
// is absent.
Failure not_running(const std::filesystem::path& missing) {
  return Failure{
      CtlStatus::NoSampler,
      fmt::format("no Tolva Sampler is running for this user (there is no {})", missing.string())};
}

// A connection to the user's sampler, made within `deadline`, whose other end runs as this user.
std::expected<UniqueFd, Failure> connect_to_sampler(unix_socket::Clock::time_point deadline) {
  const auto directory = socket_directory();
  auto place = open_private_directory(directory, false);
  if (!place) {
    // Only a system error of ENOENT means that no sampler has made the directory. Any other
    // failure is shown with its own reason, though the exit status is the same.
    const auto* os = place.error().get_if<SocketError::Os>();
    const auto* os_error = os ? os->source.get_if<IoError::Os>() : nullptr;
    if (os_error && os_error->code == ENOENT) return std::unexpected(not_running(directory));
    return std::unexpected(
        Failure{CtlStatus::NoSampler, fmt::format("will not talk to a sampler through {}: {}",
                                                  directory.string(), place.error().display())});
  }
  const auto path = socket_path(directory);
  for (;;) {
    auto fd = unix_socket::connect_at(place->fd.get(), path.filename().native(), deadline);
    if (fd) {
      // The peer's user is checked before a byte is sent. A failure to learn it counts as a
      // stranger too, shown with the uid -1U, which is 4294967295 where unsigned has 32 bits.
      const auto peer = unix_socket::peer_uid(fd->get());
      if (!peer || *peer != ::geteuid()) {
        const SocketError stranger(SocketError::Stranger{path.string(), peer.value_or(-1U)});
        return std::unexpected(
            Failure{CtlStatus::NoSampler, fmt::format("will not talk to a sampler through {}: {}",
                                                      directory.string(), stranger.display())});
      }
      return std::move(*fd);
    }
    const int code = fd.error();
    // A full backlog: the sampler makes room as it serves the connections before this one.
    if (code == EAGAIN && unix_socket::Clock::now() < deadline) {
      // Each round makes a fresh connection attempt after a short pause. Once the deadline has
      // passed, EAGAIN falls through to the "too busy" answer below.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (code == ENOENT) return std::unexpected(not_running(path));
    // The socket's file exists but nobody listens on it, unlike ENOENT above, where the name
    // itself is absent.
    if (code == ECONNREFUSED) {
      return std::unexpected(Failure{
          CtlStatus::NoSampler,
          fmt::format(
              "no Tolva Sampler is running for this user ({} is left from one that has ended)",
              path.string())});
    }
    // Something holds the socket but did not take the connection in time, so this is Refused and
    // not NoSampler.
    if (code == EAGAIN || code == ETIMEDOUT) {
      return std::unexpected(
          Failure{CtlStatus::Refused, "the sampler is too busy to take the request"});
    }
    return std::unexpected(
        Failure{CtlStatus::NoSampler,
                fmt::format("connect {}: {}", path.string(), IoError::from_errno(code).display())});
  }
}

// Waits until `fd` is ready for `events` or the deadline passes (false).
bool wait_for(const UniqueFd& fd, short events, unix_socket::Clock::time_point deadline) {
  for (;;) {
    pollfd p{.fd = fd.get(), .events = events, .revents = 0};
    const int ready = ::poll(&p, 1, unix_socket::poll_milliseconds(deadline));
    // poll also counts an error or hang-up as ready; the caller's next send or recv then finds out
    // which it was.
    if (ready > 0) return true;
    if (ready < 0 && errno == EINTR) continue;
    // A return of 0 before the deadline goes round again with the remaining time worked out anew.
    // A poll error other than EINTR gives false as well.
    if (ready < 0 || unix_socket::Clock::now() >= deadline) return false;
  }
}

// Sends the request and reads the whole answer, both within the one deadline.
std::expected<std::string, Failure> converse(const UniqueFd& fd, const std::string& line,
                                             unix_socket::Clock::time_point deadline) {
  const Failure late{CtlStatus::Refused,
                     fmt::format("the sampler did not answer within {} s", kAnswerSeconds)};
  const std::string text = line + "\n";
  // send may take only part of the text: if 5 of 12 bytes go, the next call starts at offset 5
  // with 7 left.
  for (std::size_t sent = 0; sent < text.size();) {
    // MSG_NOSIGNAL makes a connection closed by the other end an EPIPE error here; without it
    // SIGPIPE would end the process before a message is printed.
    const ssize_t n = ::send(fd.get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Sending is tried first and waited for only when the socket has no room, which relies on
        // a non-blocking descriptor: a blocking one would wait inside send, past the deadline.
        if (!wait_for(fd, POLLOUT, deadline)) return std::unexpected(late);
        continue;
      }
      return std::unexpected(Failure{CtlStatus::Refused, "the sampler did not take the request: " +
                                                             IoError::from_errno(errno).display()});
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    // The close marks the end of the answer, so it is not parsed before then. A close without any
    // bytes gives an empty string, which is left to report.
    if (n == 0) return answer;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!wait_for(fd, POLLIN, deadline)) return std::unexpected(late);
        continue;
      }
      return std::unexpected(Failure{
          CtlStatus::Refused, "reading the answer: " + IoError::from_errno(errno).display()});
    }
    answer.append(buffer, static_cast<std::size_t>(n));
    // Checked after each piece, so the string never grows beyond the limit by more than one buffer
    // of 4096 bytes.
    if (answer.size() > reply::kMaxAnswerBytes) {
      return std::unexpected(Failure{
          CtlStatus::Refused,
          fmt::format("the answer is longer than {} bytes, which no Tolva Sampler sends; stop "
                      "whatever listens on {}",
                      reply::kMaxAnswerBytes, socket_path(socket_directory()).string())});
    }
  }
}

// Turns the complete answer into output and an exit status. Banks are printed one a line; an Ok
// answer without banks prints nothing.
CtlStatus report(const std::string& text) {
  const auto answer = reply::parse(text);
  switch (answer.kind) {
    case reply::Answer::Kind::Ok:
      for (const auto& bank : answer.banks) console::out_line(bank);
      return CtlStatus::Taken;
    case reply::Answer::Kind::NoBank:
      return fail(CtlStatus::NoBank, answer.message);
    case reply::Answer::Kind::Refused:
      return fail(CtlStatus::Refused,
                  fmt::format("the sampler refused the request: {}", answer.message));
    case reply::Answer::Kind::Empty:
      return fail(CtlStatus::Refused, "the sampler closed the connection without an answer");
    // Leaves the switch for the return after it, which also catches a kind without a case here.
    case reply::Answer::Kind::NotUnderstood:
      break;
  }
  return fail(CtlStatus::Refused, "the sampler's answer was not understood");
}

}  // namespace

CtlStatus run_ctl(const std::vector<std::string>& args, std::string_view version) {
  if (args.empty()) {
    return fail(
        CtlStatus::Usage,
        fmt::format(
            "a request is missing (play, release, key, stop, list or reload); see {} --help",
            kProgram));
  }
  // Help and version are handled before a request is built, so they work with no sampler running;
  // further arguments after them are ignored.
  if (args[0] == "--help" || args[0] == "-h") {
    console::out_line(kHelp);
    return CtlStatus::Taken;
  }
  if (args[0] == "--version") {
    console::out("{} {}", kProgram, version);
    return CtlStatus::Taken;
  }
  // A usage mistake ends here, before any connection is tried, so it is reported alike whether or
  // not a sampler runs.
  auto line = request_line(args);
  if (!line)
    return fail(line.error().status,
                fmt::format("{}; see {} --help", line.error().message, kProgram));
  // One deadline for the whole exchange: connecting, sending and the answer.
  const auto deadline = unix_socket::Clock::now() + std::chrono::seconds(kAnswerSeconds);
  // The descriptor stays open in `fd` until the function returns, as converse only borrows it.
  auto fd = connect_to_sampler(deadline);
  if (!fd) return fail(fd.error().status, fd.error().message);
  auto answer = converse(*fd, *line, deadline);
  if (!answer) return fail(answer.error().status, answer.error().message);
  return report(*answer);
}

}  // namespace tolva
