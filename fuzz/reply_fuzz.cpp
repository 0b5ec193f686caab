// Fuzz target for the command's reading of an answer: any bytes, as whatever listens on the
// socket may send them, give an answer whose every printed text is free of control characters
// (but the tabs between a bank line's fields), never a crash, a hang, a leak or undefined
// behaviour.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "control_protocol/reply.hpp"

namespace {

void require_printable(std::string_view text, bool tabs) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && !(tabs && byte == '\t')) || byte == 0x7F) std::abort();
    // C1 controls are two bytes in UTF-8: C2 80 to C2 9F.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next < 0xA0) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto answer = tolva::reply::parse(text);
  for (const auto& bank : answer.banks) require_printable(bank, true);
  require_printable(answer.message, false);
  return 0;
}
