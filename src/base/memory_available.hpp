#pragma once
// How much more memory this process can take: the least of what the machine has available,
// what the process's address-space and data limits leave, and what its control group allows.
// Read afresh at each call, so each load sees what the ones before it took.

#include <cstdint>

namespace tolva {

// In bytes. A source that cannot be read does not limit; with none readable, the result is
// UINT64_MAX.
[[nodiscard]] std::uint64_t memory_available();

}  // namespace tolva
