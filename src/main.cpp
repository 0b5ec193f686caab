// The program entry: run the start-up routine with the command-line arguments and turn its
// outcome into the exit status, printing a failure as two lines on standard error.

#include <string>
#include <vector>

#include "config/utf8.hpp"
#include "lib/config_path.hpp"
#include "lib/run.hpp"
#include "platform/console.hpp"

namespace {

int report(const tolva::Error& error) {
  tolva::console::err("Unexpected error: {}", error.display());
  tolva::console::err("Error: {}", error.debug());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!tolva::is_valid_utf8(args[i])) {
      return report(tolva::ConfigPathError(
          tolva::ConfigPathError::NotUnicode{"The command-line argument", args[i]}));
    }
  }
  auto outcome = tolva::run(std::move(args));
  if (!outcome) return report(*outcome.error());
  return 0;
}
