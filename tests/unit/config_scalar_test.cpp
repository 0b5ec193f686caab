/*
 * Checks the exact text given for configuration values: float_text turns a double into decimal
 * text, and found_value describes a whole event by its kind and, for a scalar, by the type its
 * text resolves to. Each table row pairs an input with its expected text, which is printed if the
 * row fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "yaml/scalar_value.hpp"

namespace tolva {
namespace {

// Sets the value alone, so the tables rely on a default event being an unquoted scalar.
DocumentEvent plain(std::string text) {
  DocumentEvent event;
  event.value = std::move(text);
  return event;
}

TEST(ConfigScalar, FloatTextHasNoExponentAndOneDecimalAtLeast) {
  const struct {
    double number;
    std::string text;
  } cases[] = {
      {1.5, "1.5"},
      {1000.0, "1000.0"},
      {0.001, "0.001"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e20, "100000000000000000000.0"},
      {1.25e-7, "0.000000125"},
      {0.1, "0.1"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  // Comparing text rather than doubles lets the table tell -0.0 from 0.0 and check NaN, which is
  // unequal even to itself.
  for (const auto& c : cases) EXPECT_EQ(float_text(c.number), c.text) << c.text;
}

TEST(ConfigScalar, RendersTheFoundValue) {
  const struct {
    std::string text;
    std::string found;
  } cases[] = {
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"~", "unit value"},
      {"null", "unit value"},
      {"", "unit value"},
      {"12", "integer `12`"},
      {"-12", "integer `-12`"},
      {"+0o777", "integer `511`"},
      {"-0", "integer `0`"},
      {"340282366920938463463374607431768211455",
       "integer `340282366920938463463374607431768211455`"},
      {"340282366920938463463374607431768211456",
       "integer `340282366920938463463374607431768211456`"},
      {"-0x1000000000000000000000000000000000", "integer `-0x1000000000000000000000000000000000`"},
      {"2.50", "floating point `2.5`"},
      {".Inf", "floating point `inf`"},
      {"-.INF", "floating point `-inf`"},
      {".NAN", "floating point `NaN`"},
      {"00", "string \"00\""},
      {"+.nan", "string \"+.nan\""},
      {"1.2.3", "string \"1.2.3\""},
      {"yes", "string \"yes\""},
      {"a\tb", "string \"a\\tb\""},
  };
  // +0o777 is 7*64 + 7*8 + 7 = 511, while the long hexadecimal row keeps its spelling. The two
  // long decimal rows are 2^128 - 1 and 2^128.
  for (const auto& c : cases) EXPECT_EQ(found_value(plain(c.text)), c.found) << c.text;

  // Quoting settles the type: the same text unquoted is a boolean in the table above.
  DocumentEvent quoted = plain("true");
  quoted.style = YamlScalarStyle::Quoted;
  EXPECT_EQ(found_value(quoted), "string \"true\"");
  DocumentEvent sequence;
  sequence.kind = YamlEventKind::SequenceStart;
  EXPECT_EQ(found_value(sequence), "sequence");
  DocumentEvent map;
  map.kind = YamlEventKind::MappingStart;
  EXPECT_EQ(found_value(map), "map");
}

}  // namespace
}  // namespace tolva
