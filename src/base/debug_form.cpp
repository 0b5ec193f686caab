#include "base/debug_form.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "base/utf8.hpp"

namespace tolva::debug_form {
namespace {

// The two-character escape of a character that has one; empty for any other.
std::string_view short_escape(char32_t c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\0':
      return "\\0";
    default:
      return {};
  }
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Decoded character = utf8::decode_next(text, i);
    const std::string_view bytes = text.substr(i, character.length);
    i += character.length;
    const char32_t c = character.code_point;
    if (!character.valid) {
      // Not UTF-8: show the byte itself rather than pass broken text on. A malformed byte is
      // a unit of its own, so each byte of a broken sequence is escaped in turn.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(bytes[0]));
    } else if (const std::string_view escape = short_escape(c); !escape.empty()) {
      out += escape;
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      // C0 controls, DEL and the C1 controls U+0080..U+009F.
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      out += bytes;
    }
  }
  out += '"';
  return out;
}

std::string tuple(std::string_view name, std::string_view inner) {
  return fmt::format("{}({})", name, inner);
}

Record& Record::field(std::string_view name, std::string_view value) {
  text_ += has_fields_ ? ", " : " { ";
  has_fields_ = true;
  text_ += name;
  text_ += ": ";
  text_ += value;
  return *this;
}

std::string Record::finish() const {
  return has_fields_ ? text_ + " }" : text_;
}

}  // namespace tolva::debug_form
