// The command entry (`tolva-sampler-ctl`): one request to the user's running sampler.

#include <string>
#include <vector>

#include "control_protocol/client.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return static_cast<int>(tolva::run_ctl(args, TOLVA_VERSION));
}
