#include "control/socket_place.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace tolva {
namespace {

namespace fs = std::filesystem;

TEST(SocketPlace, TheDirectoryIsUnderTheRuntimeDirectoryElseTheTemporaryOne) {
  EXPECT_EQ(socket_directory("/run/user/1000", "/var/tmp", 1000), "/run/user/1000/tolva-sampler");
  EXPECT_EQ(socket_directory(std::nullopt, "/var/tmp", 1000), "/var/tmp/tolva-sampler-1000");
  EXPECT_EQ(socket_directory("", std::nullopt, 7), "/tmp/tolva-sampler-7");
  EXPECT_EQ(socket_directory(std::nullopt, "", 7), "/tmp/tolva-sampler-7");
  EXPECT_EQ(socket_path("/run/user/1000/tolva-sampler"), "/run/user/1000/tolva-sampler/control");
}

TEST(SocketPlace, AMissingDirectoryIsMadePrivateOnlyWhenAskedTo) {
  const testing::TempDir dir;
  const auto place = dir.path() / "tolva-sampler";
  const auto missing = check_private_directory(place, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "lstat " + place.string() + ": No such file or directory (os error 2)");
  ASSERT_TRUE(check_private_directory(place, true));
  struct stat status {};
  ASSERT_EQ(::lstat(place.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  EXPECT_TRUE(check_private_directory(place, false));
}

struct Unsafe {
  std::string name;
  std::function<void(const fs::path&)> make;
  std::string reason;
};

TEST(SocketPlace, ADirectoryOthersCouldReachIsRefusedNamingWhy) {
  const std::vector<Unsafe> cases = {
      {"link", [](const fs::path& p) { fs::create_directory_symlink(p.parent_path(), p); },
       "is a symbolic link"},
      {"file", [](const fs::path& p) { std::ofstream(p) << "x"; }, "is not a directory"},
      {"open",
       [](const fs::path& p) {
         fs::create_directory(p);
         ::chmod(p.c_str(), 0755);
       },
       "is open to other users (mode 0755; it must be 0700)"},
      {"group",
       [](const fs::path& p) {
         fs::create_directory(p);
         ::chmod(p.c_str(), 0710);
       },
       "is open to other users (mode 0710; it must be 0700)"},
  };
  for (const auto& c : cases) {
    const testing::TempDir dir;
    const auto place = dir.path() / c.name;
    c.make(place);
    for (const bool create : {false, true}) {
      const auto checked = check_private_directory(place, create);
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().display(), "the directory " + place.string() + " " + c.reason);
      EXPECT_EQ(checked.error().kind(), SocketError::Kind::Unsafe);
    }
  }
}

TEST(SocketPlace, ADirectoryOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory away needs root";
  const testing::TempDir dir;
  const auto place = dir.path() / "theirs";
  fs::create_directory(place);
  ::chmod(place.c_str(), 0700);
  ASSERT_EQ(::chown(place.c_str(), 65534, 65534), 0);
  const auto checked = check_private_directory(place, true);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().display(),
            "the directory " + place.string() + " belongs to user 65534, not to user 0");
}

}  // namespace
}  // namespace tolva
