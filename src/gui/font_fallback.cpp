/*
 * Finds substitute fonts by elimination: a list of missing characters shrinks at each stage, and
 * the work stops as soon as it is empty. The distinct characters of the text come first, then
 * ASCII and whatever the primary font covers are struck out. Fontconfig sorts the installed fonts
 * against the rest, and each usable font in that order claims the characters it has. The
 * fontconfig objects created here are held by owning pointers, while strings and character sets
 * read out of a pattern are borrowed from it.
 */
#include "gui/font_fallback.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <memory>

#include "base/utf8.hpp"

namespace tolva::gui {
namespace {

struct ConfigDelete {
  void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
struct PatternDelete {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct CharSetDelete {
  void operator()(FcCharSet* set) const { FcCharSetDestroy(set); }
};
struct FontSetDelete {
  void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};

// Whether the drawing layer can rasterise the font: outlines, not colour bitmaps.
bool draws_outlines(FcPattern* font) {
  // A property the pattern doesn't carry counts in the font's favour: only an explicit colour flag
  // or an explicit lack of outlines rejects it.
  FcBool value = FcFalse;
  if (FcPatternGetBool(font, FC_COLOR, 0, &value) == FcResultMatch && value) return false;
  if (FcPatternGetBool(font, FC_OUTLINE, 0, &value) == FcResultMatch && !value) return false;
  return true;
}

}  // namespace

std::vector<char32_t> characters_of(std::string_view text, char32_t highest) {
  std::vector<char32_t> found;
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = utf8::decode_next(text, at);
    // Advances before any character is skipped, so that the `continue` below can't loop on the
    // same bytes.
    at += decoded.length;
    const char32_t code_point = decoded.code_point;
    if (!decoded.valid || code_point < 0x20 || code_point > highest) continue;
    if (std::ranges::find(found, code_point) == found.end()) found.push_back(code_point);
  }
  return found;
}

std::vector<FallbackFont> fallback_fonts(const std::string& primary_file, std::string_view text,
                                         char32_t highest) {
  std::vector<char32_t> missing = characters_of(text, highest);
  std::erase_if(missing, [](char32_t code_point) { return code_point < 0x7F; });
  if (missing.empty()) return {};
  // A configuration of our own, made and let go here: fontconfig's shared one would stay
  // loaded for the life of the process.
  std::unique_ptr<FcConfig, ConfigDelete> config(FcInitLoadConfigAndFonts());
  if (!config) return {};

  if (!primary_file.empty()) {
    int faces = 0;
    std::unique_ptr<FcPattern, PatternDelete> primary(FcFreeTypeQuery(
        reinterpret_cast<const FcChar8*>(primary_file.c_str()), 0, nullptr, &faces));
    FcCharSet* has = nullptr;
    // If the file can't be read or gives no character set, nothing is struck out and every
    // character past ASCII is looked for elsewhere.
    if (primary && FcPatternGetCharSet(primary.get(), FC_CHARSET, 0, &has) == FcResultMatch) {
      std::erase_if(missing,
                    [&](char32_t code_point) { return FcCharSetHasChar(has, code_point); });
    }
  }
  if (missing.empty()) return {};

  std::unique_ptr<FcCharSet, CharSetDelete> wanted(FcCharSetCreate());
  for (const char32_t code_point : missing) FcCharSetAddChar(wanted.get(), code_point);
  std::unique_ptr<FcPattern, PatternDelete> pattern(FcPatternCreate());
  FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());
  FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  FcConfigSubstitute(config.get(), pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  // Untrimmed (FcFalse): trimming drops fonts that add no coverage to earlier ones, which could
  // lose an outline font behind a colour font rejected below.
  std::unique_ptr<FcFontSet, FontSetDelete> sorted(
      FcFontSort(config.get(), pattern.get(), FcFalse, nullptr, &result));
  if (!sorted) return {};

  std::vector<FallbackFont> fonts;
  for (int position = 0; position < sorted->nfont && !missing.empty(); ++position) {
    FcPattern* font = sorted->fonts[position];
    FcChar8* file = nullptr;
    FcCharSet* has = nullptr;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch) continue;
    if (!draws_outlines(font)) continue;
    FallbackFont fallback{
        .file = reinterpret_cast<const char*>(file), .index = 0, .code_points = {}};
    (void)FcPatternGetInteger(font, FC_INDEX, 0, &fallback.index);
    // The predicate also moves characters: with U+4E2D and U+266B missing, a font that has only
    // U+4E2D takes it, and U+266B stays for later fonts.
    std::erase_if(missing, [&](char32_t code_point) {
      if (!FcCharSetHasChar(has, code_point)) return false;
      fallback.code_points.push_back(code_point);
      return true;
    });
    if (!fallback.code_points.empty()) fonts.push_back(std::move(fallback));
  }
  return fonts;
}

}  // namespace tolva::gui
