// The program entry: answer --help or --version, or run the start-up routine with the
// command-line arguments and turn its outcome into the exit status, printing a failure as two
// lines on standard error.

#include <string>
#include <vector>

#include "base/console.hpp"
#include "base/escape.hpp"
#include "base/utf8.hpp"
#include "startup/command_line.hpp"
#include "startup/config_path.hpp"
#include "startup/run.hpp"

namespace {

int report(const tolva::Error& error) {
  tolva::console::err("Unexpected error: {}", tolva::printable(error.display()));
  tolva::console::err("Error: {}", error.debug());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  switch (tolva::command_line_request(args)) {
    case tolva::CommandLineRequest::Help:
      tolva::console::out_line(tolva::usage_text());
      return 0;
    case tolva::CommandLineRequest::Version:
      tolva::console::out_line(tolva::version_line(TOLVA_VERSION));
      return 0;
    case tolva::CommandLineRequest::Run:
      break;
  }
  // Only the configuration path is ever used; later arguments are not looked at.
  if (args.size() > 1 && !tolva::is_valid_utf8(args[1])) {
    return report(tolva::ConfigPathError(
        tolva::ConfigPathError::NotUnicode{"The command-line argument", args[1]}));
  }
  auto outcome = tolva::run(std::move(args));
  if (!outcome) return report(*outcome.error());
  return 0;
}
