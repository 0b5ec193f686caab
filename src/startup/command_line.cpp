/*
 * Decides from the first argument alone whether to run or to print, and supplies the texts for the
 * two printing requests. Nothing is printed here and no argument is reported as wrong: whatever is
 * not one of the two options falls through to Run, where choose_config_path() takes it as a path.
 */
#include "startup/command_line.hpp"

#include <fmt/format.h>

namespace tolva {
namespace {

// The search order and the two output lines described here are those of choose_config_path() and
// run(), so a change there needs one here.
constexpr std::string_view kUsage =
    "Usage: tolva-sampler [CONFIG]\n"
    "Plays the sample banks of a configuration file: a window with a button a bank, and\n"
    "keys, gamepad buttons and tolva-sampler-ctl that play them.\n"
    "\n"
    "  CONFIG       the configuration file (YAML). Without it, the first that exists of:\n"
    "                 config.yaml beside the tolva-sampler executable,\n"
    "                 $XDG_CONFIG_HOME/tolva-sampler/config.yaml (XDG_CONFIG_HOME unset or\n"
    "                 empty: ~/.config/tolva-sampler/config.yaml);\n"
    "               neither: the first one is reported missing. A file named like an\n"
    "               option is given as ./--help. The file is read at start only: start\n"
    "               the sampler again after editing it.\n"
    "  --help       print this help\n"
    "  --version    print the version\n"
    "\n"
    "Standard output starts with two lines: \"Using config file: PATH\", the file read, and\n"
    "\"Relative path for sample files is DIR\", where relative sample paths start. Lines\n"
    "starting with \"Warning:\" on standard error point at likely mistakes in the file.\n"
    "\n"
    "Exit status: 0 the window was closed, 1 a failure (two lines on standard error:\n"
    "\"Unexpected error: ...\" and \"Error: ...\").\n"
    "See tolva-sampler(1).";

}  // namespace

CommandLineRequest command_line_request(const std::vector<std::string>& args) {
  // This also keeps args[1] below in range, for an empty list too. The options must match whole
  // and come first: {"tolva-sampler", "a.yaml", "--help"} gives Run.
  if (args.size() < 2) return CommandLineRequest::Run;
  if (args[1] == "--help") return CommandLineRequest::Help;
  if (args[1] == "--version") return CommandLineRequest::Version;
  return CommandLineRequest::Run;
}

// The view refers to a string literal, so it stays valid until the program ends.
std::string_view usage_text() {
  return kUsage;
}

std::string version_line(std::string_view version) {
  return fmt::format("tolva-sampler {}", version);
}

}  // namespace tolva
