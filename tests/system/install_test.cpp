// The installation as a user gets it: this build installed with `cmake --install` under a
// staging directory, then the installed program run on the installed example against a real X
// server and sound server, and the installed launcher's choice of configuration and its error
// dialog.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process.hpp"
#include "pulse_server.hpp"
#include "temp_dir.hpp"
#include "x_server.hpp"

namespace tolva::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kPrefix = "/usr";

// Installed once for every test of this program.
class Installation {
 public:
  Installation() {
    ProcessOptions options;
    options.set_env["DESTDIR"] = stage_.path().string();
    installed_ =
        run_to_end({TOLVA_CMAKE, "--install", TOLVA_BUILD_DIR, "--prefix", kPrefix}, options, 120s);
  }
  [[nodiscard]] const Finished& installed() const { return installed_; }
  [[nodiscard]] fs::path root() const { return stage_.path().string() + kPrefix; }
  [[nodiscard]] fs::path program() const { return root() / "bin/tolva-sampler"; }
  [[nodiscard]] fs::path launcher() const { return root() / "bin/tolva-sampler-launch"; }
  [[nodiscard]] fs::path examples() const { return root() / "share/tolva-sampler/examples"; }
  [[nodiscard]] fs::path example() const { return examples() / "config.yaml"; }

 private:
  TempDir stage_;
  Finished installed_;
};

// A stand-in for a dialog or notification tool: it writes its name, its arguments and its
// standard input, one line each, to `record`.
void write_recording_tool(const fs::path& bin, const std::string& name, const fs::path& record) {
  fs::create_directories(bin);
  const auto path = bin / name;
  std::ofstream(path) << "#!/bin/sh\n"
                      << "{ printf '%s\\n' \"$(basename \"$0\")\" \"$@\"; cat; } > '"
                      << record.string() << "'\n";
  chmod(path.c_str(), 0755);
}

// The only programs the launcher (and the stand-in tools) may find on PATH besides the dialog
// tools: so that a test decides which dialog tool exists, PATH holds links to these and nothing
// more.
const char* const kLauncherUtilities[] = {"dirname", "readlink", "mktemp", "mkfifo",   "tee",
                                          "tail",    "rm",       "fold",   "basename", "cat"};

fs::path utilities_only(const fs::path& dir) {
  fs::create_directories(dir);
  for (const char* name : kLauncherUtilities) {
    for (const char* system_dir : {"/usr/bin", "/bin"}) {
      const fs::path found = fs::path(system_dir) / name;
      if (fs::exists(found)) {
        fs::create_symlink(found, dir / name);
        break;
      }
    }
  }
  return dir;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { installation_ = new Installation; }
  static void TearDownTestSuite() {
    delete installation_;
    installation_ = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(installation_->installed().status, 0)
        << installation_->installed().out << installation_->installed().err;
  }

  const Installation& installed() const { return *installation_; }

  static ProcessOptions quiet_sanitizers() { return testing::sampler_options(); }

  TempDir dir_;
  static Installation* installation_;
};

Installation* Installed::installation_ = nullptr;

TEST_F(Installed, InstallationHoldsTheDesktopFilesUnderTheApplicationId) {
  const char* const files[] = {
      "bin/tolva-sampler",
      "bin/tolva-sampler-launch",
      "bin/tolva-sampler-ctl",
      "share/applications/io.github.tolva.Sampler.desktop",
      "share/metainfo/io.github.tolva.Sampler.metainfo.xml",
      "share/icons/hicolor/scalable/apps/io.github.tolva.Sampler.svg",
      "share/icons/hicolor/16x16/apps/io.github.tolva.Sampler.png",
      "share/icons/hicolor/48x48/apps/io.github.tolva.Sampler.png",
      "share/icons/hicolor/256x256/apps/io.github.tolva.Sampler.png",
      "share/man/man1/tolva-sampler.1.gz",
      "share/man/man1/tolva-sampler-launch.1.gz",
      "share/man/man1/tolva-sampler-ctl.1.gz",
      "share/tolva-sampler/examples/config.yaml",
      "share/tolva-sampler/examples/instrument.yaml",
      "share/tolva-sampler/examples/stream.yaml",
      "share/tolva-sampler/examples/samples/drone-loop.flac",
      "share/tolva-sampler/examples/samples/drums/kick.wav",
      "share/doc/tolva-sampler/copyright",
      "share/lintian/overrides/tolva-sampler",
  };
  for (const char* file : files) {
    EXPECT_TRUE(fs::is_regular_file(installed().root() / file)) << file;
  }
  for (const char* program :
       {"bin/tolva-sampler", "bin/tolva-sampler-launch", "bin/tolva-sampler-ctl"}) {
    const auto permissions = fs::status(installed().root() / program).permissions();
    EXPECT_NE(permissions & fs::perms::others_exec, fs::perms::none) << program;
  }
}

// ---- The program and the launcher with a display and a sound server -------------------------

class InstalledOnADesktop : public Installed {
 protected:
  void SetUp() override {
    Installed::SetUp();
    auto server = PulseServer::start();
    ASSERT_TRUE(server) << server.error();
    pulse_ = std::move(*server);
  }

  ProcessOptions desktop() const {
    ProcessOptions options = quiet_sanitizers();
    for (const auto& [name, value] : x_.env()) options.set_env[name] = value;
    for (const auto& [name, value] : pulse_->client_environment()) options.set_env[name] = value;
    return options;
  }

  // Closes the window and returns the exit status.
  int close(Process& process, WindowId window) const {
    x_.close_window(window);
    const auto status = process.wait(30s);
    EXPECT_TRUE(status) << "the program did not end after its window was closed";
    return status.value_or(-1);
  }

  XServer x_;
  std::unique_ptr<PulseServer> pulse_;
};

TEST_F(InstalledOnADesktop, ProgramOpensTheInstalledExampleAndATypedKeyPlays) {
  Process sampler({installed().program().string(), installed().example().string()}, desktop());
  const auto window = x_.find_window("Tolva Sampler");
  ASSERT_TRUE(window) << "no window; stderr: " << sampler.err();
  x_.type(*window, "k");
  const std::string played = "Playing from bank Kick, the sample " +
                             (installed().examples() / "samples/drums/kick.wav").string() + "\n";
  ASSERT_TRUE(sampler.wait_for_out(played)) << sampler.out() << sampler.err();
  EXPECT_EQ(close(sampler, *window), 0);
  EXPECT_EQ(sampler.out(), "Using config file: " + installed().example().string() + "\n" +
                               "Relative path for sample files is " +
                               installed().examples().string() + "\nKeyboard: k\n" + played);
  EXPECT_EQ(sampler.err(), "");
}

TEST_F(InstalledOnADesktop, TheInstalledCommandPlaysABankOfTheRunningProgram) {
  Process sampler({installed().program().string(), installed().example().string()}, desktop());
  const auto window = x_.find_window("Tolva Sampler");
  ASSERT_TRUE(window) << "no window; stderr: " << sampler.err();
  const auto ctl = installed().root() / "bin/tolva-sampler-ctl";
  ASSERT_TRUE(poll_until([&] {
    return run_to_end({ctl.string(), "list"}, desktop()).status == 0;
  })) << sampler.err();
  const auto play = run_to_end({ctl.string(), "play", "Kick"}, desktop());
  EXPECT_EQ(play.status, 0) << play.err;
  EXPECT_TRUE(sampler.wait_for_out("Control: play Kick\nPlaying from bank Kick, the sample "))
      << sampler.out() << sampler.err();
  EXPECT_EQ(close(sampler, *window), 0);
  EXPECT_EQ(sampler.err(), "");
  const auto version = run_to_end({ctl.string(), "--version"}, desktop());
  EXPECT_EQ(version.out, "tolva-sampler-ctl 0.1.0\n");
}

TEST_F(InstalledOnADesktop, LauncherWithoutArgumentOrOwnConfigurationOpensTheInstalledExample) {
  const fs::path record = dir_.path() / "dialog";
  ProcessOptions options = desktop();
  fs::create_directories(dir_.path() / "home");
  options.set_env["HOME"] = (dir_.path() / "home").string();
  options.set_env["XDG_CONFIG_HOME"] = (dir_.path() / "home").string();
  // A dialog would be a mistake here: any that were asked for are recorded.
  write_recording_tool(dir_.path() / "bin", "zenity", record);
  options.set_env["PATH"] = (dir_.path() / "bin").string() + ":" + std::getenv("PATH");

  Process launcher({installed().launcher().string()}, options);
  const auto window = x_.find_window("Tolva Sampler");
  ASSERT_TRUE(window) << "no window; stderr: " << launcher.err();
  ASSERT_TRUE(launcher.wait_for_out("Relative path for sample files is "));
  EXPECT_EQ(close(launcher, *window), 0);
  EXPECT_EQ(launcher.out(), "Using config file: " + installed().example().string() + "\n" +
                                "Relative path for sample files is " +
                                installed().examples().string() + "\n");
  EXPECT_EQ(launcher.err(), "");
  EXPECT_FALSE(fs::exists(record));
}

// ---- The launcher's choices, with configurations that fail at once ---------------------------

constexpr const char* kBroken = "banks: [\n";
const std::string kBrokenDisplay =
    "Unexpected error: Failed to parse config file: while parsing a node, did not find expected "
    "node content at line 2 column 1";
const std::string kBrokenDebug =
    "Error: Parse { source: Syntax { mark: Mark { index: 9, line: 2, column: 0 }, message: "
    "\"while parsing a node, did not find expected node content\" } }";

struct ChoiceCase {
  std::string name;
  bool argument;  // given.yaml as the argument
  // The variable's value, "{dir}" standing for the test directory; nullopt: unset.
  std::optional<std::string> xdg_config_home;
  std::vector<std::string> user_files;  // created, broken, relative to the test directory
  std::string chosen;                   // relative to the test directory
};

TEST_F(Installed, LauncherChoosesTheArgumentThenTheUsersFileThenTheExample) {
  const std::string xdg_file = "xdg/tolva-sampler/config.yaml";
  const std::string home_file = "home/.config/tolva-sampler/config.yaml";
  const ChoiceCase cases[] = {
      {"the argument over the user's file", true, "{dir}/xdg", {xdg_file}, "given.yaml"},
      {"the user's file in XDG_CONFIG_HOME", false, "{dir}/xdg", {xdg_file, home_file}, xdg_file},
      {"the user's file in ~/.config without XDG_CONFIG_HOME", false, {}, {home_file}, home_file},
      {"the user's file in ~/.config when XDG_CONFIG_HOME is empty",
       false,
       "",
       {home_file},
       home_file},
      {"a relative XDG_CONFIG_HOME ignored", false, "xdg", {xdg_file, home_file}, home_file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& file : c.user_files) dir.write(file, kBroken);
    const fs::path chosen = dir.path() / c.chosen;
    ProcessOptions options = quiet_sanitizers();
    // No display: the program fails on its configuration before it would need one, and the
    // launcher shows no dialog.
    options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    options.set_env["HOME"] = (dir.path() / "home").string();
    // So that a relative XDG_CONFIG_HOME would find the file, were it not ignored.
    options.working_directory = dir.path();
    if (c.xdg_config_home) {
      std::string value = *c.xdg_config_home;
      if (value.starts_with("{dir}")) value.replace(0, 5, dir.path().string());
      options.set_env["XDG_CONFIG_HOME"] = value;
    } else {
      options.unset_env.push_back("XDG_CONFIG_HOME");
    }
    std::vector<std::string> argv{installed().launcher().string()};
    if (c.argument) argv.push_back(chosen.string());

    const auto finished = run_to_end(argv, options);
    EXPECT_EQ(finished.out, "Using config file: " + chosen.string() + "\n");
    EXPECT_EQ(finished.status, 1) << finished.err;
  }
}

TEST_F(Installed, LauncherWithoutAnyUserConfigurationNamesTheInstalledExample) {
  // HOME unset as well: the example is all there is.
  ProcessOptions options = quiet_sanitizers();
  options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "HOME", "XDG_CONFIG_HOME"};
  // No sound server may be asked for, or started, either.
  options.set_env["SDL_AUDIODRIVER"] = "dummy";
  const auto finished = run_to_end({installed().launcher().string()}, options);
  // Without a display the example loads, then the window cannot open.
  EXPECT_TRUE(finished.out.starts_with("Using config file: " + installed().example().string() +
                                       "\nRelative path for sample files is " +
                                       installed().examples().string() + "\n"))
      << finished.out;
  EXPECT_EQ(finished.status, 1);
}

// ---- The launcher's report of a failure -----------------------------------------------------

struct DialogCase {
  std::string tool;                    // the one dialog tool on PATH; empty for none
  std::vector<std::string> arguments;  // lines the tool's record must hold
};

TEST_F(Installed, LauncherShowsTheProgramsErrorLinesWithTheFirstDialogToolItFinds) {
  const DialogCase cases[] = {
      {"zenity", {"zenity", "--error", "--title=Tolva Sampler", "--no-markup"}},
      {"kdialog", {"kdialog", "--title", "Tolva Sampler", "--error"}},
      {"xmessage", {"xmessage", "-title", "Tolva Sampler", "-file", "-"}},
      {"notify-send", {"notify-send", "--urgency=critical", "Tolva Sampler"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    TempDir dir;
    const fs::path config = dir.write("config.yaml", kBroken);
    const fs::path record = dir.path() / "record";
    write_recording_tool(dir.path() / "bin", c.tool, record);
    ProcessOptions options = quiet_sanitizers();
    options.set_env["DISPLAY"] = ":99";  // the stand-in never connects to it
    options.set_env["PATH"] =
        (dir.path() / "bin").string() + ":" + utilities_only(dir.path() / "utilities").string();

    const auto finished = run_to_end({installed().launcher().string(), config.string()}, options);
    // The program's own lines still reach standard error and output, and its status is kept.
    EXPECT_EQ(finished.err, kBrokenDisplay + "\n" + kBrokenDebug + "\n");
    EXPECT_EQ(finished.out, "Using config file: " + config.string() + "\n");
    EXPECT_EQ(finished.status, 1);

    const auto recorded = lines_of(read_text(record));
    for (const auto& line : c.arguments) {
      EXPECT_NE(std::find(recorded.begin(), recorded.end(), line), recorded.end())
          << "no line " << line << " in:\n"
          << read_text(record);
    }
    // The error lines, one after the other; folded at spaces for xmessage, so they are looked
    // for in the text without its line ends.
    std::string text = read_text(record);
    std::erase(text, '\n');
    EXPECT_NE(text.find(kBrokenDisplay + kBrokenDebug), std::string::npos) << read_text(record);
  }
}

TEST_F(Installed, LauncherWithoutDisplayLeavesTheErrorOnStandardErrorOnly) {
  const fs::path config = dir_.write("config.yaml", kBroken);
  const fs::path record = dir_.path() / "record";
  write_recording_tool(dir_.path() / "bin", "zenity", record);
  ProcessOptions options = quiet_sanitizers();
  options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
  options.set_env["PATH"] = (dir_.path() / "bin").string() + ":" + std::getenv("PATH");
  const auto finished = run_to_end({installed().launcher().string(), config.string()}, options);
  EXPECT_EQ(finished.err, kBrokenDisplay + "\n" + kBrokenDebug + "\n");
  EXPECT_EQ(finished.status, 1);
  EXPECT_FALSE(fs::exists(record));
}

}  // namespace
}  // namespace tolva::testing
