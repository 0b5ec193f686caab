/*
 * Checks how a YAML configuration is read from disk and turned into either a filled-in config or
 * an error with exact text. Most tests write bytes into a temporary directory, pass the path to
 * load_config and compare the result, so the wording of messages is part of what is pinned here.
 * Success cases cover path resolution and button lookup; failure cases cover reading, decoding,
 * parsing and unknown buttons. The remaining tests push on size, endless input and random bytes,
 * where returning at all is part of the result.
 */
#include "config/load_config.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "bounded_wait.hpp"
#include "temp_dir.hpp"
#include "unprivileged.hpp"

namespace tolva {
namespace {

using testing::TempDir;

// The unknown-button error quotes this list word for word, so order and separators count as much
// as the names. A new button needs its place here and a new count in the nineteen-names test.
const std::string all_button_names =
    "South, East, North, West, C, Z, LeftTrigger, LeftTrigger2, RightTrigger, RightTrigger2, "
    "Select, Start, Mode, LeftThumb, RightThumb, DPadUp, DPadDown, DPadLeft, DPadRight";

TEST(LoadConfig, FillsSampleDirResolvedPathsAndButtonIds) {
  TempDir dir;
  // The file lies one level below the temporary directory, so a sample_dir taken from the wrong
  // level would show.
  const auto path = dir.write("set/config.yaml", R"(banks:
  - title: Drums
    key: d
    gamepad: {button: South}
    samples:
      - file: kick.wav
      - file: drums/../snare.wav
      - file: ./hat.wav
      - file: /opt/sounds/clap.wav
  - title: Plain
    samples: []
  - title: Far pad
    gamepad: {device: 99, button: DPadRight}
    samples:
      - file: sub/dir/boom.flac
)");
  const auto config = load_config(path);
  // ASSERT leaves the test on failure, which matters because reading the value of an expected that
  // holds an error is undefined.
  ASSERT_TRUE(config) << config.error().display();
  const auto set = dir.path() / "set";
  EXPECT_EQ(config->sample_dir, set);
  const auto& samples = config->banks[0].samples;
  // Comparing native() checks the exact text; path equality would let a doubled separator pass.
  // The expected strings keep "drums/.." and "./", so resolving joins the paths without
  // normalising them.
  EXPECT_EQ(samples[0].resolved_path.native(), set.native() + "/kick.wav");
  EXPECT_EQ(samples[1].resolved_path.native(), set.native() + "/drums/../snare.wav");
  EXPECT_EQ(samples[2].resolved_path.native(), set.native() + "/./hat.wav");
  // An absolute sample path replaces the directory instead of being appended to it.
  EXPECT_EQ(samples[3].resolved_path.native(), "/opt/sounds/clap.wav");
  EXPECT_EQ(config->banks[2].samples[0].resolved_path.native(),
            set.native() + "/sub/dir/boom.flac");
  EXPECT_EQ(config->banks[0].gamepad->button_id, GamepadButton::South);
  EXPECT_EQ(config->banks[1].gamepad, std::nullopt);
  EXPECT_EQ(config->banks[2].gamepad->device, 99u);
  EXPECT_EQ(config->banks[2].gamepad->button_id, GamepadButton::DPadRight);
}

TEST(LoadConfig, KnowsAllNineteenButtonNames) {
  TempDir dir;
  std::string yaml = "banks:\n";
  // One bank is written per table entry, in table order, so bank i must come back with the button
  // of entry i.
  for (const auto& [name, button] : button_names) {
    yaml += "  - {title: t, samples: [], gamepad: {button: " + std::string(name) + "}}\n";
  }
  const auto config = load_config(dir.write("config.yaml", yaml));
  ASSERT_TRUE(config) << config.error().display();
  // The count is asserted before the loop indexes banks by table position; it also fixes the table
  // at nineteen entries.
  ASSERT_EQ(config->banks.size(), 19u);
  for (std::size_t i = 0; i < button_names.size(); ++i) {
    EXPECT_EQ(config->banks[i].gamepad->button_id, button_names[i].second);
    // The reverse lookup must give back the same name, so the two directions cannot drift apart.
    EXPECT_EQ(button_name(button_names[i].second), button_names[i].first);
  }
}

// One bad file and the two exact texts its error must give; name only labels a failed check.
struct FailureCase {
  std::string name;
  std::string content;
  std::string display;
  std::string debug;
};

TEST(LoadConfig, ReportsEachKindOfError) {
  const FailureCase cases[] = {
      {"invalid UTF-8", "banks:\n  - title: caf\xE9\n    samples: []\n",
       "Failed to read config file: stream did not contain valid UTF-8",
       "IO { source: Custom { kind: InvalidData, error: \"stream did not contain valid UTF-8\" } "
       "}"},
      {"UTF-16 byte-order mark",
       "\xFF\xFE"
       "b\0a\0",
       "Failed to read config file: stream did not contain valid UTF-8",
       "IO { source: Custom { kind: InvalidData, error: \"stream did not contain valid UTF-8\" } "
       "}"},
      {"encoded surrogate", "banks: \xED\xA0\x80\n",
       "Failed to read config file: stream did not contain valid UTF-8",
       "IO { source: Custom { kind: InvalidData, error: \"stream did not contain valid UTF-8\" } "
       "}"},
      {"schema error", "banks:\n  - key: a\n",
       "Failed to parse config file: banks[0]: missing field `title` at line 2 column 5",
       "Parse { source: Message { message: \"missing field `title`\", mark: Mark { index: 11, "
       "line: 2, "
       "column: 4 }, path: \"banks[0]\" } }"},
      {"syntax error", "banks: [\n",
       "Failed to parse config file: while parsing a node, did not find expected node content at "
       "line 2 column 1",
       "Parse { source: Syntax { mark: Mark { index: 9, line: 2, column: 0 }, message: \"while "
       "parsing a node, did not find expected node content\" } }"},
      {"empty file", "", "Failed to parse config file: EOF while parsing a value",
       "Parse { source: EndOfStream }"},
      {"unknown button", "banks:\n  - {title: a, samples: [], gamepad: {button: south}}\n",
       "Unknown gamepad \"button\" south. Allowed values are: " + all_button_names,
       "UnknownGamepadButton { button: \"south\", allowed_values: \"" + all_button_names + "\" }"},
      {"only the first unknown button",
       "banks:\n  - {title: a, samples: [], gamepad: {button: Start}}\n"
       "  - {title: b, samples: [], gamepad: {button: \"Nope \\\"1\\\"\"}}\n"
       "  - {title: c, samples: [], gamepad: {button: Nope2}}\n",
       "Unknown gamepad \"button\" Nope \"1\". Allowed values are: " + all_button_names,
       "UnknownGamepadButton { button: \"Nope \\\"1\\\"\", allowed_values: \"" + all_button_names +
           "\" }"},
      {"the button that is not there",
       "banks:\n  - {title: a, samples: [], gamepad: {button: Unknown}}\n",
       "Unknown gamepad \"button\" Unknown. Allowed values are: " + all_button_names,
       "UnknownGamepadButton { button: \"Unknown\", allowed_values: \"" + all_button_names +
           "\" }"},
      {"a syntax error comes before an unknown button",
       "banks:\n  - {title: a, samples: [], gamepad: {button: south}}\nx: [\n",
       "Failed to parse config file: while parsing a node, did not find expected node content at "
       "line 4 column 1",
       "Parse { source: Syntax { mark: Mark { index: 66, line: 4, column: 0 }, message: \"while "
       "parsing a node, did not find expected node content\" } }"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const auto config = load_config(dir.write("config.yaml", c.content));
    ASSERT_FALSE(config) << c.name;
    EXPECT_EQ(config.error().display(), c.display) << c.name;
    EXPECT_EQ(config.error().debug(), c.debug) << c.name;
  }
}

TEST(LoadConfig, ReportsFilesThatCannotBeRead) {
  TempDir dir;
  const auto missing = load_config(dir.path() / "missing.yaml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "Failed to read config file: No such file or directory (os error 2)");
  EXPECT_EQ(
      missing.error().debug(),
      "IO { source: Os { code: 2, kind: NotFound, message: \"No such file or directory\" } }");
  // The underlying system error must be reachable on its own, without the "Failed to read config
  // file" prefix; the pointer is checked before it is followed.
  ASSERT_NE(missing.error().source(), nullptr);
  EXPECT_EQ(missing.error().source()->display(), "No such file or directory (os error 2)");

  // On Linux a directory can be opened for reading and it is the read that fails with EISDIR, 21,
  // so errors after a successful open must be reported too.
  const auto directory = load_config(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().display(),
            "Failed to read config file: Is a directory (os error 21)");
  EXPECT_EQ(directory.error().debug(),
            "IO { source: Os { code: 21, kind: IsADirectory, message: \"Is a directory\" } }");

  // A regular file stands where a directory is needed, which gives ENOTDIR, 20, rather than the
  // ENOENT, 2, of a missing file.
  const auto below_a_file = load_config(dir.write("file", "x") / "config.yaml");
  ASSERT_FALSE(below_a_file);
  EXPECT_EQ(below_a_file.error().display(),
            "Failed to read config file: Not a directory (os error 20)");

  chmod(dir.path().c_str(), 0755);  // the file's own mode is what refuses
  const auto locked = dir.write("locked.yaml", "banks: []\n");
  // Mode 0 does not stop root, so the load has to run as an unprivileged user for the refusal to
  // appear.
  chmod(locked.c_str(), 0);
  // Starts empty because the result is only made inside the callback. The callback fills it by
  // reference, so it must run in this process and finish before the check below.
  std::optional<std::expected<Config, ConfigError>> denied;
  testing::as_unprivileged_user([&] { denied = load_config(locked); });
  ASSERT_FALSE(*denied);
  EXPECT_EQ(denied->error().display(),
            "Failed to read config file: Permission denied (os error 13)");
}

TEST(LoadConfig, SurvivesArbitraryBytes) {
  TempDir dir;
  // A deterministic pseudo-random byte soup, some of it valid UTF-8 and YAML-like.
  std::uint32_t state = 12345;
  // The unsigned arithmetic wraps modulo 2^32, and the top byte is used because the low bits of
  // such a generator repeat quickly. The first call leaves the state at 87628868 and returns 5, so
  // the first file is 20 bytes long.
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 24;
  };
  const std::string alphabet = "banks:title- []{}&*!|>'\"\\\n\t #%?,0x1.e~@`\xC3\xA9";
  for (int round = 0; round < 300; ++round) {
    std::string content;
    // Lengths run from 0 to 1020 in steps of four, so an empty file is possible.
    const std::size_t length = next() * 4;
    for (std::size_t i = 0; i < length; ++i) {
      // Every third round uses raw bytes; the others draw from the alphabet, whose last two bytes
      // form one UTF-8 character but are picked separately, so they often make invalid UTF-8.
      content += round % 3 == 0 ? static_cast<char>(next()) : alphabet[next() % alphabet.size()];
    }
    const auto config = load_config(dir.write("soup.yaml", content));
    // Either outcome is accepted; only an error without text fails, besides a crash or a hang.
    if (!config) {
      EXPECT_FALSE(config.error().display().empty());
    }
  }
}

TEST(LoadConfig, HandlesLargeFiles) {
  TempDir dir;
  // Each bank line is 59 bytes, so the file comes to 1180007 bytes, well under the size limit.
  std::string big = "banks:\n";
  for (int i = 0; i < 20000; ++i)
    big += "  - {title: bank, samples: [{file: a.wav}, {file: b.wav}]}\n";
  const auto config = load_config(dir.write("big.yaml", big));
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_EQ(config->banks.size(), 20000u);

  // Exactly 8 MiB is still within the limit: the expected error comes from the parser, at the
  // first character, not from the size check.
  const auto junk = load_config(dir.write("junk.yaml", std::string(8 << 20, '\x01')));
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().display(),
            "Failed to parse config file: control characters are not allowed at line 1 column 1");
}

// An input that never ends, or is far longer than any configuration, is read only up to the
// bound and refused; a pipe within the bound is read like a file.
TEST(LoadConfig, ReadsAtMostEightMebibytes) {
  const std::string too_large =
      "Failed to read config file: file is larger than the limit of 8 MiB";
  const std::string too_large_debug =
      R"(IO { source: Custom { kind: FileTooLarge, error: "file is larger than the limit of 8 MiB" } })";

  // /dev/zero has no end and reports no useful size, so the bound must hold on the bytes actually
  // read.
  const auto endless =
      testing::returns_within("load_config", [] { return load_config("/dev/zero"); });
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().display(), too_large);
  EXPECT_EQ(endless.error().debug(), too_large_debug);

  TempDir dir;
  // One byte over the limit is enough to be refused.
  const auto over = load_config(dir.write("over.yaml", std::string(kConfigSizeLimit + 1, ' ')));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(), too_large);

  // A pipe, as `tolva-sampler <(make-config)` gives it: its writer ends, and it is read whole.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string text = "banks:\n  - title: Piped\n    samples: []\n";
  // Nobody reads yet, so this write must fit into the pipe's buffer; the 40 bytes do.
  ASSERT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // The reader sees end of file only once the last writing end is closed; left open, the load
  // would wait for more.
  close(ends[1]);
  const auto piped = load_config("/dev/fd/" + std::to_string(ends[0]));
  close(ends[0]);
  ASSERT_TRUE(piped) << piped.error().display();
  EXPECT_EQ(piped->banks.at(0).title, "Piped");
  EXPECT_EQ(piped->sample_dir, "/dev/fd");

  // A pipe whose writer never stops.
  ASSERT_EQ(pipe(ends), 0);
  // Writing needs its own thread, since a full pipe blocks the writer until the load reads from
  // it.
  std::thread writer([fd = ends[1]] {
    // Its write after the reader has gone fails with EPIPE instead of ending the test program.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    const std::string line = "# a comment, over and over\n";
    while (write(fd, line.data(), line.size()) > 0) {
    }
    close(fd);
  });
  const auto flood = load_config("/dev/fd/" + std::to_string(ends[0]));
  close(ends[0]);  // the writer's next write fails and it ends
  // The join must follow the close, because a writer blocked on a full pipe wakes only when no
  // reading end is left. It must also precede the ASSERT, whose early return would destroy a
  // joinable thread and terminate the program.
  writer.join();
  ASSERT_FALSE(flood);
  EXPECT_EQ(flood.error().display(), too_large);
}

// The bundled examples are what a new user opens first: each loads, and every sample it names
// is there.
TEST(LoadConfig, EveryBundledExampleLoadsWithAllItsSamples) {
  const std::filesystem::path examples = std::filesystem::path(TOLVA_SOURCE_DIR) / "examples";
  // The names are listed by hand, so an example added to the directory is checked only once it is
  // named here.
  for (const char* name : {"config.yaml", "instrument.yaml", "stream.yaml"}) {
    SCOPED_TRACE(name);
    const auto config = load_config(examples / name);
    ASSERT_TRUE(config) << config.error().display();
    // Without a bank the loops below would pass having checked nothing.
    EXPECT_FALSE(config->banks.empty());
    for (const auto& bank : config->banks) {
      for (const auto& sample : bank.samples) {
        EXPECT_TRUE(std::filesystem::is_regular_file(sample.resolved_path)) << sample.resolved_path;
      }
    }
  }
}

}  // namespace
}  // namespace tolva
