/*
 * Rewrites text so that control characters reach the output as visible escapes. The text is
 * decoded one UTF-8 unit at a time; each unit is copied, or spelled by the same routine that
 * formats a single key. Bytes that do not decode are written in hexadecimal.
 */
#include "base/escape.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace tolva {

bool is_control(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0);
}

std::string format_key(char32_t key) {
  switch (key) {
    case U'\x1B':
      return "\\e";
    case U'\t':
      return "\\t";
    case U'\r':
      return "\\r";
    case U'\n':
      return "\\n";
    case U'\b':
      return "\\b";
    case U'\0':
      return "\\0";
    case U'\\':
      return "\\\\";
    default:
      break;
  }
  // Comes after the named cases, since six of those are controls too; U+009B has no name and
  // becomes \x9B.
  if (is_control(key)) return fmt::format("\\x{:02X}", static_cast<unsigned>(key));
  return utf8::encode(key);
}

std::string escape_controls(std::string_view text, Keep keep) {
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = utf8::decode_next(text, at);
    const std::string_view bytes = text.substr(at, decoded.length);
    at += decoded.length;
    if (!decoded.valid) {
      // A malformed byte is a unit of its own, so the first byte is the whole unit.
      escaped += fmt::format("\\x{:02X}", static_cast<unsigned char>(bytes[0]));
    } else if ((decoded.code_point == U'\t' && keep.tab) ||
               (decoded.code_point == U'\\' && keep.backslash) ||
               (decoded.code_point != U'\\' && !is_control(decoded.code_point))) {
      escaped += bytes;
    } else {
      escaped += format_key(decoded.code_point);
    }
  }
  return escaped;
}

std::string printable(std::string_view text) {
  return escape_controls(text, Keep{.backslash = true});
}

}  // namespace tolva
