// The command's side against fake samplers on a real socket: whoever answers must be this user,
// the whole exchange has one deadline, an answer has a bound, and nothing it holds reaches the
// terminal unescaped.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/unix_socket.hpp"
#include "console_capture.hpp"
#include "control_protocol/client.hpp"
#include "control_protocol/reply.hpp"
#include "control_protocol/socket_place.hpp"
#include "temp_dir.hpp"

namespace tolva {
namespace {

using namespace std::chrono_literals;

// A server on the user's socket that answers one connection with `serve`, listening with the
// effective user `uid` (only this thread's, through the raw system call).
class FakeSampler {
 public:
  // Binds in the constructing thread and returns only after the new thread has tried to listen, so
  // a test may connect at once. The kernel shows a connecting client the credentials its peer had
  // at `listen`, which is why that call belongs to the thread that changes its user.
  FakeSampler(const std::filesystem::path& directory, std::function<void(int)> serve,
              unsigned uid = ::geteuid()) {
    auto place = open_private_directory(directory, true);
    if (!place) throw std::runtime_error(place.error().display());
    listening_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!unix_socket::bind_at(listening_.get(), place->fd.get(), "control")) {
      throw std::runtime_error("bind");
    }
    thread_ = std::thread([this, serve = std::move(serve), uid] {
      // With the test's own uid no system call is made, so the other tests need no privilege. The
      // two -1 arguments leave the real and saved ids as they are.
      const bool as_uid = uid == ::geteuid() || ::syscall(SYS_setresuid, -1, uid, -1) == 0;
      const bool listening = as_uid && ::listen(listening_.get(), 1) == 0;
      // Set even when listening failed, or the constructor would spin for ever; a client then
      // finds nobody to connect to.
      listening_ready_ = true;
      if (!listening) return;
      pollfd waiting{.fd = listening_.get(), .events = POLLIN, .revents = 0};
      // Ends the thread after 10 s without a client, so that the destructor's join returns.
      if (::poll(&waiting, 1, 10'000) != 1) return;
      const UniqueFd client(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client) serve(client.get());
    });
    while (!listening_ready_) std::this_thread::sleep_for(1ms);
  }
  // Waits until `serve` has returned; the listening socket is closed after that, as the members
  // go.
  ~FakeSampler() { thread_.join(); }
  FakeSampler(const FakeSampler&) = delete;
  FakeSampler& operator=(const FakeSampler&) = delete;

 private:
  UniqueFd listening_;
  std::atomic<bool> listening_ready_ = false;
  std::thread thread_;
};

// MSG_NOSIGNAL turns a client that has hung up into a failed send; a SIGPIPE would end the whole
// test program.
void say(int fd, const std::string& text) {
  (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

// Reads the request line, then answers `text`.
std::function<void(int)> answering(std::string text) {
  return [text = std::move(text)](int fd) {
    char buffer[2048];
    (void)::recv(fd, buffer, sizeof buffer, 0);
    say(fd, text);
  };
}

class ControlClientTest : public ::testing::Test {
 protected:
  // run_ctl is given no path and finds the socket through XDG_RUNTIME_DIR, so the variable points
  // at this test's own directory before any call.
  void SetUp() override {
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    if (before) saved_ = before;
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    // An unset variable is kept apart from an empty one, and each is put back as it was.
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  std::filesystem::path directory() const { return dir_.path() / "tolva-sampler"; }
  std::string socket() const { return (directory() / "control").string(); }

  testing::TempDir dir_;
  testing::ConsoleCapture console_;
  std::optional<std::string> saved_;
};

TEST_F(ControlClientTest, AServerOfAnotherUserIsNotTalkedTo) {
  if (::geteuid() != 0) GTEST_SKIP() << "listening as another user needs root";
  {
    // The answer carries escape sequences and a valid "ok", so a client that read it would print a
    // bank; the empty output below shows that it did not.
    const FakeSampler fake(directory(), answering("bank \x1b]0;owned\x07\tx\t\nok\n"), 65534);
    EXPECT_EQ(run_ctl({"list"}, "1"), CtlStatus::NoSampler);
  }
  EXPECT_TRUE(console_.out().empty());
  EXPECT_EQ(console_.err(),
            std::vector<std::string>{"tolva-sampler-ctl: will not talk to a sampler through " +
                                     directory().string() + ": " + socket() +
                                     " is answered by a process of user 65534; stop it, and remove "
                                     "the socket"});
}

TEST_F(ControlClientTest, AnAnswerThatNeverEndsIsGivenUpAtTheOneDeadline) {
  // A byte now and then keeps any wait for the next byte short; only a deadline for the whole
  // answer ends it.
  const FakeSampler fake(directory(), [](int fd) {
    // 40 bytes, 250 ms apart, last 10 s, twice the 5 s the message names. Once the client hangs up
    // a send fails and the loop ends early.
    for (int i = 0; i < 40; ++i) {
      if (::send(fd, "b", 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(250ms);
    }
  });
  EXPECT_EQ(run_ctl({"list"}, "1"), CtlStatus::Refused);
  EXPECT_EQ(console_.err(),
            std::vector<std::string>{"tolva-sampler-ctl: the sampler did not answer within 5 s"});
}

TEST_F(ControlClientTest, AnAnswerLongerThanTheBoundIsRefused) {
  const FakeSampler fake(directory(), [](int fd) {
    const std::string line(4096, 'x');
    // The loop goes on until more than twice the bound is sent, with no line end in it, so the
    // client must count bytes and not wait for a line to finish.
    for (std::size_t sent = 0; sent <= 2 * reply::kMaxAnswerBytes; sent += line.size()) {
      if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) < 0) return;
    }
    say(fd, "\nok\n");
  });
  EXPECT_EQ(run_ctl({"list"}, "1"), CtlStatus::Refused);
  EXPECT_TRUE(console_.out().empty());
  EXPECT_EQ(console_.err(),
            std::vector<std::string>{"tolva-sampler-ctl: the answer is longer than 4194304 "
                                     "bytes, which no Tolva Sampler sends; stop whatever listens "
                                     "on " +
                                     socket()});
}

struct Printed {
  std::string answer;
  CtlStatus status;
  std::vector<std::string> out;
  std::vector<std::string> err;
};

// ESC becomes \e, and the two bytes C2 9B, one control character, become \x9B. Tabs between a
// bank's fields stay, while a tab in an error message is written \t.
TEST_F(ControlClientTest, NothingInAnAnswerReachesTheTerminalUnescaped) {
  const std::vector<Printed> cases = {
      {"bank Ti\x1b]0;x\x07tle\\\\\tk\t\nbank \r\xc2\x9b\t\t\nok\n",
       CtlStatus::Taken,
       {"Ti\\e]0;x\\x07tle\\\\\tk\t", "\\r\\x9B\t\t"},
       {}},
      {"error refused \x1b[2J\tgone\n",
       CtlStatus::Refused,
       {},
       {"tolva-sampler-ctl: the sampler refused the request: \\e[2J\\tgone"}},
      {"error no-bank no bank is titled \"\x1b[1m\"\n",
       CtlStatus::NoBank,
       {},
       {"tolva-sampler-ctl: no bank is titled \"\\e[1m\""}},
  };
  for (const auto& c : cases) {
    // A capture for each case, so that its lines are not mixed with those of the cases before.
    testing::ConsoleCapture console;
    {
      const FakeSampler fake(directory(), answering(c.answer));
      EXPECT_EQ(run_ctl({"list"}, "1"), c.status) << c.answer;
    }
    EXPECT_EQ(console.out(), c.out) << c.answer;
    EXPECT_EQ(console.err(), c.err) << c.answer;
    // Closing a socket leaves its name behind, and the next fake could not bind to it.
    std::filesystem::remove(socket());
  }
}

}  // namespace
}  // namespace tolva
