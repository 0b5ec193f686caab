// Plays from outside: the real sampler under a real X server and sound server, and the real
// tolva-sampler-ctl talking to it through the user's socket, as a desktop shortcut would.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config_text.hpp"
#include "sample_files.hpp"
#include "sampler_session.hpp"
#include "tone_listener.hpp"

namespace tolva::testing {
namespace {

using namespace std::chrono_literals;

// Short is titled twice: the first bank of a title is the one that plays.
std::string banks_with_a_title_twice() {
  // The two banks titled Short sit at indexes 1 and 3 and play different files, so a wrong choice
  // between them can be heard: short.wav sounds as the high tone, long.flac as the low one. Stop
  // has a key and no files, which makes it a bank that can be asked for but plays nothing.
  return config_text(
      {{.title = "Long", .key = "a", .files = {"long.flac"}},
       {.title = "Short", .key = "b", .files = {"short.wav"}, .more = {"gamepad: {button: South}"}},
       {.title = "Stop", .key = "\x1b"},
       {.title = "Short",
        .key = "c",
        .files = {"long.flac"},
        .more = {"gamepad: {button: East, device: 1}"}}});
}

// What the sampler says of it at start, on standard error.
const std::string title_twice =
    "Warning: banks[3].title \"Short\" is also the title of banks[1]: tolva-sampler-ctl play "
    "takes the first bank\n";

// A connection to the socket made by hand, for clients that misbehave.
class RawClient {
 public:
  // Never fails by itself: whether the connection came about is kept in connected_, so a forked
  // child can turn it into an exit code instead of a test assertion.
  explicit RawClient(const std::filesystem::path& socket) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed first, and the copy below leaves out the last byte, so sun_path ends in a null
    // whatever the length of the path.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  // Closing happens only here, so a client held in a vector keeps its connection open until the
  // test body ends.
  ~RawClient() { ::close(fd_); }
  // A copy would close the same descriptor a second time. This is why the tests keep their clients
  // in vectors of unique_ptr.
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  [[nodiscard]] bool connected() const { return connected_; }
  // The sampler may already have refused and closed the connection. MSG_NOSIGNAL turns the SIGPIPE
  // that would end the test program into an error, and that error is dropped because answer()
  // shows the outcome.
  void send(const std::string& bytes) const {
    (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // Everything until the sampler closes the connection (or `timeout` passes).
  [[nodiscard]] std::string answer(std::chrono::milliseconds timeout = 5s) const {
    std::string text;
    // One deadline for the whole answer: bytes that trickle in do not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // The mark tells a timeout from a close. A connection closed without a word gives "", while
      // one still open after the timeout gives "<no end>", so comparing with "" proves that the
      // sampler closed it.
      if (left.count() <= 0) return text + "<no end>";
      pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
      // A timeout or an interrupting signal goes round again, where the time left is worked out
      // anew and ends the loop if none remains.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // Zero is an orderly close and a negative result an error such as a reset. Both end the
      // answer, and what came before is kept.
      if (n <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Fixture for all tests here. SetUp prepares the sound server, the sample files and the config but
// starts no sampler, because some tests first need a missing, badly owned or too open socket
// directory. The usual path is then start(), requests through ctl() or RawClient, close(), and a
// comparison of the sampler's whole output with the expected text.
class ControlEndToEnd : public ::testing::Test, protected SamplerSession {
 protected:
  // A failed ASSERT here keeps the test body from running. The tones are written before the config
  // that names them, and both before any sampler can read them.
  void SetUp() override {
    auto started = start_server();
    ASSERT_TRUE(started) << started.error();
    const auto tones = write_long_and_short_tones();
    ASSERT_TRUE(tones) << tones.error();
    write_config(banks_with_a_title_twice());
  }

  std::filesystem::path socket_dir() const { return control_socket().parent_path(); }
  std::filesystem::path socket() const { return control_socket(); }

  // Starts the sampler and waits for its window and its socket.
  std::unique_ptr<Process> start() {
    // The qualified name is needed: this start() hides the one of the session. The check below is
    // an EXPECT because ASSERT cannot be used in a function that returns a value, so each caller
    // follows up with ASSERT_TRUE(window).
    auto process = SamplerSession::start(options());
    EXPECT_TRUE(control_socket_appears()) << "no socket; stderr: " << process->err();
    return process;
  }

  Finished ctl(std::vector<std::string> args) const {
    // The program goes in front of the arguments, so an empty list runs it with no request at all.
    // It gets the same options() as the sampler, so both look for the socket under the same
    // environment.
    args.insert(args.begin(), TOLVA_CTL);
    return run_to_end(std::move(args), options(), 20s);
  }

  std::string played(const char* bank, const char* file) const {
    // For example, played("Short", "short.wav") is "Playing from bank Short, the sample ", the
    // full path of short.wav in the test's directory, and a line end.
    return std::string("Playing from bank ") + bank + ", the sample " +
           (dir.path() / file).string() + "\n";
  }
};

TEST_F(ControlEndToEnd, PlayAndKeyAreHeardAtTheSoundServerWithTheirStatusLines) {
  // Recording begins before the sampler starts, so the beginning of the first play cannot be
  // missed.
  auto capture = server->capture(kCaptureRate, kCaptureChannels);
  auto sampler = start();
  ASSERT_TRUE(window);
  const auto play = ctl({"play", "Short"});
  EXPECT_EQ(play.status, 0) << play.err;
  // A request that succeeds prints nothing on either stream.
  EXPECT_EQ(play.out + play.err, "");
  const std::string first = "Control: play Short\n" + played("Short", "short.wav");
  ASSERT_TRUE(sampler->wait_for_out(first)) << sampler->out() << sampler->err();
  // Waits for one more second of recording, counted from now. The tone lasts 0.3 s, so it is over
  // before the next play begins and the two cannot overlap.
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + kCaptureRate));
  const auto key = ctl({"key", "b"});
  EXPECT_EQ(key.status, 0) << key.err;
  const std::string second = "Control: key b\n" + played("Short", "short.wav");
  // Both texts are joined, so the second play has to follow the first with nothing in between.
  ASSERT_TRUE(sampler->wait_for_out(first + second)) << sampler->out();
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + kCaptureRate));
  // A control key as an escape; its bank is empty and plays nothing.
  EXPECT_EQ(ctl({"key", "\\e"}).status, 0);
  ASSERT_TRUE(sampler->wait_for_out("Control: key \\e\n"));
  EXPECT_EQ(close(*sampler), 0);

  // One play of 0.3 s fills about 15 windows of 20 ms, so the limit of 16 below is meant to be out
  // of reach unless both plays were heard.
  const auto heard = listen(capture->finish());
  // Two plays of 0.3 s each: about 30 windows of 20 ms in all.
  EXPECT_GE(std::count(heard.begin(), heard.end(), Heard::High), 16) << describe(heard);
  // The low tone is that of long.flac, which the other bank titled Short would have played.
  EXPECT_EQ(std::find(heard.begin(), heard.end(), Heard::Low), heard.end())
      << "the second bank titled Short played: " << describe(heard);
  // Compared as a whole, so any additional line fails the test. The last request leaves its
  // Control line and no Playing line, as its bank has no files.
  EXPECT_EQ(sampler->out(), "Using config file: " + config.string() +
                                "\nRelative path for sample files is " + dir.path().string() +
                                "\n" + first + second + "Control: key \\e\n");
  EXPECT_EQ(sampler->err(), title_twice);
}

TEST_F(ControlEndToEnd, StopCutsALongSound) {
  auto capture = server->capture(kCaptureRate, kCaptureChannels);
  auto sampler = start();
  ASSERT_TRUE(window);
  ASSERT_EQ(ctl({"play", "Long"}).status, 0);
  ASSERT_TRUE(sampler->wait_for_out("Playing from bank Long"));
  // Lets half a second of the tone be recorded before the stop, about 25 windows of 20 ms.
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + kCaptureRate / 2));
  const auto stop = ctl({"stop"});
  EXPECT_EQ(stop.status, 0) << stop.err;
  ASSERT_TRUE(sampler->wait_for_out("Control: stop\n"));
  // Long enough for the rest of the four-second tone, had it not been cut off.
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + 4 * kCaptureRate));
  EXPECT_EQ(close(*sampler), 0);
  const auto heard = listen(capture->finish());
  // Uncut, four seconds would give about 200 sounding windows. A stop after half a second gives
  // little more than 25, so the limit of 100 leaves well over a second for a slow machine to start
  // the client and deliver the request.
  const auto sounding =
      std::count_if(heard.begin(), heard.end(), [](Heard h) { return h != Heard::Silence; });
  // Without this check, a play that was never heard would pass the limit below.
  EXPECT_NE(std::find(heard.begin(), heard.end(), Heard::Low), heard.end()) << describe(heard);
  EXPECT_LT(sounding, 100) << "stop did not cut the tone: " << describe(heard);
  EXPECT_EQ(heard.back(), Heard::Silence);
  EXPECT_EQ(sampler->err(), title_twice);
}

TEST_F(ControlEndToEnd, ListPrintsTheBanksOfTheFileOneALine) {
  auto sampler = start();
  ASSERT_TRUE(window);
  const auto list = ctl({"list"});
  EXPECT_EQ(list.status, 0) << list.err;
  // The fields are title, key and gamepad button, parted by tabs, in the order of the config. A
  // bank without a button keeps its last tab, the escape character is written as \e, and a button
  // bound to a device gets its number, as in East@1. Both banks titled Short are listed.
  EXPECT_EQ(list.out, "Long\ta\t\nShort\tb\tSouth\nStop\t\\e\t\nShort\tc\tEast@1\n");
  EXPECT_EQ(list.err, "");
  EXPECT_EQ(close(*sampler), 0);
  // Listing plays nothing and says nothing.
  EXPECT_EQ(lines_of(sampler->out()).size(), 2u) << sampler->out();
}

TEST_F(ControlEndToEnd, UnknownBanksAndBadRequestsEndWithTheirOwnStatus) {
  auto sampler = start();
  ASSERT_TRUE(window);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // Status 4 means that the sampler has no such bank or key, and 2 that the request itself is
  // malformed. "short" differs from a title only in case and gets its own hint, while "shrt" is
  // answered with the closest title and "Drums" with none.
  const std::vector<Case> cases = {
      {{"play", "shrt"},
       4,
       "tolva-sampler-ctl: no bank is titled \"shrt\"; the closest: \"Short\"\n"},
      {{"play", "short"},
       4,
       "tolva-sampler-ctl: no bank is titled \"short\"; titles are case-sensitive, and \"Short\" "
       "exists\n"},
      {{"play", "Drums"},
       4,
       "tolva-sampler-ctl: no bank is titled \"Drums\", and none is close (list prints the "
       "titles)\n"},
      {{"release", "shrt"},
       4,
       "tolva-sampler-ctl: no bank is titled \"shrt\"; the closest: \"Short\"\n"},
      {{"release"},
       2,
       "tolva-sampler-ctl: release needs a bank title; see tolva-sampler-ctl --help\n"},
      {{"key", "z"}, 4, "tolva-sampler-ctl: no bank has the key \"z\"\n"},
      {{"key", " "}, 4, "tolva-sampler-ctl: no bank has the key \" \"\n"},
      {{"dance"},
       2,
       "tolva-sampler-ctl: unknown request \"dance\" (known: play, release, key, stop, list, "
       "reload); see "
       "tolva-sampler-ctl --help\n"},
      {{"key", "ab"},
       2,
       "tolva-sampler-ctl: the key \"ab\" is more than one character; see tolva-sampler-ctl "
       "--help\n"},
      {{"play"}, 2, "tolva-sampler-ctl: play needs a bank title; see tolva-sampler-ctl --help\n"},
      {{},
       2,
       "tolva-sampler-ctl: a request is missing (play, release, key, stop, list or reload); see "
       "tolva-sampler-ctl --help\n"},
  };
  // One sampler serves all cases in turn, so a bad request must also leave it able to answer the
  // next.
  for (const auto& c : cases) {
    const auto result = ctl(c.args);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(close(*sampler), 0);
  // Still only the two lines from the start: a refused request is not reported as a Control line
  // and plays nothing.
  EXPECT_EQ(lines_of(sampler->out()).size(), 2u) << sampler->out();
  EXPECT_EQ(sampler->err(), title_twice);
}

TEST_F(ControlEndToEnd, MisbehavingClientsLeaveAKeyPressHeardAndGetTheirAnswers) {
  auto capture = server->capture(kCaptureRate, kCaptureChannels);
  auto sampler = start();
  ASSERT_TRUE(window);
  std::vector<std::unique_ptr<RawClient>> silent;
  // These connect, send nothing and stay open through the key press below.
  for (int i = 0; i < 100; ++i) silent.push_back(std::make_unique<RawClient>(socket()));
  RawClient too_long(socket());
  // There is no line end in these 5000 bytes, so the refusal has to come from the length alone,
  // past the limit of 1024.
  too_long.send(std::string(5000, 'x'));
  RawClient not_utf8(socket());
  // The bytes ff and fe occur nowhere in valid UTF-8. The line is otherwise complete, so only its
  // encoding can be at fault.
  not_utf8.send("play \xff\xfe\n");
  RawClient unknown(socket());
  unknown.send("dance\n");
  std::vector<std::unique_ptr<RawClient>> never_read;
  for (int i = 0; i < 20; ++i) {
    never_read.push_back(std::make_unique<RawClient>(socket()));
    // These ask for an answer and never read it, which must not hold up the sampler either.
    never_read.back()->send("list\n");
  }

  // Pressed while all the connections above are still open. The play has to be reported within
  // five seconds.
  x.type(*window, "b");
  ASSERT_TRUE(sampler->wait_for_out("Keyboard: b\n" + played("Short", "short.wav"), 5s))
      << sampler->out() << sampler->err();
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + kCaptureRate));
  // The answers are read only now, after the key press was heard. What the sampler sent earlier
  // has been waiting in the socket's buffer.
  EXPECT_EQ(too_long.answer(), "error refused the request is longer than 1024 bytes\n");
  EXPECT_EQ(not_utf8.answer(), "error refused the request is not UTF-8\n");
  EXPECT_EQ(
      unknown.answer(),
      "error refused unknown request \"dance\" (known: play, release, key, stop, list, reload)\n");
  // The silent ones are let go after a while, and the next request is served.
  EXPECT_EQ(silent.front()->answer(), "");
  const auto play = ctl({"play", "Short"});
  EXPECT_EQ(play.status, 0) << play.err;
  EXPECT_EQ(close(*sampler), 0);
  const auto heard = listen(capture->finish());
  // Only the key press is counted on here, with about 15 windows for its 0.3 s. The play asked for
  // by the client may be cut short, as the sampler is closed right after it.
  EXPECT_GE(std::count(heard.begin(), heard.end(), Heard::High), 8) << describe(heard);
  EXPECT_EQ(sampler->err(), title_twice);
}

TEST_F(ControlEndToEnd, AClientOfAnotherUserIsClosedUnread) {
  auto sampler = start();
  ASSERT_TRUE(window);
  // The child connects with effective user nobody (which the sampler sees in its peer
  // credentials) while its file-system user stays root, so the private directory lets it reach
  // the socket: only the credential check stands between it and a play.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed first, because after giving up the effective user 0 the process may no
    // longer change it. Failure of either call ends the child with 10.
    if (setegid(65534) != 0 || seteuid(65534) != 0) _exit(10);
    // On Linux, seteuid and setegid move the file-system ids along, so these have to be put back
    // afterwards.
    setfsuid(0);
    setfsgid(0);
    RawClient client(socket());
    // The child leaves through _exit everywhere, so it never runs the fixture's teardown or the
    // destructors of objects that belong to the parent, such as the sampler process.
    if (!client.connected()) _exit(11);
    client.send("play Short\n");
    // Only a close without a single byte counts as success. An error text, or the "<no end>" of a
    // timeout, makes it 12.
    _exit(client.answer().empty() ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no nobody, 11: not connected, 12: answered";
  EXPECT_EQ(close(*sampler), 0);
  // The request left no trace in the output, so it was neither reported nor played.
  EXPECT_EQ(sampler->out().find("Control:"), std::string::npos) << sampler->out();
  EXPECT_EQ(sampler->err(), title_twice);
}

TEST_F(ControlEndToEnd, NoSamplerAndAStaleSocketSayWhyAndTheNextSamplerReplacesIt) {
  // No sampler has run yet in this test, so not even the directory exists, and the message names
  // the directory rather than the socket.
  const auto none = ctl({"play", "Short"});
  EXPECT_EQ(none.status, 3);
  EXPECT_EQ(none.err, "tolva-sampler-ctl: no Tolva Sampler is running for this user (there is no " +
                          socket_dir().string() + ")\n");

  auto killed = start();
  ASSERT_TRUE(window);
  // SIGKILL cannot be caught, so the sampler gets no chance to remove its socket, and the file
  // stays behind for the next steps.
  killed->signal(SIGKILL);
  killed->wait(10s);
  ASSERT_TRUE(std::filesystem::exists(socket()));
  const auto stale = ctl({"stop"});
  EXPECT_EQ(stale.status, 3);
  EXPECT_EQ(stale.err, "tolva-sampler-ctl: no Tolva Sampler is running for this user (" +
                           socket().string() + " is left from one that has ended)\n");

  auto sampler = start();
  ASSERT_TRUE(window);
  // The stale file was already there, so a socket that exists does not yet prove that the new
  // sampler listens. A list request that succeeds does, and it adds nothing to the sampler's
  // output.
  EXPECT_TRUE(poll_until([&] { return ctl({"list"}).status == 0; }, 10s)) << sampler->err();
  EXPECT_EQ(close(*sampler), 0);
  EXPECT_EQ(sampler->err(), title_twice);
  // Unlike the kill above, a normal close removes the socket, so the next request again finds no
  // sampler.
  EXPECT_FALSE(std::filesystem::exists(socket())) << "the socket outlived the sampler";
  EXPECT_EQ(ctl({"stop"}).status, 3);
}

TEST_F(ControlEndToEnd, ASecondSamplerLeavesTheSocketToTheFirstAndSaysSoOnce) {
  auto first = start();
  ASSERT_TRUE(window);
  const auto first_window = *window;
  // Created directly rather than through start(), because this sampler is not expected to open a
  // socket of its own.
  Process second({TOLVA_EXECUTABLE, config.string()}, options());
  const std::string notice =
      "Control: outside plays go to the other Tolva Sampler window, which listens on " +
      socket().string() + "\n";
  ASSERT_TRUE(second.wait_for_err(notice)) << second.err();
  // On a busy machine the listener's gate may open before the window is up; Ctrl+C closes the
  // program normally only once its window is.
  ProcessOptions on_display;
  on_display.set_env = x.env();
  const auto windows = [&] {
    // xdotool prints one window id a line, so the number of lines is the number of visible
    // windows. The anchors leave out windows whose title merely contains the name.
    return lines_of(run_to_end({"xdotool", "search", "--onlyvisible", "--name", "^Tolva Sampler$"},
                               on_display)
                        .out)
        .size();
  };
  ASSERT_TRUE(poll_until([&] { return windows() == 2; })) << "the second window did not open";
  second.signal(SIGINT);
  EXPECT_EQ(second.wait(30s), 0);
  // Equality, not a search: it shows that the notice came exactly once.
  EXPECT_EQ(second.err(), title_twice + notice);
  ASSERT_TRUE(std::filesystem::exists(socket())) << "the second sampler took the socket away";
  // The socket file alone could be a dead one. The request and the Control line of the first
  // sampler show that it still listens there.
  EXPECT_EQ(ctl({"play", "Short"}).status, 0);
  EXPECT_TRUE(first->wait_for_out("Control: play Short\n"));
  window = first_window;
  EXPECT_EQ(close(*first), 0);
  EXPECT_EQ(first->err(), title_twice);
}

TEST_F(ControlEndToEnd, ASocketDirectoryOpenToOthersTurnsOutsidePlaysOffButNotTheKeys) {
  std::filesystem::create_directory(socket_dir());
  // Set explicitly, since the mode that create_directory gives depends on the umask.
  ASSERT_EQ(chmod(socket_dir().c_str(), 0755), 0);
  // start() would report a failure here, as it expects a socket and this sampler must not open
  // one.
  Process sampler({TOLVA_EXECUTABLE, config.string()}, options());
  window = x.find_window("Tolva Sampler");
  ASSERT_TRUE(window);
  const std::string off = "Control: outside plays are off: the directory " + socket_dir().string() +
                          " is open to other users (mode 0755; it must be 0700)\n";
  ASSERT_TRUE(sampler.wait_for_err(off)) << sampler.err();
  // The client checks the directory on its own and refuses with status 3, giving the same reason
  // as the sampler.
  const auto refused = ctl({"stop"});
  EXPECT_EQ(refused.status, 3);
  EXPECT_EQ(refused.err, "tolva-sampler-ctl: will not talk to a sampler through " +
                             socket_dir().string() + ": the directory " + socket_dir().string() +
                             " is open to other users (mode 0755; it must be 0700)\n");
  // Keys reach the sampler through the X server, so they work without the socket.
  x.type(*window, "b");
  EXPECT_TRUE(sampler.wait_for_out(played("Short", "short.wav")));
  EXPECT_EQ(close(sampler), 0);
  EXPECT_EQ(sampler.err(), title_twice + off);
}

TEST_F(ControlEndToEnd, ARuntimeDirectoryOfAnotherUserTurnsOutsidePlaysOff) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory away needs root";
  // As after `su` without `-`: XDG_RUNTIME_DIR still names the other user's directory, whose
  // owner could rename names in it while the sampler works there.
  const auto theirs = dir.path() / "theirs";
  std::filesystem::create_directory(theirs);
  // The mode is the required 0700, which leaves the owner as the only thing to object to.
  ASSERT_EQ(::chmod(theirs.c_str(), 0700), 0);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  auto env = options();
  // Changed in a copy that both programs are given. ctl() would use the unchanged options(), so
  // the client is run directly further down.
  env.set_env["XDG_RUNTIME_DIR"] = theirs.string();
  Process sampler({TOLVA_EXECUTABLE, config.string()}, env);
  window = x.find_window("Tolva Sampler");
  ASSERT_TRUE(window);
  const std::string unsafe = "the directory " + theirs.string() +
                             " belongs to user 65534, so it may not hold the socket's directory "
                             "of user 0; set XDG_RUNTIME_DIR (or TMPDIR) to a directory of this "
                             "user's own";
  const std::string off = "Control: outside plays are off: " + unsafe + "\n";
  ASSERT_TRUE(sampler.wait_for_err(off)) << sampler.err();
  // The refusal comes before anything is created in the other user's directory.
  EXPECT_FALSE(std::filesystem::exists(theirs / "tolva-sampler"));
  const auto refused = run_to_end({TOLVA_CTL, "stop"}, env, 20s);
  EXPECT_EQ(refused.status, 3);
  EXPECT_EQ(refused.err, "tolva-sampler-ctl: will not talk to a sampler through " +
                             (theirs / "tolva-sampler").string() + ": " + unsafe + "\n");
  x.type(*window, "b");
  EXPECT_TRUE(sampler.wait_for_out(played("Short", "short.wav")));
  EXPECT_EQ(close(sampler), 0);
  EXPECT_EQ(sampler.err(), title_twice + off);
}

TEST_F(ControlEndToEnd, AFallbackDirectoryAnotherUserMadeFirstNamesItsOwnerAndTheWayOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a directory as another user needs root";
  // Without XDG_RUNTIME_DIR the directory is in the temporary one, where anybody may make it
  // first: here nobody does, closed to everybody else.
  const auto tmp = dir.path() / "tmp";
  std::filesystem::create_directory(tmp);
  // World-writable with the sticky bit, as a shared temporary directory usually is.
  ASSERT_EQ(::chmod(tmp.c_str(), 01777), 0);
  // The name carries the user's id, so for root it is tolva-sampler-0.
  const auto squatted = tmp / ("tolva-sampler-" + std::to_string(::geteuid()));
  std::filesystem::create_directory(squatted);
  ASSERT_EQ(::chmod(squatted.c_str(), 0700), 0);
  ASSERT_EQ(::chown(squatted.c_str(), 65534, 65534), 0);
  auto env = options();
  env.set_env["XDG_RUNTIME_DIR"] = "";
  env.set_env["TMPDIR"] = tmp.string();
  Process sampler({TOLVA_EXECUTABLE, config.string()}, env);
  window = x.find_window("Tolva Sampler");
  ASSERT_TRUE(window);
  // Here the socket's directory itself has the wrong owner. In the test before, it was the
  // directory meant to hold it, hence the different wording.
  const std::string unsafe = "the directory " + squatted.string() +
                             " belongs to user 65534, not to user 0; set XDG_RUNTIME_DIR (or "
                             "TMPDIR) to a directory of this user's own";
  const std::string off = "Control: outside plays are off: " + unsafe + "\n";
  ASSERT_TRUE(sampler.wait_for_err(off)) << sampler.err();
  const auto refused = run_to_end({TOLVA_CTL, "stop"}, env, 20s);
  EXPECT_EQ(refused.status, 3);
  EXPECT_EQ(refused.err, "tolva-sampler-ctl: will not talk to a sampler through " +
                             squatted.string() + ": " + unsafe + "\n");
  EXPECT_EQ(close(sampler), 0);
  EXPECT_EQ(sampler.err(), title_twice + off);
}

}  // namespace
}  // namespace tolva::testing
