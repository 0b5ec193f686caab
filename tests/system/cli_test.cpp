// The executable as a user runs it: its exact console lines and exit status for the
// configuration stage.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process.hpp"
#include "temp_dir.hpp"

namespace tolva {
namespace {

using testing::Finished;
using testing::lines_of;
using testing::Process;
using testing::ProcessOptions;
using testing::run_to_end;
using testing::TempDir;

// Spelling and order both count: the tests splice this list unchanged into the display line and
// the debug line they compare exactly.
const std::string all_button_names =
    "South, East, North, West, C, Z, LeftTrigger, LeftTrigger2, RightTrigger, RightTrigger2, "
    "Select, Start, Mode, LeftThumb, RightThumb, DPadUp, DPadDown, DPadLeft, DPadRight";

// Compares both streams whole, so one extra line on either fails the test. That standard output
// ends after the first status line also shows that the run stopped before the sample directory was
// announced. `config_path` is the path as the program prints it, already resolved; `display` and
// `debug` come without their prefixes and line ends.
void expect_failure(const Finished& run, const std::string& config_path, const std::string& display,
                    const std::string& debug) {
  EXPECT_EQ(run.out, "Using config file: " + config_path + "\n");
  EXPECT_EQ(run.err, "Unexpected error: " + display + "\nError: " + debug + "\n");
  EXPECT_EQ(run.status, 1);
}

// `content` is a std::string rather than a C string because one case holds NUL bytes. `name`
// serves only to label a failure.
struct ConfigCase {
  std::string name;
  std::string content;
  std::string display;
  std::string debug;
};

TEST(Cli, ReportsConfigurationErrorsAsTwoLinesAndStatus1) {
  const ConfigCase cases[] = {
      {"schema error", "banks:\n  - title: Drums\n    sample: []\n",
       "Failed to parse config file: banks[0]: unknown field `sample`, expected one of `title`, "
       "`key`, "
       "`gamepad`, `samples`, `volume`, `loudness`, `overlap`, `loop`, `hold`, `toggle`, "
       "`fade_in`, `fade_out`, `midi`, `velocity`, `output`, `loop_crossfade` at line 3 column 5",
       "Parse { source: Message { message: \"unknown field `sample`, expected one of `title`, "
       "`key`, "
       "`gamepad`, `samples`, `volume`, `loudness`, `overlap`, `loop`, `hold`, `toggle`, "
       "`fade_in`, `fade_out`, `midi`, `velocity`, `output`, `loop_crossfade`\", mark: Mark { "
       "index: 28, line: 3, "
       "column: 4 }, path: \"banks[0]\" } "
       "}"},
      {"syntax error", "banks: [\n",
       "Failed to parse config file: while parsing a node, did not find expected node content at "
       "line 2 "
       "column 1",
       "Parse { source: Syntax { mark: Mark { index: 9, line: 2, column: 0 }, message: \"while "
       "parsing a "
       "node, did not find expected node content\" } }"},
      {"empty file", "", "Failed to parse config file: EOF while parsing a value",
       "Parse { source: EndOfStream }"},
      {"two documents", "banks: []\n---\nbanks: []\n",
       "Failed to parse config file: deserializing from YAML containing more than one document is "
       "not "
       "supported",
       "Parse { source: MoreThanOneDocument }"},
      {"not UTF-8", "banks:\n  - title: caf\xE9\n",
       "Failed to read config file: stream did not contain valid UTF-8",
       "IO { source: Custom { kind: InvalidData, error: \"stream did not contain valid UTF-8\" } "
       "}"},
      {"unknown button",
       "banks:\n  - title: a\n    gamepad:\n      button: south\n    samples: []\n",
       "Unknown gamepad \"button\" south. Allowed values are: " + all_button_names,
       "UnknownGamepadButton { button: \"south\", allowed_values: \"" + all_button_names + "\" }"},
      {"billion laughs",
       "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\nb: &b [*a, *a, *a, *a, *a, *a, *a, "
       "*a, *a]\n"
       "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b]\nd: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
       "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d]\nf: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e]\n"
       "g: &g [*f, *f, *f, *f, *f, *f, *f, *f, *f]\nh: &h [*g, *g, *g, *g, *g, *g, *g, *g, *g]\n"
       "i: &i [*h, *h, *h, *h, *h, *h, *h, *h, *h]\n",
       "Failed to parse config file: repetition limit exceeded at line 5 column 16",
       "Parse { source: RepetitionLimitExceeded }"},
      {"deep nesting", std::string(10000, '[') + std::string(10000, ']'),
       "Failed to parse config file: recursion limit exceeded at line 1 column 129",
       "Parse { source: RecursionLimitExceeded }"},
      {"NUL bytes", std::string("banks:\0\0\0", 9),
       "Failed to parse config file: control characters are not allowed at line 1 column 7",
       "Parse { source: Syntax { mark: Mark { index: 6, line: 1, column: 6 }, message: \"control "
       "characters are not allowed\" } }"},
  };
  // The cases share one directory and one file name, so every run sees the same path and differs
  // by content alone.
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.write("config.yaml", c.content);
    expect_failure(run_to_end({TOLVA_EXECUTABLE, path.string()}), path.string(), c.display,
                   c.debug);
  }
}

// The status line is expected even though the file cannot be opened, so the path has to be printed
// before the read is tried. The error number appears in the display's parentheses and as `code` in
// the debug line.
TEST(Cli, ReportsAMissingFileAfterNamingIt) {
  TempDir dir;
  const auto missing = (dir.path() / "missing.yaml").string();
  const std::string display = "Failed to read config file: No such file or directory (os error 2)";
  const std::string debug =
      "IO { source: Os { code: 2, kind: NotFound, message: \"No such file or directory\" } }";
  expect_failure(run_to_end({TOLVA_EXECUTABLE, missing}), missing, display, debug);
  // Further arguments change nothing.
  expect_failure(run_to_end({TOLVA_EXECUTABLE, missing, "--verbose", "other.yaml"}), missing,
                 display, debug);
}

TEST(Cli, ResolvesARelativeArgumentAgainstTheWorkingDirectory) {
  TempDir dir;
  ProcessOptions options;
  options.working_directory = dir.path();
  // The argument folds step by step: sub, sub/deeper, back to sub, back to the working directory,
  // then config.yaml. The test creates neither sub nor deeper, so the folding has to work for
  // directories that do not exist.
  const auto run = run_to_end({TOLVA_EXECUTABLE, "sub/./deeper/../../config.yaml"}, options);
  expect_failure(
      run, (dir.path() / "config.yaml").string(),
      "Failed to read config file: No such file or directory (os error 2)",
      "IO { source: Os { code: 2, kind: NotFound, message: \"No such file or directory\" } }");

  // More ".." than there are directories above ends at the root.
  const auto up = run_to_end(
      {TOLVA_EXECUTABLE, "../../../../../../../../../../../../no-such-config.yaml"}, options);
  // Standard error is left unchecked here; the printed path is what shows that the surplus ".."
  // steps were dropped at the root.
  EXPECT_EQ(up.out, "Using config file: /no-such-config.yaml\n");
  EXPECT_EQ(up.status, 1);
}

// On Linux a directory can be opened for reading and fails only when it is read, with error 21
// (EISDIR), so this reaches a later failure than the missing file with its error 2.
TEST(Cli, ReportsADirectoryAsConfiguration) {
  TempDir dir;
  expect_failure(run_to_end({TOLVA_EXECUTABLE, dir.path().string()}), dir.path().string(),
                 "Failed to read config file: Is a directory (os error 21)",
                 "IO { source: Os { code: 21, kind: IsADirectory, message: \"Is a directory\" } }");
}

// /dev/zero as the configuration: read up to the size bound, never into memory without end.
TEST(Cli, ReportsAnEndlessConfigurationAfterReadingItsBound) {
  // The device never reports an end, so a reader without a bound would run into the 10 second
  // limit given here. Zero bytes are also refused as control characters, as the NUL case above
  // shows; expecting the size error instead means the bound of 8 MiB (8,388,608 bytes) is applied
  // before parsing.
  expect_failure(run_to_end({TOLVA_EXECUTABLE, "/dev/zero"}, {}, std::chrono::seconds(10)),
                 "/dev/zero", "Failed to read config file: file is larger than the limit of 8 MiB",
                 "IO { source: Custom { kind: FileTooLarge, error: \"file is larger than the limit "
                 "of 8 MiB\" } }");
}

// A configuration made by a command, as the shell hands it over: a pipe, read to its end.
TEST(Cli, ReadsAConfigurationFromAPipe) {
  // It takes bash because `<(...)` is not part of the POSIX shell. `exec` replaces the shell with
  // the sampler, so the status checked below is the sampler's own. The doubled backslash leaves
  // `\n` for printf to turn into a line end, which makes the same 9 bytes as the syntax error case
  // above and hence the same mark.
  const auto run = run_to_end(
      {"bash", "-c", std::string("exec \"") + TOLVA_EXECUTABLE + "\" <(printf 'banks: [\\n')"});
  const auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 1u) << run.out;
  // The descriptor number is bash's choice, so just the prefix is compared and expect_failure,
  // which wants the full path, does not fit.
  EXPECT_TRUE(lines[0].starts_with("Using config file: /dev/fd/")) << lines[0];
  EXPECT_EQ(run.err,
            "Unexpected error: Failed to parse config file: while parsing a node, did not find "
            "expected node content at line 2 column 1\nError: Parse { source: Syntax { mark: Mark "
            "{ index: 9, line: 2, column: 0 }, message: \"while parsing a node, did not find "
            "expected node content\" } }\n");
  EXPECT_EQ(run.status, 1);
}

TEST(Cli, UsesConfigYamlNextToTheExecutableWhereverItRunsFrom) {
  // The test runs a copy in a directory of its own, so it controls whether a config.yaml lies
  // beside the executable and leaves the build directory untouched.
  TempDir dir;
  const auto bin = dir.path() / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file(TOLVA_EXECUTABLE, bin / "tolva-sampler");
  std::filesystem::permissions(bin / "tolva-sampler", std::filesystem::perms::owner_all);
  // The working directory differs from the executable's, so a look-up that started from the
  // working directory would print another path and fail.
  TempDir elsewhere;
  ProcessOptions options;
  options.working_directory = elsewhere.path();
  // No configuration of the user's own to fall back on.
  options.set_env["HOME"] = elsewhere.path().string();
  // A value inherited from the person running the tests could lead to a real configuration,
  // whatever HOME says.
  options.unset_env.push_back("XDG_CONFIG_HOME");

  const auto config = (bin / "config.yaml").string();
  expect_failure(
      run_to_end({(bin / "tolva-sampler").string()}, options), config,
      "Failed to read config file: No such file or directory (os error 2)",
      "IO { source: Os { code: 2, kind: NotFound, message: \"No such file or directory\" } }");

  dir.write("bin/config.yaml", "banks:\n  - {title: a, samples: [], gamepad: {button: Nope}}\n");
  const auto run = run_to_end({(bin / "tolva-sampler").string()}, options);
  // Button names are resolved while loading, so the second status line never comes.
  EXPECT_EQ(run.out, "Using config file: " + config + "\n");
  EXPECT_EQ(run.err, "Unexpected error: Unknown gamepad \"button\" Nope. Allowed values are: " +
                         all_button_names +
                         "\nError: UnknownGamepadButton { button: \"Nope\", allowed_values: \"" +
                         all_button_names + "\" }\n");
  EXPECT_EQ(run.status, 1);

  dir.write("bin/config.yaml", "banks:\n  - {title: a, samples: [{file: a.wav}]}\n");
  // A valid configuration takes the program past the configuration stage, where it does not exit
  // by itself. It is therefore held as a Process and watched for output instead of being run to
  // its end.
  Process valid({(bin / "tolva-sampler").string()}, options);
  const std::string status_lines =
      "Using config file: " + config + "\nRelative path for sample files is " + bin.string() + "\n";
  ASSERT_TRUE(valid.wait_for_out(status_lines)) << valid.out();
  // The wait shows that the lines have appeared; this shows that no other output came before them.
  EXPECT_TRUE(valid.out().starts_with(status_lines)) << valid.out();
}

// Likely mistakes are one warning line each on standard error after the two status lines; the
// program goes on with the file as it is.
TEST(Cli, WarnsOfLikelyMistakesAfterTheStatusLinesAndGoesOn) {
  TempDir dir;
  // The unquoted `#` in the second bank begins a comment, which leaves that key without a value.
  // The last bank has two mistakes at once, a blank title and a key already taken by the first, so
  // it earns two warnings.
  const auto path = dir.write("config.yaml", R"(banks:
  - title: Drums
    key: d
    samples: []
  - title: Hash
    key: #
    samples: []
  - title: Drums
    samples: []
  - title: ""
    key: d
    samples: []
)");
  Process process({TOLVA_EXECUTABLE, path.string()});
  // The order is part of the expectation: by bank index, and within banks[3] the title before the
  // key. Indices count from 0, and a repeated title or key is reported at the later bank, which
  // names the earlier one.
  const std::string warnings =
      "Warning: banks[1].key is empty, so the bank has no key: # starts a YAML comment; write "
      "key: \"#\" for the # key\n"
      "Warning: banks[2].title \"Drums\" is also the title of banks[0]: tolva-sampler-ctl play "
      "takes the first bank\n"
      "Warning: banks[3].title \"\" is blank: its button has no label\n"
      "Warning: banks[3].key \"d\" is also the key of banks[0] \"Drums\": the later bank plays\n";
  ASSERT_TRUE(process.wait_for_err(warnings)) << process.err();
  EXPECT_TRUE(process.err().starts_with(warnings)) << process.err();
  // Standard output gets no wait of its own: this relies on both status lines having been written
  // before the warnings. More lines may follow them, hence at least two rather than exactly two.
  const auto lines = lines_of(process.out());
  ASSERT_GE(lines.size(), 2u) << process.out();
  EXPECT_EQ(lines[0], "Using config file: " + path.string());
  EXPECT_EQ(lines[1], "Relative path for sample files is " + dir.path().string());

  // Unlike the unclosed list `banks: [`, an empty list is valid, so it draws a warning and no
  // error.
  const auto empty = dir.write("empty.yaml", "banks: []\n");
  Process blank({TOLVA_EXECUTABLE, empty.string()});
  const std::string blank_warning =
      "Warning: banks is empty: the window has no buttons; add banks to the configuration "
      "file\n";
  ASSERT_TRUE(blank.wait_for_err(blank_warning)) << blank.err();
  EXPECT_TRUE(blank.err().starts_with(blank_warning)) << blank.err();
}

TEST(Cli, AnswersHelpAndVersionWithStatus0) {
  const auto help = run_to_end({TOLVA_EXECUTABLE, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.starts_with("Usage: tolva-sampler [CONFIG]\n")) << help.out;
  // The help text is searched for these phrases instead of being compared whole, so the wording
  // around them can change freely. The paths and status lines among them repeat what other tests
  // here check in the program's behaviour; change them together.
  for (const std::string said :
       {"config.yaml beside the tolva-sampler executable",
        "$XDG_CONFIG_HOME/tolva-sampler/config.yaml", "~/.config/tolva-sampler/config.yaml",
        "./--help", "read at start only", "Using config file: PATH",
        "Relative path for sample files is DIR", "Warning:", "Exit status: 0"}) {
    EXPECT_NE(help.out.find(said), std::string::npos) << said;
  }

  // The extra argument names a file that is not read: the exact comparison below leaves no room
  // for a "Using config file" line.
  const auto version = run_to_end({TOLVA_EXECUTABLE, "--version", "ignored.yaml"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("tolva-sampler ") + TOLVA_VERSION + "\n");
  EXPECT_EQ(version.err, "");
}

TEST(Cli, AFileNamedLikeAnOptionIsReachedWithItsDirectory) {
  TempDir dir;
  ProcessOptions options;
  options.working_directory = dir.path();
  // With "./" in front the argument no longer equals the option, and the printed path has the "./"
  // folded away. "-h" needs no such prefix, because it is not an option and is taken as a file
  // name as it stands.
  const struct {
    std::string argument;
    std::string config;
  } cases[] = {{"./--help", "--help"}, {"./--version", "--version"}, {"-h", "-h"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    // The unclosed list makes the program end by itself; a valid file would send it on to the
    // window and run_to_end would have to wait for it.
    dir.write(c.config, "banks: [\n");
    const auto run = run_to_end({TOLVA_EXECUTABLE, c.argument}, options);
    EXPECT_EQ(run.out, "Using config file: " + (dir.path() / c.config).string() + "\n");
    EXPECT_TRUE(run.err.starts_with("Unexpected error: Failed to parse config file: ")) << run.err;
    EXPECT_EQ(run.status, 1);
  }
}

// Without an argument: beside the executable first, then the user's own, and when neither
// exists the one beside the executable is reported missing, as it always was.
TEST(Cli, WithoutArgumentLooksBesideTheExecutableThenInTheUsersConfiguration) {
  TempDir dir;
  const auto bin = dir.path() / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file(TOLVA_EXECUTABLE, bin / "tolva-sampler");
  std::filesystem::permissions(bin / "tolva-sampler", std::filesystem::perms::owner_all);
  const auto beside = bin / "config.yaml";
  const auto xdg_file = dir.path() / "xdg/tolva-sampler/config.yaml";
  const auto home_file = dir.path() / "home/.config/tolva-sampler/config.yaml";
  // Broken on purpose: a parse error proves that the chosen file was opened and read, while a
  // missing file gives a read error, and either way the program exits.
  const std::string broken = "banks: [\n";
  // `existing` lists the files put in place for a case and `used` the path that must be printed.
  // An unset and an empty XDG_CONFIG_HOME are separate cases with the same result: the look-up
  // goes to .config under HOME.
  const struct {
    std::string name;
    std::optional<std::string> xdg_config_home;  // nullopt: unset
    std::vector<std::filesystem::path> existing;
    std::filesystem::path used;
  } cases[] = {
      {"neither", (dir.path() / "xdg").string(), {}, beside},
      {"the user's own", (dir.path() / "xdg").string(), {xdg_file}, xdg_file},
      {"beside the executable first", (dir.path() / "xdg").string(), {beside, xdg_file}, beside},
      {"XDG_CONFIG_HOME unset", std::nullopt, {home_file}, home_file},
      {"XDG_CONFIG_HOME empty", "", {home_file}, home_file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All three places are cleared first, since the cases share one directory and a file left by
    // an earlier case would change which one is found. Removing a file that does not exist is no
    // error.
    for (const auto& file : {beside, xdg_file, home_file}) std::filesystem::remove(file);
    for (const auto& file : c.existing) {
      dir.write(std::filesystem::relative(file, dir.path()), broken);
    }
    ProcessOptions options;
    // HOME points into the test's directory in every case, so the configuration of whoever runs
    // the tests stays out of reach.
    options.set_env["HOME"] = (dir.path() / "home").string();
    if (c.xdg_config_home) {
      options.set_env["XDG_CONFIG_HOME"] = *c.xdg_config_home;
    } else {
      options.unset_env.push_back("XDG_CONFIG_HOME");
    }
    const auto run = run_to_end({(bin / "tolva-sampler").string()}, options);
    EXPECT_EQ(run.out, "Using config file: " + c.used.string() + "\n");
    EXPECT_EQ(run.status, 1);
    if (c.existing.empty()) {
      EXPECT_EQ(run.err,
                "Unexpected error: Failed to read config file: No such file or directory (os "
                "error 2)\nError: IO { source: Os { code: 2, kind: NotFound, message: \"No such "
                "file or directory\" } }\n");
    } else {
      EXPECT_TRUE(run.err.starts_with("Unexpected error: Failed to parse config file: "))
          << run.err;
    }
  }
}

TEST(Cli, RejectsAnArgumentThatIsNotUtf8) {
  // The byte 0xFF never occurs in UTF-8. The hex escape ends before the "i" because that is no hex
  // digit; a letter from a to f there would be read as part of it.
  const auto run = run_to_end({TOLVA_EXECUTABLE, "conf\xFFig.yaml"});
  // Even the first status line is absent, so the argument has to be rejected before a path is
  // announced.
  EXPECT_EQ(run.out, "");
  // The doubled backslash expects four visible characters, `\xff`, in place of the raw byte, which
  // keeps the message itself valid UTF-8.
  EXPECT_EQ(
      run.err,
      "Unexpected error: The command-line argument is not valid UTF-8: \"conf\\xffig.yaml\"\n"
      "Error: NotUnicode { what: \"The command-line argument\", text: \"conf\\xffig.yaml\" }\n");
  EXPECT_EQ(run.status, 1);
}

TEST(Cli, IgnoresFurtherArgumentsEvenWhenTheyAreNotUtf8) {
  TempDir dir;
  const auto path = dir.write("config.yaml", "banks: [");
  // The bad byte sits in the second argument, so this passes only if the check for UTF-8 leaves
  // the arguments after the first alone.
  const auto run = run_to_end({TOLVA_EXECUTABLE, path.string(), "more\xFF", "args"});
  EXPECT_EQ(run.out, "Using config file: " + path.string() + "\n");
  EXPECT_TRUE(run.err.starts_with("Unexpected error: Failed to parse config file: ")) << run.err;
  EXPECT_EQ(run.status, 1);
}

TEST(Cli, AValidConfigurationPrintsBothStatusLinesFirst) {
  TempDir dir;
  // The file lies in a subdirectory so that the expected sample directory, "set", differs from the
  // temporary directory itself. kick.wav is not created by the test: the status lines have to
  // appear without it.
  const auto path = dir.write("set/config.yaml", R"(banks:
  - title: Drums
    key: d
    gamepad:
      button: South
    samples:
      - file: kick.wav
)");
  // What follows the configuration stage (window, workers) is not this test's business: the
  // process is ended when the test ends.
  Process process({TOLVA_EXECUTABLE, path.string()});
  const std::string expected = "Using config file: " + path.string() +
                               "\nRelative path for sample files is " +
                               (dir.path() / "set").string() + "\n";
  ASSERT_TRUE(process.wait_for_out(expected)) << process.out();
  const auto lines = lines_of(process.out());
  // Later stages may already have printed more, so the count is a lower bound; it also guards the
  // two accesses below.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Using config file: " + path.string());
  EXPECT_EQ(lines[1], "Relative path for sample files is " + (dir.path() / "set").string());
}

}  // namespace
}  // namespace tolva
