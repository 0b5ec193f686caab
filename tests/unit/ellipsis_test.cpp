/*
 * Checks how fit_with_ellipsis cuts a label to a width, using a fixed-width measure so that the
 * expected cuts follow from counting characters.
 */
#include "gui/ellipsis.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.hpp"

namespace tolva::gui {
namespace {

// Every character ten units wide, whatever its script.
float ten_per_character(std::string_view text) {
  return 10.0f * static_cast<float>(utf8::count_code_points(text));
}

TEST(Ellipsis, ALabelIsShortenedToWholeCharactersAndAnEllipsisThatFit) {
  // At width 95 nine characters fit, so eight letters and the ellipsis take 90. At width 5 even
  // the ellipsis, 10 wide, does not fit, yet it is still returned.
  const struct {
    std::string text;
    float width;
    std::string expected;
  } cases[] = {
      {"Kick", 40, "Kick"},
      {"Kick", 1000, "Kick"},
      {"", 0, ""},
      {"Applause and cheering", 60, "Appla…"},
      {"Applause and cheering", 95, "Applause…"},
      {"Applause and cheering", 100, "Applause…"},  // the space before the cut is dropped
      {"Applause and cheering", 15, "…"},
      {"Applause and cheering", 5, "…"},
      {"Ärger über Öl", 50, "Ärge…"},
      {"太鼓の達人の音", 40, "太鼓の…"},
      {"نقرة طبل عالية", 50, "نقرة…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_with_ellipsis(c.text, c.width, ten_per_character), c.expected)
        << c.text << " in " << c.width;
  }
}

TEST(Ellipsis, AMalformedByteCountsAsOneCharacterAndIsNeverSplit) {
  // The literal is split because the \xff escape would otherwise take in the hex digits c, d, e
  // and f.
  const std::string text =
      "ab\xff"
      "cdef";
  EXPECT_EQ(fit_with_ellipsis(text, 40, ten_per_character), "ab\xff…");
}

}  // namespace
}  // namespace tolva::gui
