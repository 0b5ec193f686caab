#include "base/debug_form.hpp"

#include <fmt/format.h>

namespace tolva::debug_form {
namespace {

// Length of the UTF-8 sequence that starts with `lead`, or 0 if it cannot start one.
int sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\0': out += "\\0"; ++i; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", byte);
      ++i;
      continue;
    }
    const int length = sequence_length(byte);
    if (length == 0 || i + length > text.size()) {
      // Not UTF-8: show the byte itself rather than pass broken text on.
      out += fmt::format("\\x{:02x}", byte);
      ++i;
      continue;
    }
    if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      // C1 control characters U+0080..U+009F.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      i += 2;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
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

std::string Record::finish() const { return has_fields_ ? text_ + " }" : text_; }

}  // namespace tolva::debug_form
