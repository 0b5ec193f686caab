/*
 * Decides what a YAML scalar means and writes values back as text for messages. read_scalar tries
 * null, boolean, integer and float in that order, and leaves the reading at its default when none
 * fits or the scalar is not plain. found_value describes a node through that reading, taking an
 * integer's text from integer_text and a float's from float_text.
 */
#include "yaml/scalar_value.hpp"

#include <fmt/format.h>
#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/debug_form.hpp"

namespace tolva {
namespace {

__extension__ using u128 = unsigned __int128;

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Above every base in use, so the caller's `digit >= base` test refuses the character.
  return 99;
}

bool is_decimal_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string u128_text(u128 value) {
  if (value == 0) return "0";
  std::string digits;
  while (value != 0) {
    // The lowest digit comes out first, so each one goes in front.
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return digits;
}

// Decimal digits (a lone 0 or no leading 0), 0x hexadecimal, 0o octal or 0b binary, after an
// optional + or -.
bool read_integer(std::string_view text, ScalarReading& reading) {
  std::string_view rest = text;
  bool negative = false;
  if (rest.starts_with('+') || rest.starts_with('-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  int base = 10;
  if (rest.starts_with("0x")) base = 16;
  if (rest.starts_with("0o")) base = 8;
  if (rest.starts_with("0b")) base = 2;
  if (base != 10) rest.remove_prefix(2);
  // Refuses an empty text, a lone sign and a bare prefix such as 0x.
  if (rest.empty()) return false;
  // Applies to base 10 only: 007 is refused, 0x007 is read as 7.
  if (base == 10 && rest.size() > 1 && rest.front() == '0') return false;

  u128 value = 0;
  bool too_wide = false;  // more than 128 bits: the digits are kept as written
  constexpr u128 u128_max = ~u128{0};
  for (const char c : rest) {
    const int digit = digit_value(c);
    // `reading` is not written before the loop ends, so a refused text leaves it untouched for
    // read_float.
    if (digit >= base) return false;
    const auto b = static_cast<u128>(base);
    // Tests `value * b + digit > u128_max` without computing the overflowing product. Once too
    // wide, `value` wraps and is no longer used, but the loop goes on so that the remaining digits
    // are still checked.
    if (value > (u128_max - static_cast<u128>(digit)) / b) too_wide = true;
    value = value * b + static_cast<u128>(digit);
  }

  reading.kind = ScalarReading::Kind::Integer;
  // -0 becomes plain 0.
  reading.negative = negative && (too_wide || value != 0);
  // A value above 64 bits leaves the magnitude unset and is carried by integer_text alone.
  if (!too_wide && value <= std::numeric_limits<std::uint64_t>::max()) {
    reading.magnitude = static_cast<std::uint64_t>(value);
  }
  // `rest` has lost its sign and prefix, so a based number steps back 2 to regain the prefix. For
  // -0x and 33 digits f: 36 - 33 - 2 = 1, which starts the text at 0x; the minus is added below.
  const std::string magnitude_text =
      too_wide ? std::string(text.substr(text.size() - rest.size() - (base == 10 ? 0 : 2)))
               : u128_text(value);
  reading.integer_text = (reading.negative ? "-" : "") + magnitude_text;
  return true;
}

// Digits with an optional decimal point and exponent, at least one mantissa digit.
bool looks_like_decimal_number(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t mantissa_digits = 0;
  while (i < text.size() && is_decimal_digit(text[i])) ++i, ++mantissa_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_decimal_digit(text[i])) ++i, ++mantissa_digits;
  }
  // Accepts 5. and .5 but refuses a lone point or e5.
  if (mantissa_digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && is_decimal_digit(text[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  // Anything left over, as in 1.2.3, makes it text.
  return i == text.size();
}

// Leading zeros followed by digits only, such as 007: text, not a number.
bool digits_with_leading_zero(std::string_view text) {
  if (text.starts_with('+') || text.starts_with('-')) text.remove_prefix(1);
  // A lone 0 is not such a text. 00.5 is not either, since the point fails the digit test below,
  // so it can still be read as a float.
  if (text.size() < 2 || text.front() != '0') return false;
  for (const char c : text) {
    if (!is_decimal_digit(c)) return false;
  }
  return true;
}

double parse_decimal(std::string_view text) {
  // The "C" locale, whatever the process's locale is.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  // strtod_l needs a terminating null, which a string_view does not promise.
  const std::string copy(text);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

bool read_float(std::string_view text, ScalarReading& reading) {
  std::string_view unsigned_text = text;
  // Only a plus is dropped, and only for the infinity test: +.inf is infinity, while +.nan matches
  // nothing and stays text.
  if (unsigned_text.starts_with('+')) unsigned_text.remove_prefix(1);
  double number = 0;
  if (unsigned_text == ".inf" || unsigned_text == ".Inf" || unsigned_text == ".INF") {
    number = std::numeric_limits<double>::infinity();
  } else if (text == "-.inf" || text == "-.Inf" || text == "-.INF") {
    number = -std::numeric_limits<double>::infinity();
  } else if (text == ".nan" || text == ".NaN" || text == ".NAN") {
    number = std::numeric_limits<double>::quiet_NaN();
  } else if (looks_like_decimal_number(text) && !digits_with_leading_zero(text)) {
    number = parse_decimal(text);
    // 1e999 parses to infinity and is refused here.
    if (!std::isfinite(number)) return false;  // too large for a double: text
  } else {
    return false;
  }
  reading.kind = ScalarReading::Kind::Float;
  reading.number = number;
  return true;
}

// Quoted scalars and those marked by string_tag fail this test, so a quoted 12 or true stays text.
bool is_plain(const DocumentEvent& event) {
  return event.kind == YamlEventKind::Scalar && event.style == YamlScalarStyle::Plain &&
         !event.string_tag;
}

}  // namespace

bool is_null(const DocumentEvent& event) {
  // Other spellings, such as Null or NULL, are not null here.
  return is_plain(event) && (event.value.empty() || event.value == "~" || event.value == "null");
}

std::string scalar_text(const DocumentEvent& scalar) {
  // Only the plain style counts: a quoted empty scalar stays empty.
  if (scalar.style == YamlScalarStyle::Plain && scalar.value.empty()) return "~";
  return scalar.value;
}

ScalarReading read_scalar(const DocumentEvent& scalar) {
  ScalarReading reading;
  if (!is_plain(scalar)) return reading;
  const std::string_view text = scalar.value;
  if (is_null(scalar)) {
    reading.kind = ScalarReading::Kind::Null;
  } else if (text == "true" || text == "false") {
    reading.kind = ScalarReading::Kind::Boolean;
    reading.boolean = text == "true";
  } else if (!read_integer(text, reading)) {
    // The result can be ignored: on failure read_float has not changed the reading.
    read_float(text, reading);
  }
  return reading;
}

std::string float_text(double number) {
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number > 0 ? "inf" : "-inf";
  char buffer[64];
  // Without a precision, to_chars writes the fewest digits that read back as the same double. The
  // sign is left out here and put back from signbit, so negative zero prints as -0.0.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(number),
                                    std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = scientific.find('e');
  std::string digits;
  for (const char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const std::string_view exponent_text = scientific.substr(e + 1);
  // from_chars accepts a minus but not a plus, so the plus is skipped.
  std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                  exponent_text.data() + exponent_text.size(), exponent);
  // The decimal point sits after `point` digits.
  const long point = static_cast<long>(exponent) + 1;
  std::string text = std::signbit(number) ? "-" : "";
  if (point <= 0) {
    // 0.00125 is 1.25e-03: digits 125, point -2, so two zeros go between "0." and the digits.
    text += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // 1500 is 1.5e+03: digits 15, point 4, so two zeros and ".0" follow. The ".0" keeps a whole
    // float distinct from an integer.
    text += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    // 12.5 is 1.25e+01: digits 125, point 2, so the split falls after 12.
    text += digits.substr(0, static_cast<std::size_t>(point)) + "." +
            digits.substr(static_cast<std::size_t>(point));
  }
  return text;
}

std::string found_value(const DocumentEvent& node) {
  if (node.kind == YamlEventKind::SequenceStart) return "sequence";
  if (node.kind == YamlEventKind::MappingStart) return "map";
  const ScalarReading reading = read_scalar(node);
  switch (reading.kind) {
    case ScalarReading::Kind::Null:
      return "unit value";
    case ScalarReading::Kind::Boolean:
      return fmt::format("boolean `{}`", reading.boolean);
    case ScalarReading::Kind::Integer:
      return fmt::format("integer `{}`", reading.integer_text);
    case ScalarReading::Kind::Float:
      return fmt::format("floating point `{}`", float_text(reading.number));
    case ScalarReading::Kind::String:
      break;
  }
  // Quoted from the node's value as it stands, so an empty quoted scalar is shown as an empty
  // string.
  return "string " + debug_form::quoted(node.value);
}

}  // namespace tolva
