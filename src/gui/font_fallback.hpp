#pragma once
// The system's fonts that draw what the window's own font cannot: found with fontconfig, for
// the characters of the texts the window will show, so that a title in another script, or a
// symbol, draws instead of showing the missing-glyph box.

#include <string>
#include <string_view>
#include <vector>

namespace tolva::gui {

struct FallbackFont {
  std::string file;
  int index = 0;                      // the face within a collection (.ttc)
  std::vector<char32_t> code_points;  // what it is to draw: only what no font before it has
};

// The distinct printable characters of `text` (from U+0020) up to `highest`, in order of first
// appearance.
[[nodiscard]] std::vector<char32_t> characters_of(std::string_view text, char32_t highest);

// For the characters of `text` (up to `highest`, the last code point the drawing layer keeps)
// that the font in `primary_file` lacks: the fonts that have them, in fontconfig's order of
// preference for them, each with the characters it is to draw. Colour fonts (bitmaps) and
// fonts without outlines are passed over: the drawing layer rasterises outlines only. A
// character no font has is left out; an empty `primary_file` lacks everything past ASCII.
[[nodiscard]] std::vector<FallbackFont> fallback_fonts(const std::string& primary_file,
                                                       std::string_view text, char32_t highest);

}  // namespace tolva::gui
