#pragma once
// The errors of a strict record reader over a YAML document (the configuration's is one). The
// display text is the message users see, with the node's location path in front and
// " at line {} column {}" (1-based) after it.
//   display: "banks[0]: missing field `title` at line 2 column 5"
//   debug:   Message { message: "missing field `title`",
//                      mark: Mark { index: 11, line: 2, column: 4 }, path: "banks[0]" }
// In the debug form the index counts characters from 0, the line from 1 and the column from 0.

#include <string>
#include <variant>

#include "base/error_enum.hpp"
#include "yaml/yaml_events.hpp"

namespace tolva {

class ReaderError final : public ErrorEnum<ReaderError> {
 public:
  // About a node of the document: a schema error.
  struct Message {
    std::string message;
    YamlMark mark;
    std::string path;  // the node's location path, "." for the top level
    static constexpr auto shape = debug_form::record("Message", "message", "mark", "path");
    std::string display() const {
      return (path == "." ? "" : path + ": ") + message + mark.position();
    }
  };
  // The text is not well-formed YAML.
  struct Syntax {
    YamlMark mark;
    std::string message;
    static constexpr auto shape = debug_form::record("Syntax", "mark", "message");
    std::string display() const { return message + mark.position(); }
  };
  // No document at all.
  struct EndOfStream : UnitVariant<"EndOfStream", "EOF while parsing a value"> {};
  // A second document.
  struct MoreThanOneDocument
      : UnitVariant<"MoreThanOneDocument",
                    "deserializing from YAML containing more than one document is not "
                    "supported"> {};
  // Collections nested too deep. The debug form leaves the mark out.
  struct RecursionLimitExceeded {
    YamlMark mark;
    std::string display() const { return "recursion limit exceeded" + mark.position(); }
    [[nodiscard]] std::string debug() const { return "RecursionLimitExceeded"; }
  };
  // Aliases would expand to too much. The debug form leaves the mark out.
  struct RepetitionLimitExceeded {
    YamlMark mark;
    std::string display() const { return "repetition limit exceeded" + mark.position(); }
    [[nodiscard]] std::string debug() const { return "RepetitionLimitExceeded"; }
  };
  using Variant = std::variant<Message, Syntax, EndOfStream, MoreThanOneDocument,
                               RecursionLimitExceeded, RepetitionLimitExceeded>;
  ReaderError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit on purpose

 private:
  friend ErrorEnum;
  Variant variant_;
};

}  // namespace tolva
