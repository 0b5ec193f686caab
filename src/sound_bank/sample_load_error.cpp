/*
 * Renders the too-large error, giving both byte counts in MiB with one decimal: 1,572,864 bytes
 * reads as "1.5 MiB".
 */
#include "sound_bank/sample_load_error.hpp"

#include <fmt/format.h>

namespace tolva {
namespace {

std::string mebibytes(std::uint64_t bytes) {
  return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

}  // namespace

std::string SampleLoadError::TooLarge::display() const {
  return fmt::format(
      "Sample too large: decoded it needs at least {} of memory, more than the {} "
      "available",
      mebibytes(needed_bytes), mebibytes(available_bytes));
}

}  // namespace tolva
