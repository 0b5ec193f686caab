// The read lease tells a file that a descriptor somewhere holds open for writing from one that
// nobody writes, and holds a writer off while it is held, without the signal of its break
// ending the process.

#include "base/read_lease.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "base/file_reader.hpp"
#include "temp_dir.hpp"

namespace tolva {
namespace {

using testing::TempDir;

class ReadLeaseTest : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(path) << "banks: []\n"; }

  File opened() const {
    auto file = open_read_only(path);
    if (!file) throw std::runtime_error(file.error().display());
    return std::move(*file);
  }

  TempDir dir;
  std::filesystem::path path = dir.path() / "config.yaml";
};

TEST_F(ReadLeaseTest, AFileNobodyWritesIsLeased) {
  const File file = opened();
  EXPECT_EQ(ReadLease::take(file).state(), ReadLease::State::Held);
}

TEST_F(ReadLeaseTest, AFileStillOpenForWritingIsToldAsSuch) {
  std::ofstream writing(path, std::ios::app);
  const File file = opened();
  EXPECT_EQ(ReadLease::take(file).state(), ReadLease::State::OpenForWriting);
  writing.close();
  EXPECT_EQ(ReadLease::take(file).state(), ReadLease::State::Held);
}

// A writer that must not wait is turned away while the lease is held; its knock rings a signal
// the process ignores, and once the lease is gone it opens the file.
TEST_F(ReadLeaseTest, AWriterWaitsForTheLeaseAndItsKnockDoesNotEndTheProcess) {
  const File file = opened();
  {
    const ReadLease lease = ReadLease::take(file);
    ASSERT_EQ(lease.state(), ReadLease::State::Held);
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const int error = errno;
    EXPECT_EQ(writer, -1);
    EXPECT_EQ(error, EWOULDBLOCK);
    if (writer >= 0) ::close(writer);
  }
  const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(writer, 0) << errno;
  if (writer >= 0) ::close(writer);
}

}  // namespace
}  // namespace tolva
