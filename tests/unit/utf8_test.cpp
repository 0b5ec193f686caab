/*
 * Checks the UTF-8 helpers from both sides: validation of whole texts, decoding one unit at a
 * time, counting and encoding. Well-formed and malformed input are kept in separate tables, with
 * rows at the edges where the sequence length changes and around the surrogates. Decoding never
 * refuses input: a bad byte comes back as an invalid unit of length one, and counting follows the
 * same rule. The last test ties encoder, validator and decoder together over every scalar value.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tolva::utf8 {
namespace {

// Bytes as gtest shows them, escaped, for the failure messages.
std::string shown(std::string_view bytes) {
  return ::testing::PrintToString(std::string(bytes));
}

TEST(Utf8, ChecksWholeTextsStrictly) {
  const struct {
    // The text with a nul inside is built with its length, 10, because a plain literal would end
    // at the nul.
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\xA5\x81", true},
      {"\xF4\x8F\xBF\xBF", true},
      {std::string("nul\0inside", 10), true},
      {"caf\xE9", false},
      {"\xC0\xAF", false},
      {"\xE0\x80\xAF", false},
      {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
      {"\xF8\x88\x80\x80\x80", false},
      {"\xC3", false},
      {"\xE2\x82", false},
      {"\x80", false},
      {"\xFF\xFE", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << shown(c.bytes);
}

TEST(Utf8, DecodesWellFormedSequencesOfOneToFourBytes) {
  const struct {
    std::string bytes;
    // Rows sit at the limits of each length: DF BF carries 11 set bits, U+07FF, the last of two
    // bytes, and E0 A0 80 is U+0800, the first of three. U+D7FF and U+E000 lie on either side of
    // the surrogates.
    char32_t code_point;
  } cases[] = {
      {std::string(1, '\0'), U'\0'},
      {"a", U'a'},
      {"\x7F", U'\x7F'},
      {"\xC2\x80", U'\u0080'},
      {"\xC3\xA9", U'\u00E9'},
      {"\xDF\xBF", U'\u07FF'},
      {"\xE0\xA0\x80", U'\u0800'},
      {"\xE2\x82\xAC", U'\u20AC'},
      {"\xED\x9F\xBF", U'\uD7FF'},
      {"\xEE\x80\x80", U'\uE000'},
      {"\xEF\xBF\xBF", U'\uFFFF'},
      {"\xF0\x90\x80\x80", U'\U00010000'},
      {"\xF0\x9F\xA5\x81", U'\U0001F941'},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF'},
  };
  for (const auto& c : cases) {
    // Followed by more text, which the character must not take.
    const std::string text = c.bytes + "z";
    const Decoded decoded = decode_next(text, 0);
    EXPECT_TRUE(decoded.valid) << shown(c.bytes);
    EXPECT_EQ(decoded.code_point, c.code_point) << shown(c.bytes);
    EXPECT_EQ(decoded.length, c.bytes.size()) << shown(c.bytes);
  }
}

TEST(Utf8, DecodesFromTheGivenByteOnward) {
  // The bytes are 'a' at 0, C3 A9 at 1 and 2, and E2 82 AC from 3 to 5, so offsets 1 and 3 are
  // where characters begin.
  const std::string_view text = "a\xC3\xA9\xE2\x82\xAC";
  EXPECT_EQ(decode_next(text, 1).code_point, U'\u00E9');
  EXPECT_EQ(decode_next(text, 3).code_point, U'\u20AC');
  EXPECT_EQ(decode_next(text, 3).length, 3u);
}

// A malformed byte is a unit of its own: one byte consumed, reported invalid, so that loops
// always advance and the bytes after it are read again on their own.
TEST(Utf8, TakesEachMalformedByteAloneAndReportsItInvalid) {
  const struct {
    std::string_view what;
    std::string bytes;
  } cases[] = {
      {"continuation byte 0x80 as lead", "\x80"},
      {"continuation byte 0xBF as lead", "\xBF\xBF"},
      {"lead 0xC0, only ever overlong", "\xC0\x80"},
      {"lead 0xC1, only ever overlong", "\xC1\xBF"},
      {"lead 0xF5, above U+10FFFF", "\xF5\x80\x80\x80"},
      {"lead 0xF8, five-byte form", "\xF8\x88\x80\x80\x80"},
      {"lead 0xFE", "\xFE"},
      {"lead 0xFF", "\xFF\xFE"},
      {"two-byte sequence cut off", "\xC3"},
      {"three-byte sequence cut off after two", "\xE2\x82"},
      {"four-byte sequence cut off after three", "\xF0\x9F\xA5"},
      {"lead followed by ASCII", "\xC3("},
      {"bad third byte", "\xE2\x82("},
      {"bad fourth byte", "\xF0\x9F\xA5("},
      {"overlong three-byte slash", "\xE0\x80\xAF"},
      {"overlong three-byte U+07FF", "\xE0\x9F\xBF"},
      {"overlong four-byte U+FFFF", "\xF0\x8F\xBF\xBF"},
      {"surrogate U+D800", "\xED\xA0\x80"},
      {"surrogate U+DFFF", "\xED\xBF\xBF"},
      {"U+110000", "\xF4\x90\x80\x80"},
  };
  for (const auto& c : cases) {
    const Decoded decoded = decode_next(c.bytes, 0);
    EXPECT_FALSE(decoded.valid) << c.what;
    // One byte even where several belong to the broken sequence: of E2 82 only E2 is taken, and 82
    // is left for the next call.
    EXPECT_EQ(decoded.length, 1u) << c.what;
    EXPECT_EQ(decoded.code_point, replacement_character) << c.what;
    // Validator and decoder have to agree on what is malformed.
    EXPECT_FALSE(is_valid_utf8(c.bytes)) << c.what;
  }
}

TEST(Utf8, ReadsTheByteAfterABrokenSequenceOnItsOwn) {
  // 0xE2 0x82 lacks its third byte; the '(' that stands there is a character of its own.
  const std::string_view text = "\xE2\x82(";
  std::vector<Decoded> units;
  // The step reads the unit that the body has just pushed, so back() is never called on an empty
  // vector. A length of 0 would keep the loop on the same byte forever.
  for (std::size_t i = 0; i < text.size(); i += units.back().length) {
    units.push_back(decode_next(text, i));
  }
  ASSERT_EQ(units.size(), 3u);
  EXPECT_FALSE(units[0].valid);
  EXPECT_FALSE(units[1].valid);
  EXPECT_TRUE(units[2].valid);
  EXPECT_EQ(units[2].code_point, U'(');
}

TEST(Utf8, CountsCharactersWithEachMalformedByteAsOne) {
  const struct {
    std::string text;
    // Neither bytes nor valid characters alone: F0 9F A5 81 E2 82 AC is seven bytes and counts 2,
    // while E2 82 ( is three bytes and counts 3, two malformed ones and the parenthesis.
    std::size_t count;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"caf\xC3\xA9", 4},
      {"\xF0\x9F\xA5\x81\xE2\x82\xAC", 2},
      {"\xE2\x82(", 3},
      {"\xFF\xFE", 2},
      {std::string("a\0b", 3), 3},
  };
  for (const auto& c : cases) EXPECT_EQ(count_code_points(c.text), c.count) << shown(c.text);
}

TEST(Utf8, EncodesScalarValuesInOneToFourBytes) {
  const struct {
    char32_t code_point;
    std::string bytes;
  } cases[] = {
      {U'\0', std::string(1, '\0')},
      {U'a', "a"},
      {U'\x7F', "\x7F"},
      {U'\u0080', "\xC2\x80"},
      {U'\u07FF', "\xDF\xBF"},
      {U'\u0800', "\xE0\xA0\x80"},
      {U'\uFFFF', "\xEF\xBF\xBF"},
      {U'\U00010000', "\xF0\x90\x80\x80"},
      {U'\U0010FFFF', "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    // Cast to an integer so that a failure prints the number; streams do not accept char32_t since
    // C++20.
    EXPECT_EQ(encode(c.code_point), c.bytes) << static_cast<std::uint32_t>(c.code_point);
  }
}

TEST(Utf8, EncodesWhatIsNoScalarValueAsTheReplacementCharacter) {
  for (const char32_t code_point :
       {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    // EF BF BD is U+FFFD in UTF-8.
    EXPECT_EQ(encode(code_point), "\xEF\xBF\xBD") << static_cast<std::uint32_t>(code_point);
  }
}

TEST(Utf8, DecodingAnEncodedScalarValueGivesItBack) {
  for (std::uint32_t value = 0; value <= 0x10FFFF; ++value) {
    // Surrogates would come back as U+FFFD, not as themselves.
    if (value >= 0xD800 && value <= 0xDFFF) continue;
    const std::string bytes = encode(static_cast<char32_t>(value));
    // ASSERT rather than EXPECT, so that a broken encoder stops at the first value instead of
    // reporting over a million.
    ASSERT_TRUE(is_valid_utf8(bytes)) << value;
    const Decoded decoded = decode_next(bytes, 0);
    ASSERT_TRUE(decoded.valid) << value;
    ASSERT_EQ(static_cast<std::uint32_t>(decoded.code_point), value);
    ASSERT_EQ(decoded.length, bytes.size()) << value;
  }
}

}  // namespace
}  // namespace tolva::utf8
