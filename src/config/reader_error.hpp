#pragma once
// The errors of the configuration record reader. The display text is the message users see,
// with the node's location path in front and " at line {} column {}" (1-based) after it.
//   display: "banks[0]: missing field `title` at line 2 column 5"
//   debug:   Message { message: "missing field `title`",
//                      mark: Mark { index: 11, line: 2, column: 4 }, path: "banks[0]" }
// In the debug form the index counts characters from 0, the line from 1 and the column from 0.

#include <string>

#include "base/error.hpp"
#include "config/yaml_events.hpp"

namespace tolva {

class ReaderError final : public Error {
 public:
  enum class Kind {
    Message,                  // about a node of the document: a schema error
    Syntax,                   // the text is not well-formed YAML
    EndOfStream,              // no document at all
    MoreThanOneDocument,      // a second document
    RecursionLimitExceeded,   // collections nested too deep
    RepetitionLimitExceeded,  // aliases would expand to too much
  };

  // `path` is the node's location path, "." for the top level.
  [[nodiscard]] static ReaderError message(std::string text, YamlMark mark, std::string path);
  [[nodiscard]] static ReaderError syntax(std::string text, YamlMark mark);
  [[nodiscard]] static ReaderError end_of_stream();
  [[nodiscard]] static ReaderError more_than_one_document();
  [[nodiscard]] static ReaderError recursion_limit_exceeded(YamlMark mark);
  [[nodiscard]] static ReaderError repetition_limit_exceeded(YamlMark mark);

  [[nodiscard]] Kind kind() const { return kind_; }
  // The message without location path and position.
  [[nodiscard]] const std::string& message_text() const { return text_; }
  [[nodiscard]] const YamlMark& mark() const { return mark_; }
  [[nodiscard]] const std::string& path() const { return path_; }

  [[nodiscard]] std::string display() const override;
  [[nodiscard]] std::string debug() const override;

 private:
  ReaderError(Kind kind, std::string text, YamlMark mark, std::string path)
      : kind_(kind), text_(std::move(text)), mark_(mark), path_(std::move(path)) {}

  Kind kind_;
  std::string text_;
  YamlMark mark_;
  std::string path_;
};

}  // namespace tolva
