/*
 * Turns one request line into a ControlRequest, or into the RequestError that says why not.
 * parse_request checks the line as a whole, splits it at its first blank and lets the verb decide
 * whether an argument must or must not follow. The argument of "key" goes on to parse_key, which
 * hands text that starts with a backslash to parse_escape. The functions share no state, and the
 * first fault found ends the parse.
 */
#include "control_protocol/request.hpp"

#include <fmt/format.h>

#include <optional>

#include "base/utf8.hpp"

namespace tolva {
namespace {

// `reason` is a predicate without a subject, because BadKey's display puts the quoted key in front
// of it.
std::unexpected<RequestError> bad_key(std::string_view text, std::string reason) {
  return std::unexpected(RequestError(RequestError::BadKey{std::string(text), std::move(reason)}));
}

// The optional keeps "no such name" apart from the NUL character, which '0' yields as a real
// value.
std::optional<char32_t> named_escape(char name) {
  switch (name) {
    case 'e':
      return U'\x1B';
    case 't':
      return U'\t';
    case 'r':
      return U'\r';
    case 'n':
      return U'\n';
    case 'b':
      return U'\b';
    case '0':
      return U'\0';
    case '\\':
      return U'\\';
    default:
      return std::nullopt;
  }
}

// Each digit moves the value up four bits: "1B" gives 0x1, then 0x10 | 0xB = 0x1B. Eight digits
// fill a char32_t and more would push the first ones out, so the caller has to bound the length.
std::optional<char32_t> hex_value(std::string_view digits) {
  char32_t value = 0;
  for (const char digit : digits) {
    value <<= 4;
    if (digit >= '0' && digit <= '9') {
      value |= static_cast<char32_t>(digit - '0');
    } else if (digit >= 'a' && digit <= 'f') {
      value |= static_cast<char32_t>(digit - 'a' + 10);
    } else if (digit >= 'A' && digit <= 'F') {
      value |= static_cast<char32_t>(digit - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

// Needs a backslash and at least one more character, since text[1] is read unchecked; parse_key
// makes sure of both.
std::expected<char32_t, RequestError> parse_escape(std::string_view text) {
  if (text.size() == 2) {
    if (auto named = named_escape(text[1])) return *named;
  }
  const std::size_t digits = text[1] == 'x' ? 2 : text[1] == 'u' ? 4 : text[1] == 'U' ? 8 : 0;
  if (digits == 0)
    return bad_key(text, "is not an escape (known: \\e \\t \\r \\n \\b \\0 \\\\ \\x \\u \\U)");
  // The count is exact, so "\x1B" passes with 2 + 2 characters, while "\x1" and "\x01B" are
  // refused.
  if (text.size() != 2 + digits) {
    return bad_key(text, fmt::format("needs exactly {} hexadecimal digits", digits));
  }
  const auto value = hex_value(text.substr(2));
  if (!value) return bad_key(text, "has a digit that is not hexadecimal");
  if (*value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) {
    return bad_key(text, "is not a Unicode character");
  }
  return *value;
}

}  // namespace

std::expected<char32_t, RequestError> parse_key(std::string_view text) {
  if (text.empty()) return bad_key(text, "is empty");
  // A lone backslash is too short to be an escape and goes on to be decoded as the character
  // itself.
  if (text.size() >= 2 && text[0] == '\\') return parse_escape(text);
  const auto first = utf8::decode_next(text, 0);
  if (!first.valid) return std::unexpected(RequestError(RequestError::NotUtf8{}));
  // Counts code points: a letter followed by a combining mark is refused like "ab", though it
  // shows as one character.
  if (first.length != text.size()) return bad_key(text, "is more than one character");
  return first.code_point;
}

std::expected<ControlRequest, RequestError> parse_request(std::string_view line) {
  if (line.size() > kMaxRequestBytes) {
    return std::unexpected(RequestError(RequestError::TooLong{kMaxRequestBytes}));
  }
  if (!is_valid_utf8(line)) return std::unexpected(RequestError(RequestError::NotUtf8{}));
  // Removed before the test for emptiness, so that a bare carriage return counts as an empty
  // request.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // a line from a terminal
  if (line.empty()) return std::unexpected(RequestError(RequestError::Empty{}));

  // Only the first blank separates; later ones belong to the argument. "play Big Drum" asks for
  // the title "Big Drum", and "key" followed by two blanks means the space key.
  const auto blank = line.find(' ');
  const std::string_view verb = line.substr(0, blank);
  const std::optional<std::string_view> argument =
      blank == std::string_view::npos ? std::nullopt : std::optional(line.substr(blank + 1));

  // A verb with a blank but nothing after it counts as lacking its argument too.
  const auto needs_argument = [&]() -> std::expected<std::string_view, RequestError> {
    if (!argument || argument->empty()) {
      return std::unexpected(RequestError(RequestError::MissingArgument{std::string(verb)}));
    }
    return *argument;
  };
  const auto takes_none =
      [&](ControlRequest::Kind kind) -> std::expected<ControlRequest, RequestError> {
    // Tests for presence, not content: "stop" with one trailing blank has an empty argument and is
    // refused.
    if (argument)
      return std::unexpected(RequestError(RequestError::ExtraArgument{std::string(verb)}));
    return ControlRequest{.kind = kind};
  };

  if (verb == "play" || verb == "release") {
    auto title = needs_argument();
    if (!title) return std::unexpected(std::move(title.error()));
    return ControlRequest{
        .kind = verb == "play" ? ControlRequest::Kind::Play : ControlRequest::Kind::Release,
        .title = std::string(*title)};
  }
  if (verb == "key") {
    auto text = needs_argument();
    if (!text) return std::unexpected(std::move(text.error()));
    auto key = parse_key(*text);
    if (!key) return std::unexpected(std::move(key.error()));
    return ControlRequest{.kind = ControlRequest::Kind::Key, .key = *key};
  }
  if (verb == "stop") return takes_none(ControlRequest::Kind::Stop);
  if (verb == "list") return takes_none(ControlRequest::Kind::List);
  if (verb == "reload") return takes_none(ControlRequest::Kind::Reload);
  return std::unexpected(RequestError(RequestError::UnknownVerb{std::string(verb)}));
}

}  // namespace tolva
