// The configuration read again only when it is whole and the user's own: the real executable
// under a private X server and sound server, its file replaced by a FIFO, written in pieces with
// a touch between them, swapped for another user's file, and its directory replaced.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config_text.hpp"
#include "sampler_session.hpp"

namespace tolva::testing {
namespace {

using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

std::string one_bank(const std::string& prefix = "") {
  return config_text({{.title = "Long", .key = "a", .files = {prefix + "long.flac"}}});
}

std::string two_banks(const std::string& prefix = "") {
  return config_text({{.title = "Long", .key = "a", .files = {prefix + "long.flac"}},
                      {.title = "Short", .key = "b", .files = {prefix + "short.wav"}}});
}

class ReloadSafety : public ::testing::Test, protected SamplerSession {
 protected:
  void SetUp() override {
    auto started = start_server();
    ASSERT_TRUE(started) << started.error();
    const auto tones = write_long_and_short_tones();
    ASSERT_TRUE(tones) << tones.error();
    write_config(one_bank());
  }

  std::string reloaded(int banks, int loaded, int reused) const {
    return "Reloaded " + config.string() + ": " + std::to_string(banks) + " banks, " +
           std::to_string(loaded) + " samples loaded, " + std::to_string(reused) +
           " reused, 0 failed\n";
  }

  // Puts `path` at the configuration's name in one step, as an editor's rename does.
  void rename_over(const std::filesystem::path& path) const {
    std::filesystem::rename(path, config);
  }

  static std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
  }
};

TEST_F(ReloadSafety, AFifoAtTheNameIsRefusedAndTheProgramEndsWhenItsWindowCloses) {
  auto sampler = start(options());
  ASSERT_TRUE(window);
  const auto fifo = dir.path() / ".config.yaml.new";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  rename_over(fifo);
  EXPECT_TRUE(sampler->wait_for_err(
      "Reload: Unexpected error: Failed to read config file: not a regular file (a FIFO)\n"
      "Reload: Error: IO { source: Custom { kind: InvalidInput, error: \"not a regular file (a "
      "FIFO)\" } }\n"))
      << sampler->err();
  EXPECT_EQ(close(*sampler), 0);
}

// A program writes the file in two pieces and pauses between them; a touch meanwhile closes the
// file after opening it for writing. Only the whole file is read.
TEST_F(ReloadSafety, AFileWrittenInPiecesIsReloadedOnceWhole) {
  auto sampler = start(options());
  ASSERT_TRUE(window);
  {
    std::ofstream writing(config, std::ios::trunc);
    writing << one_bank() << std::flush;
    const Finished touched = run_to_end({"/usr/bin/touch", config.string()});
    ASSERT_EQ(touched.status, 0) << touched.err;
    ASSERT_TRUE(sampler->wait_for_err(
        "Reload: the configuration file is still open for writing: it is read once it is "
        "closed\n"))
        << sampler->out() << sampler->err();
    writing << two_banks().substr(one_bank().size());
  }
  ASSERT_TRUE(sampler->wait_for_out(reloaded(2, 1, 1))) << sampler->out() << sampler->err();
  EXPECT_EQ(count(sampler->out(), "Reloaded "), 1u) << sampler->out();
  EXPECT_EQ(close(*sampler), 0);
}

// In a directory others may write, another user's file put at the name is not read, and the
// start says that this could happen.
TEST_F(ReloadSafety, AnotherUsersFileSwappedInIsRefused) {
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  auto sampler = start(options());
  ASSERT_TRUE(window);
  EXPECT_TRUE(sampler->wait_for_err("Warning: " + config.string() +
                                    " can be replaced by another user (" + dir.path().string() +
                                    " is writable by others): a reload refuses a file of another "
                                    "owner\n"))
      << sampler->err();
  const auto theirs = dir.write(".theirs.yaml", two_banks());
  ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
  rename_over(theirs);
  EXPECT_TRUE(sampler->wait_for_err("Reload: " + config.string() +
                                    " belongs to uid 65534: a file of another owner is refused\n"))
      << sampler->out() << sampler->err();
  // His symbolic link chooses the file, even one of the user's own.
  const auto mine = dir.write("mine.yaml", two_banks());
  const auto link = dir.path() / ".theirs.link";
  std::filesystem::create_symlink(mine, link);
  ASSERT_EQ(::lchown(link.c_str(), kNobody, kNobody), 0);
  rename_over(link);
  EXPECT_TRUE(sampler->wait_for_err("Reload: " + config.string() +
                                    " belongs to uid 65534: a file of another owner is refused\n"
                                    "Reload: " +
                                    config.string() +
                                    " belongs to uid 65534: a file of another owner is refused\n"))
      << sampler->out() << sampler->err();
  x.type(*window, "b");
  x.type(*window, "a");
  EXPECT_TRUE(sampler->wait_for_out("Keyboard: b\nKeyboard: a\nPlaying from bank Long"))
      << sampler->out();
  EXPECT_EQ(count(sampler->out(), "Reloaded "), 0u) << sampler->out();
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
  EXPECT_EQ(close(*sampler), 0);
}

TEST_F(ReloadSafety, ADirectoryDeletedAndMadeAgainIsWatchedAgainAndASaveReloads) {
  const auto set = dir.path() / "set";
  std::filesystem::create_directory(set);
  config = dir.write("set/config.yaml", one_bank("../"));
  auto sampler = start(options());
  ASSERT_TRUE(window);
  std::filesystem::remove_all(set);
  std::filesystem::create_directory(set);
  ASSERT_TRUE(sampler->wait_for_err(
      "Reload: the configuration file is not watched: its directory " + set.string() +
      " has gone; it is watched again once the directory is back\n"
      "Reload: the configuration file is watched again: its directory " +
      set.string() + " is back\n"))
      << sampler->err();
  dir.write("set/config.yaml", two_banks("../"));
  ASSERT_TRUE(sampler->wait_for_out(reloaded(2, 1, 1))) << sampler->out() << sampler->err();
  EXPECT_EQ(close(*sampler), 0);
}

}  // namespace
}  // namespace tolva::testing
