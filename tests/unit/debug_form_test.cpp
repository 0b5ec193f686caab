/*
 * Checks that quoted escapes text for debug output and that Record and tuple lay out values
 * already in their final form, so raw text goes through quoted before it becomes a field.
 */
#include "base/debug_form.hpp"

#include <gtest/gtest.h>

#include "base/utf8.hpp"

namespace tolva::debug_form {
namespace {

TEST(DebugForm, QuotesAndEscapesText) {
  const struct {
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"line\nbreak\ttab\rret", R"("line\nbreak\ttab\rret")"},
      {std::string_view("nul\0", 4), R"("nul\0")"},
      {"\x1b[0m", R"("\u{1b}[0m")"},
      {"\x7f", R"("\u{7f}")"},
      {"caf\xc3\xa9 \xf0\x9f\xa5\x81", "\"caf\xc3\xa9 \xf0\x9f\xa5\x81\""},
      {"\xc2\x85", R"("\u{85}")"},
      {"it's", R"("it's")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.text), c.expected) << c.text;
}

// Bytes that are not UTF-8 are escaped one by one, each byte of a broken sequence included,
// so the debug form itself is always well-formed; what follows a broken sequence is shown as
// usual.
TEST(DebugForm, EscapesEveryByteThatIsNotUtf8) {
  // Some cases have lead and continuation bytes in order yet are invalid: C0 AF and E0 80 AF are
  // overlong, ED A0 80 is the surrogate U+D800, and F4 90 80 80 is U+110000.
  const struct {
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      {"caf\xe9", R"("caf\xe9")"},
      {"\x80\xbf", R"("\x80\xbf")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xf5\x80\x80\x80", R"("\xf5\x80\x80\x80")"},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"cut \xe2\x82", R"("cut \xe2\x82")"},
      {"\xc3(", R"("\xc3(")"},
      {"\xe2\x82(\xc3\xa9", "\"\\xe2\\x82(\xc3\xa9\""},
      {"\xf0\x9f\xa5\"", R"("\xf0\x9f\xa5\"")"},
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
  };
  for (const auto& c : cases) {
    // A failure prints the expected form, since the input itself is not valid UTF-8.
    EXPECT_EQ(quoted(c.text), c.expected) << c.expected;
    EXPECT_TRUE(is_valid_utf8(quoted(c.text))) << c.expected;
  }
}

TEST(DebugForm, RecordsAndTuples) {
  // Without fields the name stands alone, with no braces.
  EXPECT_EQ(Record("Send").finish(), "Send");
  EXPECT_EQ(Record("Recv").field("source", "Disconnected").finish(),
            "Recv { source: Disconnected }");
  EXPECT_EQ(
      Record("JoinPanic").field("join_error_str", quoted("x")).field("join_error", "Any").finish(),
      R"(JoinPanic { join_error_str: "x", join_error: Any })");
  EXPECT_EQ(tuple("WindowFailed", "Glfw(65544)"), "WindowFailed(Glfw(65544))");
}

}  // namespace
}  // namespace tolva::debug_form
