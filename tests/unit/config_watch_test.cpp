// Watching the configuration file: each way of saving it gives one call, a request gives one at
// once, and writes to other files in the directory give none.

#include "config_watch/config_watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/channel.hpp"
#include "temp_dir.hpp"

namespace tolva {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

class ConfigWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(file) << "banks: []\n";
    start(file);
  }

  // A request is served after every event before it: a second call from one save would come
  // before the request's, and be counted by more_calls.
  void start(const std::filesystem::path& path) {
    watch.reset();
    auto started = ConfigWatch::start(path, [sender = calls.first] { (void)sender.send(1); });
    ASSERT_TRUE(started) << started.error().display();
    watch.emplace(std::move(*started));
  }

  // Waits for the next call; false when none comes within a generous bound.
  bool called() { return calls.second.recv_timeout(10s).has_value(); }
  // The calls already made, beyond those taken.
  std::size_t more_calls() const { return calls.first.queued(); }

  TempDir dir;
  std::filesystem::path file = dir.path() / "config.yaml";
  std::pair<Sender<int>, Receiver<int>> calls = make_channel<int>();
  std::optional<ConfigWatch> watch;
};

TEST_F(ConfigWatchTest, AFileWrittenInPlaceGivesOneCall) {
  std::ofstream(file, std::ios::trunc) << "banks:\n";
  ASSERT_TRUE(called());
  watch->request();
  ASSERT_TRUE(called());
  EXPECT_EQ(more_calls(), 0u);
}

TEST_F(ConfigWatchTest, AFileRenamedOverTheOldOneGivesOneCall) {
  const auto temporary = dir.path() / "config.yaml.new";
  std::ofstream(temporary) << "banks:\n";
  std::filesystem::rename(temporary, file);
  ASSERT_TRUE(called());
  watch->request();
  ASSERT_TRUE(called());
  EXPECT_EQ(more_calls(), 0u);
}

TEST_F(ConfigWatchTest, ManyWritesInQuickSuccessionGiveOneCall) {
  for (int i = 0; i < 20; ++i) std::ofstream(file, std::ios::trunc) << "banks: [] # " << i << "\n";
  ASSERT_TRUE(called());
  watch->request();
  ASSERT_TRUE(called());
  EXPECT_EQ(more_calls(), 0u);
}

TEST_F(ConfigWatchTest, OtherFilesInTheDirectoryGiveNoCall) {
  std::ofstream(dir.path() / "other.yaml") << "banks:\n";
  std::ofstream(dir.path() / "sample.wav") << "RIFF";
  watch->request();
  ASSERT_TRUE(called());
  EXPECT_EQ(more_calls(), 0u);
}

TEST_F(ConfigWatchTest, ASwappedSymbolicLinkAndASaveOfItsTargetEachGiveACall) {
  const auto first = dir.path() / "first.yaml", second = dir.path() / "second.yaml";
  std::ofstream(first) << "banks: []\n";
  std::ofstream(second) << "banks: []\n";
  const auto link = dir.path() / "live.yaml";
  std::filesystem::create_symlink("first.yaml", link);
  start(link);
  const auto swapping = dir.path() / "live.yaml.new";
  std::filesystem::create_symlink("second.yaml", swapping);
  std::filesystem::rename(swapping, link);
  ASSERT_TRUE(called());
  std::ofstream(second, std::ios::trunc) << "banks:\n";
  ASSERT_TRUE(called());
  // The file it led to before is not the configuration any more.
  std::ofstream(first, std::ios::trunc) << "banks:\n";
  watch->request();
  ASSERT_TRUE(called());
  EXPECT_EQ(more_calls(), 0u);
}

// A file still being written is not read half-way: its save is the close.
TEST_F(ConfigWatchTest, AFileStillOpenForWritingGivesNoCallUntilItIsClosed) {
  {
    std::ofstream writing(file, std::ios::trunc);
    writing << "banks:\n" << std::flush;
    watch->request();
    ASSERT_TRUE(called());
    EXPECT_EQ(more_calls(), 0u);
  }
  ASSERT_TRUE(called());
}

TEST_F(ConfigWatchTest, ADeletedFileWrittenAnewGivesACall) {
  std::filesystem::remove(file);
  std::ofstream(file) << "banks:\n";
  ASSERT_TRUE(called());
}

TEST_F(ConfigWatchTest, ARequestGivesACallAtOnce) {
  watch->request();
  ASSERT_TRUE(called());
  watch->requester()();
  ASSERT_TRUE(called());
}

TEST(ConfigWatch, AFileInADirectoryThatDoesNotExistCannotBeWatched) {
  auto watch = ConfigWatch::start("/nonexistent-directory/config.yaml", [] {});
  ASSERT_FALSE(watch);
  EXPECT_EQ(watch.error().display(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tolva
