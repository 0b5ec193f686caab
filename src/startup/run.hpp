#pragma once
// The start-up routine: choose and report the configuration file, load it, report the sample
// directory, then hand over to the running stage.

#include <expected>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tolva {

// `args` are the command-line arguments, the program's name first. Writes
// "Using config file: {}" and "Relative path for sample files is {}" to standard output, then
// the configuration's warnings ("Warning: ...") to standard error.
[[nodiscard]] std::expected<void, AnyError> run(std::vector<std::string> args);

}  // namespace tolva
