// Fuzz target for the configuration reader: any bytes give a Config or an error with its two
// renderings, never a crash, a hang, a leak or undefined behaviour.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/utf8.hpp"
#include "config/config_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!tolva::is_valid_utf8(text)) return 0;  // load_config stops there, before the reader
  const auto config = tolva::read_config(text);
  if (!config) {
    // Both renderings must be computable for every error.
    volatile std::size_t length = config.error().display().size() + config.error().debug().size();
    (void)length;
  }
  return 0;
}
