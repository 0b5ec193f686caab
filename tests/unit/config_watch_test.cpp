// Watching the configuration file: each way of saving it gives one call, a request gives one at
// once, and writes to other files in the directory give none; a touch, a file still open for
// writing and lost events give none either, and a replaced directory is watched again.

#include "config_watch/config_watch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/channel.hpp"
#include "base/regular_file.hpp"
#include "console_capture.hpp"
#include "process.hpp"
#include "temp_dir.hpp"

namespace tolva {
namespace {

using namespace std::chrono_literals;
using testing::ConsoleCapture;
using testing::Finished;
using testing::poll_until;
using testing::run_to_end;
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
    auto started = ConfigWatch::start(path, [this, path] {
      (void)calls.first.send(1);
      (void)texts.first.send(text_of(path));
      if (hold_calls) (void)held.second.recv();
    });
    ASSERT_TRUE(started) << started.error().display();
    watch.emplace(std::move(*started));
  }

  // Waits for the next call; false when none comes within a generous bound.
  bool called() { return calls.second.recv_timeout(10s).has_value(); }
  // The calls already made, beyond those taken.
  std::size_t more_calls() const { return calls.first.queued(); }

  // The file's text at a call, read as a reload reads it: without waiting.
  static std::string text_of(const std::filesystem::path& path) {
    const auto opened = open_regular_file(path);
    if (!opened) return opened.error().display();
    return read_all(*opened).value_or("");
  }

  // The text of the next call's file.
  std::string next_text() {
    if (!called()) return "(no call)";
    return texts.second.recv_timeout(10s).value_or("(no call)");
  }

  // Whether a line came on standard error, within a generous bound.
  bool said(const std::string& line) const {
    return poll_until([&] { return std::ranges::count(capture.err(), line) > 0; }, 10s);
  }

  // Long enough for a call that should not come to have come: a few quiet periods.
  static void let_a_wrong_call_come() {
    std::this_thread::sleep_for(4 * ConfigWatch::kQuietPeriod);
  }

  ConsoleCapture capture;
  TempDir dir;
  std::filesystem::path file = dir.path() / "config.yaml";
  std::pair<Sender<int>, Receiver<int>> calls = make_channel<int>();
  std::pair<Sender<std::string>, Receiver<std::string>> texts = make_channel<std::string>();
  // While set, each call waits for a message on `held` before it returns.
  std::atomic<bool> hold_calls = false;
  std::pair<Sender<int>, Receiver<int>> held = make_channel<int>();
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

// What `touch` does to a file that exists: it opens it for writing, sets its times and closes it,
// without a write.
void touch(const std::filesystem::path& path) {
  const Finished touched = run_to_end({"/usr/bin/touch", path.string()});
  ASSERT_EQ(touched.status, 0) << touched.err;
}

// The events inotify queues before it overflows (fs.inotify.max_queued_events).
std::size_t queued_events_limit() {
  std::size_t limit = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  return limit;
}

// So many other files in `directory` that their events (two each: created, closed after
// writing) overflow inotify's queue while nobody reads it.
void overflow_with_other_files(const std::filesystem::path& directory) {
  for (std::size_t i = 0; i < queued_events_limit() + 100; ++i) {
    std::ofstream(directory / ("other-" + std::to_string(i)));
  }
}

TEST_F(ConfigWatchTest, ATouchWithoutAWriteGivesNoCall) {
  touch(file);
  let_a_wrong_call_come();
  std::ofstream(file, std::ios::trunc) << "banks: [] # saved\n";
  EXPECT_EQ(next_text(), "banks: [] # saved\n");
}

// A program that writes the file in pieces, pausing between them: a close after writing by
// another (a touch) meanwhile is not the save; the writer's own close is.
TEST_F(ConfigWatchTest, AFileWrittenInPiecesIsReadWholeOnceItsWriterClosesIt) {
  {
    std::ofstream writing(file, std::ios::trunc);
    writing << "banks:\n" << std::flush;
    touch(file);
    ASSERT_TRUE(
        said("Reload: the configuration file is still open for writing: it is read once "
             "it is closed"))
        << next_text();
    writing << "  - title: Whole\n";
  }
  EXPECT_EQ(next_text(), "banks:\n  - title: Whole\n");
  watch->request();
  EXPECT_EQ(next_text(), "banks:\n  - title: Whole\n");
  EXPECT_EQ(more_calls(), 0u);
}

// The watcher is held inside a call while other files overflow inotify's queue: the events lost
// are not a save of an unchanged file.
TEST_F(ConfigWatchTest, AnOverflowFromOtherFilesGivesNoCallForAnUnchangedFile) {
  hold_calls = true;
  watch->request();
  ASSERT_EQ(next_text(), "banks: []\n");
  overflow_with_other_files(dir.path());
  hold_calls = false;
  (void)held.first.send(1);
  let_a_wrong_call_come();
  std::ofstream(file, std::ios::trunc) << "banks: [] # saved\n";
  EXPECT_EQ(next_text(), "banks: [] # saved\n");
}

TEST_F(ConfigWatchTest, ASaveWhoseEventsWereLostInAnOverflowGivesACall) {
  hold_calls = true;
  watch->request();
  ASSERT_EQ(next_text(), "banks: []\n");
  overflow_with_other_files(dir.path());
  std::ofstream(file, std::ios::trunc) << "banks: [] # saved\n";
  hold_calls = false;
  (void)held.first.send(1);
  EXPECT_EQ(next_text(), "banks: [] # saved\n");
}

// A directory deleted or moved, and another made at its name (a restore, a checkout).
TEST_F(ConfigWatchTest, AReplacedDirectoryIsWatchedAgainWithALineForEachChange) {
  const auto set = dir.path() / "set";
  const auto inside = set / "config.yaml";
  std::filesystem::create_directory(set);
  std::ofstream(inside) << "banks: []\n";
  start(inside);
  const std::string gone = "Reload: the configuration file is not watched: its directory " +
                           set.native() +
                           " has gone; it is watched again once the directory is back";
  const std::string back =
      "Reload: the configuration file is watched again: its directory " + set.native() + " is back";
  struct Way {
    const char* name;
    void (*replace)(const std::filesystem::path&);
  };
  const Way ways[] = {
      {"deleted", [](const std::filesystem::path& d) { std::filesystem::remove_all(d); }},
      {"moved",
       [](const std::filesystem::path& d) { std::filesystem::rename(d, d.native() + ".old"); }},
  };
  std::size_t lines = 0;
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    way.replace(set);
    std::filesystem::create_directory(set);
    ASSERT_TRUE(poll_until([&] { return capture.err().size() == lines + 2; }, 10s));
    EXPECT_EQ(capture.err().at(lines), gone);
    EXPECT_EQ(capture.err().at(lines + 1), back);
    lines += 2;
    std::ofstream(inside) << "banks: [] # " << way.name << "\n";
    EXPECT_EQ(next_text(), std::string("banks: [] # ") + way.name + "\n");
  }
  watch->request();
  EXPECT_EQ(next_text(), "banks: [] # moved\n");
  EXPECT_EQ(more_calls(), 0u);
}

// Whoever may replace the file's name, or a directory's on the way to it, is said at start.
TEST_F(ConfigWatchTest, ANameAnotherUserCouldReplaceIsSaidAtStart) {
  constexpr uid_t kNobody = 65534;
  struct Case {
    const char* name;
    mode_t directory_mode;
    uid_t file_owner;
    std::string reason;  // empty: nothing is said
  };
  const std::string directory = dir.path().native();
  const Case cases[] = {
      {"a private directory", 0700, 0, ""},
      {"a directory others may read", 0755, 0, ""},
      {"a directory others may write", 0777, 0, directory + " is writable by others"},
      {"a sticky directory others may write", 01777, 0, ""},
      {"another user's file in a sticky directory", 01777, kNobody,
       file.native() + " belongs to uid 65534"},
      {"another user's file in a private directory", 0700, kNobody,
       file.native() + " belongs to uid 65534"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chmod(dir.path().c_str(), c.directory_mode), 0);
    ASSERT_EQ(::chown(file.c_str(), c.file_owner, c.file_owner), 0);
    const std::size_t before = capture.err().size();
    start(file);
    const auto all = capture.err();
    const std::vector said_now(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    if (c.reason.empty()) {
      EXPECT_EQ(said_now, std::vector<std::string>{});
    } else {
      EXPECT_EQ(said_now, std::vector<std::string>{"Warning: " + file.native() +
                                                   " can be replaced by another user (" + c.reason +
                                                   "): a reload refuses a file of another owner"});
    }
  }
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
}

}  // namespace
}  // namespace tolva
