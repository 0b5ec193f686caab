/*
 * Runs real ControlThread listeners on sockets in a temporary directory and checks what comes out
 * of them: the answer a client gets, the SoundRequest put into the channel, and the console lines.
 * The usual path is to start a listener, wait for its socket, talk to it with `ask`, stop it and
 * then drain the receiver. Other tests prepare the directory first, with a stale socket, a plain
 * file or a rival, and check who ends up with the name. The listener works in its own thread, so
 * effects that no answer marks are polled for.
 */
#include "control/control_thread.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unix_socket.hpp"
#include "console_capture.hpp"
#include "control/listener.hpp"
#include "control_protocol/socket_place.hpp"
#include "process.hpp"
#include "temp_dir.hpp"

namespace tolva {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Without a key the bank can be played by title only, and `list` leaves its second field empty.
BankConfig bank(std::string title, std::optional<char32_t> key) {
  BankConfig bank;
  bank.title = std::move(title);
  bank.key = key;
  return bank;
}

// The order matters: Drums has index 0 and Bass index 1, and the tests compare these with the
// bank_index of each request.
Config config() {
  Config config;
  config.banks = {bank("Drums", U'd'), bank("Bass", std::nullopt)};
  config.sample_dir = "/samples";
  return config;
}

int connect_to(const fs::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is zeroed and one byte is kept back, so the path ends in a null byte; a longer
  // path would be cut short.
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    // `ask` turns this into "<no connection>", which lets a test poll with `ask` until a listener
    // is there.
    return -1;
  }
  return fd;
}

// Sends `request` on a new connection and returns all the answer; a request without a line end
// is ended by closing the sending side.
std::string ask(const fs::path& socket, const std::string& request,
                std::chrono::milliseconds timeout = 5s) {
  const int fd = connect_to(socket);
  if (fd < 0) return "<no connection>";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // Only the sending side is closed: the server sees the end of the request and can still send its
  // answer.
  if (!request.ends_with('\n')) ::shutdown(fd, SHUT_WR);  // the end of the request, then
  std::string answer;
  for (;;) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    // The timeout holds for each wait and not for the whole answer. The mark is added to what has
    // come so far, so a failed comparison shows both.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) {
      answer += "<no end>";
      break;
    }
    char buffer[256];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // 0 means that the server has closed the connection, which is what ends an answer.
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

class ControlThreadTest : public ::testing::Test {
 protected:
  // The fixture does not create this directory; tests that need something in it before the start
  // make it themselves.
  fs::path directory() const { return dir_.path() / "tolva-sampler"; }
  fs::path socket() const { return directory() / "control"; }
  // start_at can return before the socket exists, so the name is waited for, at most 5 s.
  bool socket_appears() const {
    return testing::poll_until([&] { return fs::exists(socket()); }, 5s);
  }

  testing::TempDir dir_;
  testing::ConsoleCapture console_;
};

TEST_F(ControlThreadTest, RequestsReachTheSoundChannelWithTheirLinesAndAnswers) {
  auto [sender, receiver] = make_channel<SoundRequest>();
  auto control = ControlThread::start_at(directory(), config(), sender);
  ASSERT_TRUE(socket_appears());
  struct stat status {};
  ASSERT_EQ(::lstat(socket().c_str(), &status), 0);
  // Only the owner may read or write the socket, whatever the umask of the test run.
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  EXPECT_EQ(ask(socket(), "play Bass\n"), "ok\n");
  EXPECT_EQ(ask(socket(), "key d"), "ok\n");  // a last line without its line end counts
  EXPECT_EQ(ask(socket(), "stop\n"), "ok\n");
  // A line has title, key and a last field, parted by tabs. Bass has no key, so two tabs follow
  // its title.
  EXPECT_EQ(ask(socket(), "list\n"), "bank Drums\td\t\nbank Bass\t\t\nok\n");
  // A wrong title gets one of three hints: a close one is named, one that differs only in case is
  // said to do so, and otherwise `list` is suggested.
  EXPECT_EQ(ask(socket(), "play Bas\n"),
            "error no-bank no bank is titled \"Bas\"; the closest: \"Bass\"\n");
  EXPECT_EQ(ask(socket(), "play bass\n"),
            "error no-bank no bank is titled \"bass\"; titles are case-sensitive, and \"Bass\" "
            "exists\n");
  EXPECT_EQ(ask(socket(), "play Piano\n"),
            "error no-bank no bank is titled \"Piano\", and none is close (list prints the "
            "titles)\n");
  EXPECT_EQ(ask(socket(), "key \\e\n"), "error no-bank no bank has the key \"\\e\"\n");
  EXPECT_EQ(ask(socket(), "key  \n"), "error no-bank no bank has the key \" \"\n");
  EXPECT_EQ(ask(socket(), "\n"), "error refused the request is empty\n");
  EXPECT_EQ(ask(socket(), "play Bass\nplay Drums\n"), "ok\n");  // one request a connection
  // Stopped before the checks below, since the socket must be gone by the time stop returns.
  EXPECT_TRUE(std::move(control).stop());

  std::vector<SoundRequest::Kind> kinds;
  std::vector<std::size_t> banks;
  // The requests were sent before their answers came, so a timeout of zero is enough to drain the
  // channel.
  for (auto request = receiver.recv_timeout(0ms); request; request = receiver.recv_timeout(0ms)) {
    kinds.push_back(request->kind);
    banks.push_back(request->bank_index);
  }
  using Kind = SoundRequest::Kind;
  EXPECT_EQ(kinds, (std::vector{Kind::PlayBank, Kind::PlayBank, Kind::Cut, Kind::PlayBank}));
  // Play Bass gives 1, key d gives 0 for Drums, and stop, which names no bank, leaves 0. The last
  // 1 is the first line of the two-line request; its second line, play Drums, would have added a
  // 0.
  EXPECT_EQ(banks, (std::vector<std::size_t>{1, 0, 0, 1}));
  // `list` and the requests answered with an error leave no line here.
  EXPECT_EQ(console_.out(), (std::vector<std::string>{"Control: play Bass", "Control: key d",
                                                      "Control: stop", "Control: play Bass"}));
  EXPECT_TRUE(console_.err().empty());
  EXPECT_FALSE(fs::exists(socket())) << "stop left the socket behind";
}

// The raw bytes of the title must match for the bank to be found; escaping is done only for the
// console line, so that a title cannot steer the terminal.
TEST_F(ControlThreadTest, ATitleWithControlCharactersPrintsEscaped) {
  Config with_controls = config();
  with_controls.banks.push_back(bank("Drums\x1B]0;owned\x07\x1B[2J", std::nullopt));
  auto [sender, receiver] = make_channel<SoundRequest>();
  auto control = ControlThread::start_at(directory(), with_controls, sender);
  ASSERT_TRUE(socket_appears());
  EXPECT_EQ(ask(socket(), "play Drums\x1B]0;owned\x07\x1B[2J\n"), "ok\n");
  EXPECT_EQ(ask(socket(), "release Drums\x1B]0;owned\x07\x1B[2J\n"), "ok\n");
  EXPECT_TRUE(std::move(control).stop());
  EXPECT_EQ(console_.out(),
            (std::vector<std::string>{"Control: play Drums\\e]0;owned\\x07\\e[2J",
                                      "Control: release Drums\\e]0;owned\\x07\\e[2J"}));
}

TEST_F(ControlThreadTest, ReleaseLetsGoOfTheFirstBankSoTitledAndIsAnsweredAsPlayIs) {
  auto [sender, receiver] = make_channel<SoundRequest>();
  auto config_with_twins = config();
  // A second Bass at index 2. The requests for Bass must carry index 1, so the first bank with the
  // title wins.
  config_with_twins.banks.push_back(bank("Bass", U'b'));
  auto control = ControlThread::start_at(directory(), std::move(config_with_twins), sender);
  ASSERT_TRUE(socket_appears());

  EXPECT_EQ(ask(socket(), "play Bass\n"), "ok\n");
  EXPECT_EQ(ask(socket(), "release Bass\n"), "ok\n");
  EXPECT_EQ(ask(socket(), "release Drums"), "ok\n");
  EXPECT_EQ(ask(socket(), "release Bas\n"),
            "error no-bank no bank is titled \"Bas\"; the closest: \"Bass\"\n");
  EXPECT_EQ(ask(socket(), "release bass\n"),
            "error no-bank no bank is titled \"bass\"; titles are case-sensitive, and \"Bass\" "
            "exists\n");
  EXPECT_EQ(ask(socket(), "release\n"), "error refused release needs a bank title\n");
  EXPECT_TRUE(std::move(control).stop());

  std::vector<SoundRequest::Kind> kinds;
  std::vector<std::size_t> banks;
  for (auto request = receiver.recv_timeout(0ms); request; request = receiver.recv_timeout(0ms)) {
    kinds.push_back(request->kind);
    banks.push_back(request->bank_index);
  }
  using Kind = SoundRequest::Kind;
  EXPECT_EQ(kinds, (std::vector{Kind::PlayBank, Kind::Release, Kind::Release}));
  EXPECT_EQ(banks, (std::vector<std::size_t>{1, 1, 0}));
  EXPECT_EQ(console_.out(), (std::vector<std::string>{"Control: play Bass", "Control: release Bass",
                                                      "Control: release Drums"}));
  EXPECT_TRUE(console_.err().empty());
}

// The receiver is moved into a block that ends at once, which closes the channel before the
// listener starts. The client is then refused and not told "ok", and the request is still printed,
// with the failed send reported on standard error.
TEST_F(ControlThreadTest, AReleaseTheSoundWorkerCannotTakeIsRefusedAndReported) {
  auto [sender, receiver] = make_channel<SoundRequest>();
  { auto gone = std::move(receiver); }
  auto control = ControlThread::start_at(directory(), config(), sender);
  ASSERT_TRUE(socket_appears());
  EXPECT_EQ(ask(socket(), "release Bass\n"), "error refused the sampler cannot play any more\n");
  EXPECT_EQ(ask(socket(), "play Bass\n"), "error refused the sampler cannot play any more\n");
  EXPECT_TRUE(std::move(control).stop());
  EXPECT_EQ(console_.out(),
            (std::vector<std::string>{"Control: release Bass", "Control: play Bass"}));
  EXPECT_EQ(console_.err(),
            (std::vector<std::string>{
                "Error sending release to sound thread sending on a closed channel",
                "Error sending play_bank to sound thread sending on a closed channel"}));
}

TEST_F(ControlThreadTest, ASilentClientIsLetGoAndDoesNotHoldUpTheNext) {
  auto [sender, receiver] = make_channel<SoundRequest>();
  auto control = ControlThread::start_at(directory(), config(), sender);
  ASSERT_TRUE(socket_appears());
  // This client connects first and sends nothing, so a listener that served one connection to its
  // end before the next would keep the play below waiting.
  const int silent = connect_to(socket());
  ASSERT_GE(silent, 0);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(ask(socket(), "play Bass\n"), "ok\n");
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  pollfd p{.fd = silent, .events = POLLIN, .revents = 0};
  // The end of a stream also counts as readable, so this poll wakes when the listener hangs up;
  // the wait is a little longer than the time a client is given.
  ASSERT_EQ(::poll(&p, 1, static_cast<int>((kClientTime + 2s).count())), 1);
  char byte = 0;
  // 0 is the end of the stream: the silent client gets no answer, only the close.
  EXPECT_EQ(::recv(silent, &byte, 1, 0), 0) << "the silent client was not closed";
  ::close(silent);
  EXPECT_TRUE(std::move(control).stop());
}

// Closing a bound socket does not remove its name, so the block below leaves a file that refuses
// connections. The first listener must replace it, and the second must leave the first one's
// socket in place.
TEST_F(ControlThreadTest, AStaleSocketIsReplacedAndALiveOneIsLeftToItsOwner) {
  fs::create_directory(directory());
  ::chmod(directory().c_str(), 0700);
  {
    // A socket that nobody listens on any more, as a killed sampler leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  auto [sender, receiver] = make_channel<SoundRequest>();
  auto first = ControlThread::start_at(directory(), config(), sender);
  // The stale name exists from the start, so waiting for it to appear would prove nothing; only an
  // answer shows that the first listener has taken over.
  ASSERT_TRUE(testing::poll_until([&] { return ask(socket(), "list\n").ends_with("ok\n"); }, 5s));

  auto second = ControlThread::start_at(directory(), config(), sender);
  const std::string notice =
      "Control: outside plays go to the other Tolva Sampler window, which listens on " +
      socket().string();
  ASSERT_TRUE(testing::poll_until([&] { return !console_.err().empty(); }, 5s));
  // A listener that gave way still stops without an error, and must not take the other's socket
  // with it; the play below checks that.
  EXPECT_TRUE(std::move(second).stop());
  EXPECT_EQ(console_.err(), std::vector<std::string>{notice});
  EXPECT_EQ(ask(socket(), "play Bass\n"), "ok\n") << "the second listener took the socket";
  EXPECT_TRUE(std::move(first).stop());
  EXPECT_FALSE(fs::exists(socket()));
}

TEST_F(ControlThreadTest, StoppedBeforeItsGateOpensItNeverOpensTheSocket) {
  auto [sender, receiver] = make_channel<SoundRequest>();
  GateOpener gates;
  auto control = ControlThread::start_at(directory(), config(), sender, gates.gate());
  // Time for a listener that ignored the gate to show itself by its socket.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists(socket()));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(std::move(control).stop());
  // The stop may wait for the listener's wait at the gate to end, so the limit is that longest
  // wait and a second to spare.
  EXPECT_LT(std::chrono::steady_clock::now() - before, StartGate::kLongestWait + 1s);
  // Opened only after the stop: a late opening must not bring the socket into being.
  gates.open();
  EXPECT_FALSE(fs::exists(socket()));
  EXPECT_TRUE(console_.err().empty());
}

TEST_F(ControlThreadTest, AHandleDroppedWithoutStopLetsTheListenerRemoveItsSocket) {
  auto [sender, receiver] = make_channel<SoundRequest>();
  {
    auto control = ControlThread::start_at(directory(), config(), sender);
    ASSERT_TRUE(socket_appears());
  }
  // Dropping the handle gives no sign of when the listener has ended, so the removal is polled
  // for.
  EXPECT_TRUE(testing::poll_until([&] { return !fs::exists(socket()); }, 5s));
}

// The file must survive both the start, where a stale socket would be replaced, and the stop,
// where the listener removes its own socket. Its content is read back to show that it was not
// written anew.
TEST_F(ControlThreadTest, ANameThatIsNotASocketIsLeftAloneAndSaidSo) {
  fs::create_directory(directory());
  ::chmod(directory().c_str(), 0700);
  std::ofstream(socket()) << "notes";
  auto [sender, receiver] = make_channel<SoundRequest>();
  auto control = ControlThread::start_at(directory(), config(), sender);
  ASSERT_TRUE(testing::poll_until([&] { return !console_.err().empty(); }, 5s));
  EXPECT_TRUE(std::move(control).stop());
  EXPECT_EQ(console_.err(),
            std::vector<std::string>{"Control: outside plays are off: " + socket().string() +
                                     " is not a socket; remove it, or move it away"});
  std::ifstream kept(socket());
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "notes");
}

TEST_F(ControlThreadTest, ASamplerThatDoesNotAcceptIsNotWaitedFor) {
  // A sampler that is stopped (SIGSTOP) with its backlog full: it listens, and takes nobody.
  fs::create_directory(directory());
  ::chmod(directory().c_str(), 0700);
  const auto place = open_private_directory(directory(), false);
  ASSERT_TRUE(place);
  UniqueFd stopped(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(unix_socket::bind_at(stopped.get(), place->fd.get(), "control"));
  // With a backlog of 0 the kernel queues hardly any connection, so the loop below fills it
  // quickly.
  ASSERT_EQ(::listen(stopped.get(), 0), 0);
  std::vector<UniqueFd> waiting;
  for (;;) {
    // The deadline is the present moment, so a full backlog fails at once and ends the loop. The
    // connections made are kept in `waiting`, where they go on holding their places.
    auto fd = unix_socket::connect_at(place->fd.get(), "control", unix_socket::Clock::now());
    if (!fd) break;
    waiting.push_back(std::move(*fd));
  }
  auto [sender, receiver] = make_channel<SoundRequest>();
  auto control = ControlThread::start_at(directory(), config(), sender);
  const bool said = testing::poll_until([&] { return !console_.err().empty(); }, 5s);
  EXPECT_TRUE(said) << "the listener waits for a sampler that never accepts";
  if (!said) stopped.reset();  // frees a listener that waits, so that the test can end
  EXPECT_TRUE(std::move(control).stop());
  EXPECT_EQ(console_.err(),
            std::vector<std::string>{
                "Control: outside plays go to the other Tolva Sampler window, which listens on " +
                socket().string()});
}

// The gate holds the listeners until all six are made, then lets them go together. One must win
// silently and the other five must each print the notice that they gave way.
TEST_F(ControlThreadTest, ListenersStartingTogetherNeverBothTakeTheSocket) {
  // Several at once, so that the moment between one's bind and its listen is often met.
  constexpr std::size_t kAtOnce = 6;
  auto [sender, receiver] = make_channel<SoundRequest>();
  for (std::size_t round = 1; round <= 40; ++round) {
    GateOpener gates;
    std::vector<ControlThread> listeners;
    for (std::size_t i = 0; i < kAtOnce; ++i) {
      listeners.push_back(ControlThread::start_at(directory(), config(), sender, gates.gate()));
    }
    gates.open();
    // The capture lasts for the whole test, so the notices add up: 5 after the first round, 15
    // after the third. If two listeners took the socket, the count would stay short and the poll
    // would run out.
    const bool all_but_one_gave_way =
        testing::poll_until([&] { return console_.err().size() == round * (kAtOnce - 1); }, 5s);
    for (auto& listener : listeners) EXPECT_TRUE(std::move(listener).stop());
    ASSERT_TRUE(all_but_one_gave_way) << "two listeners took the socket in round " << round;
    // The next round must begin without a socket, or its listeners would not be competing for a
    // free name.
    ASSERT_FALSE(fs::exists(socket())) << "round " << round;
  }
}

TEST_F(ControlThreadTest, OnlyTheSocketInItsOwnDirectoryIsRemoved) {
  auto [sender, receiver] = make_channel<SoundRequest>();
  auto control = ControlThread::start_at(directory(), config(), sender);
  ASSERT_TRUE(socket_appears());
  // The directory is moved away, and another put in its place holds a second name of the
  // very socket file: the listener removes the name in the directory it opened, not this one.
  const auto moved = dir_.path() / "moved";
  // An open directory descriptor follows the directory through a rename, so the listener still
  // reaches its own socket under the new path.
  fs::rename(directory(), moved);
  fs::create_directory(directory());
  // Both names lead to the same inode, so comparing the file alone could not tell them apart; only
  // the directory does.
  fs::create_hard_link(moved / "control", socket());
  EXPECT_TRUE(std::move(control).stop());
  EXPECT_FALSE(fs::exists(moved / "control"));
  EXPECT_TRUE(fs::exists(socket())) << "a name outside its directory was removed";
}

TEST_F(ControlThreadTest, ACrowdOfSilentClientsDoesNotHoldUpAWholeRequest) {
  auto [sender, receiver] = make_channel<SoundRequest>();
  auto control = ControlThread::start_at(directory(), config(), sender);
  ASSERT_TRUE(socket_appears());
  const auto place = open_private_directory(directory(), false);
  ASSERT_TRUE(place);
  std::vector<UniqueFd> crowd;
  // 40 more than the listener's limit, so that the slots are full and further clients are already
  // pressing when the real request comes. The descriptors stay open until the test ends, as
  // closing them would free slots.
  for (std::size_t i = 0; i < kMaxClients + 40; ++i) {
    auto fd = unix_socket::connect_at(place->fd.get(), "control", unix_socket::Clock::now() + 1s);
    ASSERT_TRUE(fd);
    crowd.push_back(std::move(*fd));
  }
  // Every slot is taken by a client that says nothing; the play must not wait for them all to
  // run out of their time.
  EXPECT_EQ(ask(socket(), "play Bass\n", kClientTime / 2), "ok\n");
  EXPECT_TRUE(std::move(control).stop());
}

// A `reload` is answered once the reload it asked for has ended: "ok" when its set plays,
// refused with the line that says why when nothing was reloaded, and refused when none ends in
// time (the request here reads no file: the test says how each ends).
TEST_F(ControlThreadTest, AReloadIsAnsweredByHowItEnded) {
  struct Case {
    // Empty stands for a reload that never ends: nothing is sent and the bell stays silent.
    std::optional<ReloadOutcome> outcome;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {ReloadOutcome{.reloaded = true, .line = "Reloaded /set/config.yaml: 2 banks"}, "ok\n"},
      {ReloadOutcome{.reloaded = false, .line = "Reload: Unexpected error: Failed to parse"},
       "error refused nothing was reloaded: Reload: Unexpected error: Failed to parse\n"},
      {std::nullopt,
       "error refused no reload has ended within 4 s; the sampler's window says how it ends\n"},
  };
  for (const auto& each : cases) {
    auto [sender, receiver] = make_channel<SoundRequest>();
    auto [outcomes, outcomes_in] = make_channel<ReloadOutcome>();
    auto ringer = std::make_shared<UniqueFd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // A duplicate shares the event counter with the first descriptor, so ringing one wakes whoever
    // polls the other, and each UniqueFd closes its own.
    UniqueFd waiter(::fcntl(ringer->get(), F_DUPFD_CLOEXEC, 0));
    ControlReload reload{.request =
                             [outcomes, ringer, outcome = each.outcome] {
                               // The outcome goes into the channel before the bell rings, so that
                               // a listener woken by the bell finds it there.
                               if (outcome && outcomes.send(*outcome)) (void)ring(*ringer);
                             },
                         .banks = std::nullopt,
                         .bell = std::move(waiter),
                         .outcomes = std::move(outcomes_in)};
    auto control = ControlThread::start_at(directory(), config(), sender, {}, std::move(reload));
    ASSERT_TRUE(socket_appears());
    // Longer than the 4 s after which the listener gives up, so that its refusal arrives before
    // this client stops waiting.
    EXPECT_EQ(ask(socket(), "reload\n", 6s), each.answer);
    EXPECT_TRUE(std::move(control).stop().has_value());
  }
}

// Compares both texts of both variants. The empty join_error passed here still prints as Any, and
// only the message string tells what went wrong.
TEST_F(ControlThreadTest, StopErrorsHaveTheWorkersShape) {
  const ControlThreadError send(ControlThreadError::Send{});
  EXPECT_EQ(send.display(), "ControlThread: Failed to send message to thread");
  EXPECT_EQ(send.debug(), "Send");
  const ControlThreadError panicked(ControlThreadError::JoinPanic{"panic from thread", {}});
  EXPECT_EQ(panicked.display(), "ControlThread: The thread panicked: panic from thread");
  EXPECT_EQ(panicked.debug(),
            R"(JoinPanic { join_error_str: "panic from thread", join_error: Any })");
}

}  // namespace
}  // namespace tolva
