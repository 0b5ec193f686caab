#pragma once
// The program's two options, asked for as the only argument: `--help` and `--version`. Any
// other first argument is the configuration's path, so a file named like an option is reached
// as `./--help`.

#include <string>
#include <string_view>
#include <vector>

namespace tolva {

enum class CommandLineRequest { Run, Help, Version };

// What `args` (the program's name first) ask for.
[[nodiscard]] CommandLineRequest command_line_request(const std::vector<std::string>& args);

// The text `--help` prints, without its last line end.
[[nodiscard]] std::string_view usage_text();

// "tolva-sampler {version}".
[[nodiscard]] std::string version_line(std::string_view version);

}  // namespace tolva
