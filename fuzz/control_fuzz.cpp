// Fuzz target for the control request parser: any bytes, as the listener may read them from a
// connection, give a request or an error with its two renderings, never a crash, a hang, a leak
// or undefined behaviour. A key that parses is written back and read again to itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "control_protocol/request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto request = tolva::parse_request(line);
  if (!request) {
    volatile std::size_t length = request.error().display().size() + request.error().debug().size();
    (void)length;
    return 0;
  }
  if (request->kind == tolva::ControlRequest::Kind::Key) {
    const auto again = tolva::parse_key(tolva::format_key(request->key));
    if (!again || *again != request->key) std::abort();
  }
  return 0;
}
