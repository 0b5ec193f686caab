/*
 * Checks opening a file and reading it, whole or up to a limit, against real files and the errors
 * the system gives for them. open_read_only yields a File that owns a descriptor, or an IoError;
 * read_all and read_at_most take that File and yield the text, or an IoError of their own. Each
 * failure is therefore tested at the step where it arises. The tests of ownership keep the bare
 * descriptor number and ask the kernel whether it is still open once its File has gone or been
 * moved.
 */
#include "base/file_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <expected>
#include <optional>
#include <string>
#include <thread>

#include "temp_dir.hpp"
#include "unprivileged.hpp"

namespace tolva {
namespace {

using testing::TempDir;

bool is_open(int fd) {
  // F_GETFD fails with EBADF when nothing is open under the number. Numbers are reused, so the
  // answer holds only if no other file has been opened since the close.
  return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

std::expected<std::string, IoError> read_file(const std::filesystem::path& path) {
  const auto file = open_read_only(path);
  if (!file) return std::unexpected(file.error());
  return read_all(*file);
}

TEST(FileReader, ReadsAWholeFileLongerThanOneReadBuffer) {
  TempDir dir;
  std::string content;
  // Numbered lines make the stretches of these 307200 or more bytes differ, so a lost, repeated or
  // swapped buffer shows.
  for (int line = 0; content.size() < 300 * 1024; ++line) {
    content += "line " + std::to_string(line) + '\n';
  }
  // The length 10 takes in the zero byte (3 + 1 + 6); without it the string would end after "nul".
  content += std::string("nul\0inside", 10);
  const auto text = read_file(dir.write("long.txt", content));
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, content);
}

TEST(FileReader, ReadsAnEmptyFileAsEmptyText) {
  TempDir dir;
  const auto text = read_file(dir.write("empty.txt", ""));
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, "");
}

TEST(FileReader, AMissingFileIsNotFound) {
  TempDir dir;
  const auto file = open_read_only(dir.path() / "missing.txt");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().get_if<IoError::Os>()->io_kind, "NotFound");
  EXPECT_EQ(file.error().display(), "No such file or directory (os error 2)");
}

TEST(FileReader, ADirectoryOpensButFailsOnReading) {
  TempDir dir;
  // Linux lets a directory be opened read-only; the refusal, EISDIR, comes from the read.
  const auto file = open_read_only(dir.path());
  ASSERT_TRUE(file) << file.error().display();
  const auto text = read_all(*file);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().get_if<IoError::Os>()->io_kind, "IsADirectory");
  EXPECT_EQ(text.error().display(), "Is a directory (os error 21)");
}

TEST(FileReader, AFileBelowAnotherFileIsNotADirectory) {
  TempDir dir;
  const auto file = open_read_only(dir.write("plain.txt", "x") / "below.txt");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().display(), "Not a directory (os error 20)");
}

TEST(FileReader, AFileWithoutReadPermissionIsPermissionDenied) {
  TempDir dir;
  chmod(dir.path().c_str(), 0755);  // so that the file's own mode is what refuses
  const auto locked = dir.write("locked.txt", "secret");
  chmod(locked.c_str(), 0);
  std::optional<std::expected<File, IoError>> file;
  // Root may read a file whatever its mode, so the open runs as another user. The optional starts
  // empty and carries the result out of the lambda.
  testing::as_unprivileged_user([&] { file = open_read_only(locked); });
  ASSERT_FALSE(*file);
  EXPECT_EQ(file->error().get_if<IoError::Os>()->io_kind, "PermissionDenied");
  EXPECT_EQ(file->error().display(), "Permission denied (os error 13)");
}

TEST(FileReader, TheDescriptorIsClosedWhenTheFileGoes) {
  TempDir dir;
  const auto path = dir.write("a.txt", "a");
  int fd = -1;
  {
    auto file = open_read_only(path);
    ASSERT_TRUE(file) << file.error().display();
    fd = file->fd();
    EXPECT_TRUE(is_open(fd));
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  }
  EXPECT_FALSE(is_open(fd));
}

TEST(FileReader, AMovedFileIsClosedOnceByItsLastOwner) {
  TempDir dir;
  const auto path = dir.write("a.txt", "a");
  auto first = open_read_only(path);
  auto second = open_read_only(path);
  ASSERT_TRUE(first && second);
  const int first_fd = first->fd();
  const int second_fd = second->fd();
  {
    File taken(std::move(*first));
    EXPECT_EQ(taken.fd(), first_fd);
    // Assigning over an open File closes the descriptor it held.
    taken = std::move(*second);
    EXPECT_FALSE(is_open(first_fd));
    EXPECT_TRUE(is_open(second_fd));
  }
  // The moved-from second is still alive here, so it was the end of taken that closed the
  // descriptor.
  EXPECT_FALSE(is_open(second_fd));
}

TEST(FileReader, ReadsAtMostTheLimitAndRefusesALongerInput) {
  TempDir dir;
  const struct {
    std::string content;
    // Inclusive: 5 bytes pass a limit of 5, and 6 do not.
    std::size_t limit;
    const char* error;  // nullptr: read whole
  } cases[] = {
      {"", 0, nullptr},
      {"12345", 5, nullptr},
      {"123456", 5, "file is larger than the limit of 5 bytes"},
      {std::string(200 * 1024, 'x'), 200 * 1024, nullptr},
      {std::string(1024 * 1024 + 1, 'x'), 1024 * 1024, "file is larger than the limit of 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    const auto file = open_read_only(dir.write("f.txt", c.content));
    ASSERT_TRUE(file);
    const auto text = read_at_most(*file, c.limit);
    if (!c.error) {
      ASSERT_TRUE(text) << text.error().display();
      EXPECT_EQ(*text, c.content);
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error().display(), c.error);
      EXPECT_EQ(text.error().get_if<IoError::Custom>()->io_kind, "FileTooLarge");
    }
  }
  // An input without end is read only up to the limit.
  const auto zero = open_read_only("/dev/zero");
  ASSERT_TRUE(zero);
  // Going past the limit gives an error, not the first 3 MiB as a shortened text.
  EXPECT_FALSE(read_at_most(*zero, 3 * 1024 * 1024));
}

}  // namespace
}  // namespace tolva
