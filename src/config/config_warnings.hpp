#pragma once
// Likely mistakes in a configuration that loads: a key given to two banks, `key: #` read as a
// comment, a title given to two banks, an empty title, no banks at all, a loop crossfade on a
// bank that does not loop. Each is one line, "Warning: ...", naming the place as the reader's
// errors do; the program goes on as the file says.

#include <string>
#include <vector>

#include "config/config.hpp"

namespace tolva {

// The warning lines for `config`, in the order of the banks.
[[nodiscard]] std::vector<std::string> config_warnings(const Config& config);

}  // namespace tolva
