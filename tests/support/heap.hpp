#pragma once
// The heap as the allocator counts it: what a program holds, without anything counting inside
// the code under test.

#include <cstddef>

namespace tolva::testing {

// Bytes handed out by malloc and new and not yet freed, over every thread. Under AddressSanitizer
// or ThreadSanitizer, whose allocator replaces the C library's, that allocator's own count.
[[nodiscard]] std::size_t heap_in_use();

}  // namespace tolva::testing
