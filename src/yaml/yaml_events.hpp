#pragma once
// A thin layer over libyaml's event parser: one event at a time, each with the position where it
// starts, and syntax errors as a message with a position.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "yaml/yaml_syntax_error.hpp"

namespace tolva {

enum class YamlEventKind {
  StreamStart,
  StreamEnd,
  DocumentStart,
  DocumentEnd,
  Alias,
  Scalar,
  SequenceStart,
  SequenceEnd,
  MappingStart,
  MappingEnd,
};

enum class YamlScalarStyle {
  Plain,
  Quoted,  // single or double quotes
  Block,   // literal | or folded >
};

struct YamlEvent {
  YamlEventKind kind = YamlEventKind::StreamEnd;
  YamlMark start;
  std::string anchor;  // the anchor a node defines, or the one an Alias refers to; may be empty
  std::string tag;     // resolved tag of a node, e.g. "tag:yaml.org,2002:str"; may be empty
  std::string value;   // text of a Scalar
  YamlScalarStyle style = YamlScalarStyle::Plain;
};

class YamlEventParser {
 public:
  // `text` must stay alive and unchanged as long as the parser.
  explicit YamlEventParser(std::string_view text);
  ~YamlEventParser();
  YamlEventParser(const YamlEventParser&) = delete;
  YamlEventParser& operator=(const YamlEventParser&) = delete;

  // The next event. After StreamEnd or an error there are no more events.
  [[nodiscard]] std::expected<YamlEvent, YamlSyntaxError> next();

 private:
  struct Parser;  // libyaml's parser over `text`
  std::unique_ptr<Parser> parser_;
};

}  // namespace tolva
