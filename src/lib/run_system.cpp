#include "lib/run_system.hpp"

namespace tolva {

// The workers and the window are not wired in yet: the program ends after the configuration
// stage.
std::expected<void, AnyError> run_system(const Config&) { return {}; }

}  // namespace tolva
