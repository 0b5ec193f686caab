/*
 * Drives libyaml one event at a time and turns each raw event into a value that owns its strings,
 * so that libyaml's memory can be released before the event is returned. When parsing fails, the
 * error is built from the state libyaml leaves in its parser: the message passes through a table
 * of rewordings, and the position comes from libyaml's mark or, for errors in the raw bytes, from
 * counting through the text again. The input is never copied, and both the parser and the error
 * path go back to it.
 */
#include "yaml/yaml_events.hpp"

#include <fmt/format.h>
#include <yaml.h>

#include <array>
#include <utility>

#include "base/utf8.hpp"

namespace tolva {
namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

std::string_view without_byte_order_mark(std::string_view text) {
  return text.starts_with(byte_order_mark) ? text.substr(byte_order_mark.size()) : text;
}

// The position of a byte offset, counted the way the parser counts marks: characters, with
// CR LF, CR, LF, NEL, LS and PS each ending a line. A malformed byte counts as one character.
YamlMark mark_at_byte(std::string_view text, std::size_t offset) {
  // Marks leave out a leading byte-order mark, but a byte offset includes it, so its three bytes
  // come off both the text and the offset.
  std::size_t skipped = 0;
  if (text.starts_with(byte_order_mark)) {
    skipped = byte_order_mark.size();
    text.remove_prefix(skipped);
  }
  offset = offset > skipped ? offset - skipped : 0;
  YamlMark mark;
  for (std::size_t i = 0; i < offset && i < text.size();) {
    const utf8::Decoded character = utf8::decode_next(text, i);
    const char32_t c = character.code_point;
    const bool crlf = c == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
    const bool line_break =
        c == '\n' || (c == '\r' && !crlf) || c == U'\u0085' || c == U'\u2028' || c == U'\u2029';
    ++mark.index;
    if (line_break) {
      ++mark.line;
      mark.column = 0;
    } else if (!crlf) {
      ++mark.column;
    }
    i += character.length;
  }
  return mark;
}

// The character at a mark's character index, as UTF-8 text.
std::string_view character_at(std::string_view text, std::size_t index) {
  text = without_byte_order_mark(text);
  std::size_t i = 0;
  // Characters differ in byte length, so the index has to be walked: in "é@", index 1 lies at byte
  // 2 and gives "@".
  for (std::size_t count = 0; i < text.size() && count < index; ++count) {
    i += utf8::decode_next(text, i).length;
  }
  // A mark at the end of the text has no character; the result is then empty.
  if (i >= text.size()) return {};
  return text.substr(i, utf8::decode_next(text, i).length);
}

// libyaml names some situations differently from this system's wording; these pairs of
// (context, problem) get the system's message. Anything else is "context, problem".
struct Rewording {
  std::string_view context;
  std::string_view problem;  // empty: any problem
  std::string_view message;  // empty: the new context followed by the original problem
  std::string_view new_context;
};

// Contexts and problems are compared as whole strings, so they must match libyaml's text to the
// letter, "hexdecimal" included. The first match wins: should a context get several rows, one with
// an empty problem belongs last.
constexpr std::array rewordings{
    Rewording{"while parsing a block node", "did not find expected node content",
              "while parsing a node, did not find expected node content", ""},
    Rewording{"while parsing a flow node", "did not find expected node content",
              "while parsing a node, did not find expected node content", ""},
    Rewording{"while parsing a flow sequence", "did not find expected ',' or ']'",
              "while parsing a flow sequence, expected ',' or ']'", ""},
    Rewording{"while scanning a simple key", "could not find expected ':'", "simple key expect ':'",
              ""},
    Rewording{"while scanning a plain scalar", "found a tab character that violates indentation",
              "while scanning a plain scalar, found a tab", ""},
    Rewording{"while parsing a quoted scalar", "did not find expected hexdecimal number",
              "while parsing a quoted scalar, did not find expected hexadecimal number", ""},
    Rewording{"while scanning a %TAG directive", "",
              "while scanning TAG, did not find expected whitespace or line break", ""},
    Rewording{"while scanning an anchor", "", "", "while scanning an anchor or alias"},
    Rewording{"while scanning an alias", "", "", "while scanning an anchor or alias"},
    Rewording{"while scanning a %YAML directive", "", "", "while scanning a YAML directive"},
    Rewording{"while scanning a tag directive", "", "", "while parsing a tag directive"},
    Rewording{"while parsing a %TAG directive", "", "", "while parsing a tag"},
};

std::string reworded(std::string_view context, std::string_view problem) {
  for (const auto& rule : rewordings) {
    if (rule.context != context || (!rule.problem.empty() && rule.problem != problem)) continue;
    if (!rule.message.empty()) return std::string(rule.message);
    // Here only the context changes: a problem P found "while scanning an alias" becomes "while
    // scanning an anchor or alias, P".
    return fmt::format("{}, {}", rule.new_context, problem);
  }
  // Without a context the joined form would begin with a stray comma.
  if (context.empty()) return std::string(problem);
  return fmt::format("{}, {}", context, problem);
}

YamlMark to_mark(const yaml_mark_t& mark) {
  return {mark.index, mark.line, mark.column};
}

// libyaml leaves the anchor or tag pointer null when a node has none; that becomes an empty
// string.
std::string text_of(const yaml_char_t* text) {
  return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

}  // namespace

// Owns libyaml's parser state, and keeps the text beside it because errors are located and quoted
// from it.
struct YamlEventParser::Parser {
  explicit Parser(std::string_view input) : text(input) {
    // Only fails when out of memory; the first next() then reports the parser's error.
    yaml_parser_initialize(&parser);
    // libyaml asserts on a null input even when it is empty.
    static constexpr unsigned char kNothing[] = "";
    const auto* bytes =
        text.empty() ? kNothing : reinterpret_cast<const unsigned char*>(text.data());
    yaml_parser_set_input_string(&parser, bytes, text.size());
  }
  ~Parser() { yaml_parser_delete(&parser); }
  // A copy would share libyaml's buffers, and both destructors would free them.
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  [[nodiscard]] YamlSyntaxError current_error() const;

  yaml_parser_t parser{};
  std::string_view text;
};

YamlEventParser::YamlEventParser(std::string_view text) : parser_(std::make_unique<Parser>(text)) {}

// Defined here, where Parser is complete, because destroying the unique_ptr needs its full
// definition.
YamlEventParser::~YamlEventParser() = default;

YamlSyntaxError YamlEventParser::Parser::current_error() const {
  // Running out of memory has no place in the text, so the mark stays at its default.
  if (parser.error == YAML_MEMORY_ERROR) return {"out of memory", {}};
  const std::string_view problem = parser.problem ? parser.problem : "unknown error";
  const std::string_view context = parser.context ? parser.context : "";
  if (parser.error == YAML_READER_ERROR) {
    // The reader knows only the byte offset of the problem.
    return {reworded(context, problem), mark_at_byte(text, parser.problem_offset)};
  }
  const YamlMark mark = to_mark(parser.problem_mark);
  // This message quotes the offending character, which a fixed table row cannot do. A value
  // starting with "@" gives "unexpected character: `@'".
  if (context == "while scanning for the next token" &&
      problem == "found character that cannot start any token") {
    return {fmt::format("unexpected character: `{}'", character_at(text, mark.index)), mark};
  }
  return {reworded(context, problem), mark};
}

std::expected<YamlEvent, YamlSyntaxError> YamlEventParser::next() {
  yaml_event_t raw;
  if (!yaml_parser_parse(&parser_->parser, &raw)) return std::unexpected(parser_->current_error());

  YamlEvent event;
  event.start = to_mark(raw.start_mark);
  switch (raw.type) {
    // Once the stream has ended, libyaml succeeds with an empty event; it reads as one more
    // StreamEnd.
    case YAML_NO_EVENT:
    case YAML_STREAM_END_EVENT:
      event.kind = YamlEventKind::StreamEnd;
      break;
    case YAML_STREAM_START_EVENT:
      event.kind = YamlEventKind::StreamStart;
      break;
    case YAML_DOCUMENT_START_EVENT:
      event.kind = YamlEventKind::DocumentStart;
      break;
    case YAML_DOCUMENT_END_EVENT:
      event.kind = YamlEventKind::DocumentEnd;
      break;
    case YAML_ALIAS_EVENT:
      event.kind = YamlEventKind::Alias;
      event.anchor = text_of(raw.data.alias.anchor);
      break;
    case YAML_SCALAR_EVENT: {
      const auto& scalar = raw.data.scalar;
      event.kind = YamlEventKind::Scalar;
      event.anchor = text_of(scalar.anchor);
      event.tag = text_of(scalar.tag);
      // Copied by length, since a scalar may contain a NUL, written "\0" in double quotes, at
      // which text_of would stop.
      event.value.assign(reinterpret_cast<const char*>(scalar.value), scalar.length);
      switch (scalar.style) {
        case YAML_SINGLE_QUOTED_SCALAR_STYLE:
        case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
          event.style = YamlScalarStyle::Quoted;
          break;
        case YAML_LITERAL_SCALAR_STYLE:
        case YAML_FOLDED_SCALAR_STYLE:
          event.style = YamlScalarStyle::Block;
          break;
        default:
          event.style = YamlScalarStyle::Plain;
          break;
      }
      break;
    }
    case YAML_SEQUENCE_START_EVENT:
      event.kind = YamlEventKind::SequenceStart;
      event.anchor = text_of(raw.data.sequence_start.anchor);
      event.tag = text_of(raw.data.sequence_start.tag);
      break;
    case YAML_SEQUENCE_END_EVENT:
      event.kind = YamlEventKind::SequenceEnd;
      break;
    case YAML_MAPPING_START_EVENT:
      event.kind = YamlEventKind::MappingStart;
      event.anchor = text_of(raw.data.mapping_start.anchor);
      event.tag = text_of(raw.data.mapping_start.tag);
      break;
    case YAML_MAPPING_END_EVENT:
      event.kind = YamlEventKind::MappingEnd;
      break;
  }
  // Frees the strings inside `raw`, so it must come after the copies above.
  yaml_event_delete(&raw);
  return event;
}

}  // namespace tolva
