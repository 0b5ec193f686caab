/*
 * Checks where the control socket is placed and which directories are accepted to hold it. The
 * path is first worked out from the runtime directory, the temporary directory and the user id;
 * then the directory and its parent are judged by kind, owner and mode, on real entries in a fresh
 * temporary directory. Refusals are compared as whole messages, so their wording is part of what
 * is held fixed. Cases that need a second user run only as root and are skipped otherwise.
 */
#include "control_protocol/socket_place.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "temp_dir.hpp"
#include "unprivileged.hpp"

namespace tolva {
namespace {

namespace fs = std::filesystem;

// The user id goes into the name only under a temporary directory, which users share; a runtime
// directory gets the plain name. An empty string counts as unset, so with neither value given the
// result falls back to /tmp, as in /tmp/tolva-sampler-7.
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
  // lstat doesn't follow a link, so this looks at the entry itself.
  ASSERT_EQ(::lstat(place.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  // The mask 07777 keeps the set-id and sticky bits as well as the permissions, so the mode must
  // be exactly 0700.
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  EXPECT_TRUE(check_private_directory(place, false));
}

// `make` puts the bad entry at the path it is given; `reason` is the end of the message, after the
// path.
struct Unsafe {
  std::string name;
  std::function<void(const fs::path&)> make;
  std::string reason;
};

TEST(SocketPlace, ADirectoryOthersCouldReachIsRefusedNamingWhy) {
  // The link points to its own parent, a real directory, so a check that followed links would not
  // report it as one.
  const std::vector<Unsafe> cases = {
      {"link", [](const fs::path& p) { fs::create_directory_symlink(p.parent_path(), p); },
       "is a symbolic link"},
      {"file", [](const fs::path& p) { std::ofstream(p) << "x"; }, "is not a directory"},
      {"open",
       [](const fs::path& p) {
         // The mode from create_directory is cut by the umask, so chmod sets the exact bits that
         // the message quotes.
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
    // Leave to create must not repair or replace what is already there: the second pass meets the
    // same entry and has to give the same message.
    for (const bool create : {false, true}) {
      const auto checked = check_private_directory(place, create);
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().display(), "the directory " + place.string() + " " + c.reason);
      EXPECT_TRUE(checked.error().is<SocketError::Unsafe>());
    }
  }
}

TEST(SocketPlace, ADirectoryOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory away needs root";
  const testing::TempDir dir;
  const auto place = dir.path() / "theirs";
  // With mode 0700 set, the owner is the only thing left to refuse.
  fs::create_directory(place);
  ::chmod(place.c_str(), 0700);
  ASSERT_EQ(::chown(place.c_str(), 65534, 65534), 0);
  const auto checked = check_private_directory(place, true);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().display(),
            "the directory " + place.string() +
                " belongs to user 65534, not to user 0; set XDG_RUNTIME_DIR (or TMPDIR) to a "
                "directory of this user's own");
}

// What check_private_directory says of `directory` in a process of user `uid` (not root).
std::string checked_as_user(const fs::path& directory, unsigned uid) {
  // The check runs in a forked child because giving up root in all three ids can't be undone, and
  // the test process still needs root. The pipe brings the verdict back.
  int ends[2];
  if (::pipe(ends) != 0) return "<no pipe>";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    // The group ids go first: once the user ids are changed, the process no longer has the right
    // to change its groups. If either call fails the child writes nothing, and the caller gets an
    // empty string.
    if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) _exit(10);
    const auto checked = check_private_directory(directory, true);
    const std::string said = checked ? "accepted" : checked.error().display();
    (void)!::write(ends[1], said.data(), said.size());
    // _exit skips the exit handlers and buffered output that the child copied from the test
    // process.
    _exit(0);
  }
  ::close(ends[1]);
  std::string said;
  char buffer[512];
  // The loop ends at end of file, which comes only when every write end is closed; that is why the
  // parent closes its own before reading.
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
    said.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return said;
}

TEST(SocketPlace, ADirectoryAnotherUserMadeFirstInTheTemporaryDirectoryNamesItsOwnerAndTheWayOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as two other users needs root";
  // As /tmp is: open to all, sticky; the directory the sampler of user 4242 would use, made
  // first by nobody.
  const testing::TempDir dir;
  // Other users need search permission here to reach `tmp` at all.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const auto tmp = dir.path() / "tmp";
  fs::create_directory(tmp);
  ASSERT_EQ(::chmod(tmp.c_str(), 01777), 0);
  const auto place = socket_directory(std::nullopt, tmp.string(), 4242);
  // Mode 0700 is right for a private directory, so the refusal below rests on the owner, 65534,
  // alone.
  testing::as_unprivileged_user([&] { ASSERT_EQ(::mkdir(place.c_str(), 0700), 0); });
  EXPECT_EQ(checked_as_user(place, 4242),
            "the directory " + place.string() +
                " belongs to user 65534, not to user 4242; set XDG_RUNTIME_DIR (or TMPDIR) to a "
                "directory of this user's own");
  // Its own directory, made by the sampler, is accepted.
  EXPECT_EQ(checked_as_user(socket_directory(std::nullopt, tmp.string(), 4243), 4243), "accepted");
}

struct Parent {
  mode_t mode;
  std::string refusal;  // empty: accepted
};

// What counts is whether others could swap the entry. Mode 0755 gives them no write access, and
// under 01777 the sticky bit stops them from renaming or removing what they don't own. Mode 0770
// is refused for its group write bit alone.
TEST(SocketPlace, TheParentMustBeClosedToOthersOrSticky) {
  const std::string where = "; set XDG_RUNTIME_DIR (or TMPDIR) to a directory of this user's own";
  const std::vector<Parent> cases = {
      {0700, ""},
      {0755, ""},
      {01777, ""},
      {0777,
       "is open to other users for writing and not sticky (mode 0777), so it may not hold the "
       "socket's directory" +
           where},
      {0770,
       "is open to other users for writing and not sticky (mode 0770), so it may not hold the "
       "socket's directory" +
           where},
  };
  for (const auto& c : cases) {
    const testing::TempDir dir;
    const auto parent = dir.path() / "runtime";
    fs::create_directory(parent);
    ASSERT_EQ(::chmod(parent.c_str(), c.mode), 0);
    const auto checked = check_private_directory(parent / "tolva-sampler", true);
    if (c.refusal.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() isn't called on
      // a success.
      EXPECT_TRUE(checked) << std::oct << c.mode << ": " << checked.error().display();
      continue;
    }
    ASSERT_FALSE(checked) << std::oct << c.mode;
    // The message names the parent, not the directory that was asked for.
    EXPECT_EQ(checked.error().display(), "the directory " + parent.string() + " " + c.refusal);
    // The parent has to be judged before anything is made in it, so a refusal leaves nothing
    // behind.
    EXPECT_FALSE(fs::exists(parent / "tolva-sampler")) << "made in an unsafe parent";
  }
}

TEST(SocketPlace, AParentOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory away needs root";
  // As root after `su` without `-`: XDG_RUNTIME_DIR still names the other user's directory.
  const testing::TempDir dir;
  // The parent is 0700, so its mode passes and only its owner can be the reason.
  const auto parent = dir.path() / "theirs";
  fs::create_directory(parent);
  ::chmod(parent.c_str(), 0700);
  ASSERT_EQ(::chown(parent.c_str(), 65534, 65534), 0);
  const auto checked = check_private_directory(parent / "tolva-sampler", true);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().display(),
            "the directory " + parent.string() +
                " belongs to user 65534, so it may not hold the socket's directory of user 0; set "
                "XDG_RUNTIME_DIR (or TMPDIR) to a directory of this user's own");
}

TEST(SocketPlace, TheDirectoryHeldOpenIsTheOneChecked) {
  const testing::TempDir dir;
  const auto place = dir.path() / "tolva-sampler";
  auto opened = open_private_directory(place, true);
  ASSERT_TRUE(opened);
  // Renamed away and replaced: the descriptor still reaches the directory that was checked.
  fs::rename(place, dir.path() / "moved");
  fs::create_directory(place);
  std::ofstream(dir.path() / "moved" / "mark") << "x";
  struct stat status {};
  // Only the moved directory holds `mark`; the new one at the old path is empty. Finding it
  // through the descriptor shows that the descriptor follows the directory, not the name.
  EXPECT_EQ(::fstatat(opened->fd.get(), "mark", &status, 0), 0);
}

}  // namespace
}  // namespace tolva
