/*
 * Turns UTF-8 bytes into code points and back. decode_next does the checking: the lead byte fixes
 * the sequence length and the range of the second byte, and the counting and validating loops step
 * by the length it returns. That length is at least 1, so both loops end.
 */
#include "base/utf8.hpp"

namespace tolva {

namespace utf8 {

Decoded decode_next(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  constexpr Decoded malformed{replacement_character, 1, false};
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t code_point = 0;
  unsigned char low = 0x80;  // allowed range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {  // 0xC0 and 0xC1 could only start overlong forms
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return malformed;  // a continuation byte, or a lead byte no scalar value needs
  }
  // The subtraction cannot wrap, as at < text.size(); the check comes before any read past the
  // lead byte.
  if (text.size() - at < length) return malformed;
  if (byte(1) < low || byte(1) > high) return malformed;
  for (std::size_t k = 1; k < length; ++k) {
    // The second byte has already met its narrower range above; later ones need only be
    // continuation bytes.
    if (k > 1 && (byte(k) < 0x80 || byte(k) > 0xBF)) return malformed;
    // Each byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
    code_point = (code_point << 6) | (byte(k) & 0x3F);
  }
  return {code_point, length, true};
}

std::string encode(char32_t code_point) {
  if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) {
    code_point = replacement_character;
  }
  const auto unit = [](char32_t bits) { return static_cast<char>(bits); };
  if (code_point < 0x80) return {unit(code_point)};
  // U+00E9 gives C3 A9: 0xE9 >> 6 is 3, and its low six bits are 0x29.
  if (code_point < 0x800) return {unit(0xC0 | (code_point >> 6)), unit(0x80 | (code_point & 0x3F))};
  if (code_point < 0x10000) {
    return {unit(0xE0 | (code_point >> 12)), unit(0x80 | ((code_point >> 6) & 0x3F)),
            unit(0x80 | (code_point & 0x3F))};
  }
  return {unit(0xF0 | (code_point >> 18)), unit(0x80 | ((code_point >> 12) & 0x3F)),
          unit(0x80 | ((code_point >> 6) & 0x3F)), unit(0x80 | (code_point & 0x3F))};
}

std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += decode_next(text, i).length) ++count;
  return count;
}

}  // namespace utf8

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const utf8::Decoded next = utf8::decode_next(bytes, i);
    if (!next.valid) return false;
    i += next.length;
  }
  return true;
}

}  // namespace tolva
