#pragma once
// Reading and writing UTF-8, one character at a time.
//
// A malformed byte is a unit of its own: decode_next() consumes it alone (length 1) and reports
// it invalid. So a loop over text always advances, a character never swallows the bytes after a
// broken sequence (they are read again, each on its own merits), and a caller that shows text
// can escape exactly the bytes that are not UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolva {

// True when `bytes` are well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no cut-off sequence.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

namespace utf8 {

inline constexpr char32_t replacement_character = U'\uFFFD';

struct Decoded {
  char32_t code_point;  // replacement_character when not valid
  std::size_t length;   // bytes consumed: the whole sequence, or 1 for a malformed byte
  bool valid;
};

// The character that starts at byte `at` of `text`; requires at < text.size().
[[nodiscard]] Decoded decode_next(std::string_view text, std::size_t at);

// The UTF-8 bytes of a Unicode scalar value; a surrogate or anything above U+10FFFF gives the
// replacement character, so the result is always well-formed.
[[nodiscard]] std::string encode(char32_t code_point);

// The characters in `text`, each malformed byte counting as one.
[[nodiscard]] std::size_t count_code_points(std::string_view text);

}  // namespace utf8
}  // namespace tolva
