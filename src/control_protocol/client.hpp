#pragma once
// The command's side: `tolva-sampler-ctl VERB [ARGUMENT...]` sends one request to the user's
// running sampler, prints what it answers and returns the exit status.

#include <string>
#include <string_view>
#include <vector>

namespace tolva {

// The exit statuses of tolva-sampler-ctl, one for each way a request can end.
enum class CtlStatus : int {
  Taken = 0,      // the sampler took the request
  Refused = 1,    // the sampler refused it, or did not answer
  Usage = 2,      // bad usage: nothing was sent
  NoSampler = 3,  // no sampler of this user listens (none runs, or its socket is stale)
  NoBank = 4,     // no bank has that title or key
};

// Runs the command with its arguments (without the program name).
[[nodiscard]] CtlStatus run_ctl(const std::vector<std::string>& args, std::string_view version);

}  // namespace tolva
