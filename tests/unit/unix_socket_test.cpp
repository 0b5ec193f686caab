/*
 * Exercises the stream socket helpers against a listener in a temporary directory: connecting by
 * descriptor or by path, peer credentials, and the errno given on failure. The fixture binds and
 * listens before each of its tests. Client and listener are the same process, so the expected peer
 * ids are its own.
 */
#include "base/unix_socket.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "temp_dir.hpp"

namespace tolva {
namespace {

using namespace std::chrono_literals;

// A directory held open, with a socket listening under `name` in it.
class UnixSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(directory_) << "open: " << errno;
    auto made = unix_socket::stream_socket(unix_socket::Blocking::No);
    ASSERT_TRUE(made) << "socket: " << made.error();
    listening_ = std::move(*made);
    ASSERT_TRUE(unix_socket::bind_at(listening_.get(), directory_.get(), kName));
    // Nothing calls accept: a connect completes once the kernel has queued it in this backlog.
    ASSERT_EQ(::listen(listening_.get(), 4), 0);
  }

  static constexpr const char* kName = "control";
  testing::TempDir dir_;
  // Has to be declared after dir_, whose path it opens; destruction in reverse order closes it
  // first.
  UniqueFd directory_{::open(dir_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  UniqueFd listening_;
};

TEST_F(UnixSocketTest, ANameInsideTheDirectoryIsReachedThroughItsDescriptor) {
  // The 7 is only formatted into the path, so it need not be an open descriptor.
  EXPECT_EQ(unix_socket::name_at(7, "control"), "/proc/self/fd/7/control");
  const auto fd = unix_socket::connect_at(directory_.get(), kName, unix_socket::Clock::now() + 1s);
  ASSERT_TRUE(fd) << fd.error();
  EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, O_NONBLOCK);
  EXPECT_EQ(unix_socket::peer_uid(fd->get()), ::geteuid());
}

TEST_F(UnixSocketTest, ASocketIsReachedByItsPathAndTellsWhoListens) {
  const auto fd = unix_socket::connect_to((dir_.path() / kName).native());
  ASSERT_TRUE(fd) << fd.error();
  EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0);
  const auto peer = unix_socket::peer_credentials(fd->get());
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->pid, ::getpid());
  EXPECT_EQ(peer->uid, ::geteuid());
  EXPECT_EQ(peer->gid, ::getegid());
}

TEST_F(UnixSocketTest, ConnectingFailsWithTheReasonsErrno) {
  EXPECT_EQ(unix_socket::connect_to((dir_.path() / "absent").native()).error(), ENOENT);
  EXPECT_EQ(unix_socket::connect_to("/" + std::string(200, 'a')).error(), ENAMETOOLONG);
  EXPECT_EQ(
      unix_socket::connect_at(directory_.get(), "absent", unix_socket::Clock::now() + 1s).error(),
      ENOENT);
  // 200 bytes would pass as a file name; it is the socket address, with its 108 bytes for a path
  // on Linux, that cannot hold them.
  EXPECT_EQ(unix_socket::connect_at(directory_.get(), std::string(200, 'a'),
                                    unix_socket::Clock::now() + 1s)
                .error(),
            ENAMETOOLONG);
}

TEST(UnixSocket, PollWaitsNoLongerThanTheDeadline) {
  // A deadline in the past must give 0, since poll takes a negative timeout as waiting forever.
  EXPECT_EQ(unix_socket::poll_milliseconds(unix_socket::Clock::now() - 1s), 0);
  EXPECT_LE(unix_socket::poll_milliseconds(unix_socket::Clock::now() + 2s), 2000);
  EXPECT_GT(unix_socket::poll_milliseconds(unix_socket::Clock::now() + 2s), 1000);
}

}  // namespace
}  // namespace tolva
