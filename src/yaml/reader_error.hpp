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
  enum class Kind {
    Message,
    Syntax,
    EndOfStream,
    MoreThanOneDocument,
    RecursionLimitExceeded,
    RepetitionLimitExceeded,
  };
  // About a node of the document: a schema error.
  struct Message {
    static constexpr Kind kind = Kind::Message;
    std::string message;
    YamlMark mark;
    std::string path;  // the node's location path, "." for the top level
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const;
  };
  // The text is not well-formed YAML.
  struct Syntax {
    static constexpr Kind kind = Kind::Syntax;
    YamlMark mark;
    std::string message;
    [[nodiscard]] std::string display() const { return message + mark.position(); }
    [[nodiscard]] std::string debug() const;
  };
  // No document at all.
  struct EndOfStream {
    static constexpr Kind kind = Kind::EndOfStream;
    [[nodiscard]] std::string display() const { return "EOF while parsing a value"; }
    [[nodiscard]] std::string debug() const { return "EndOfStream"; }
  };
  // A second document.
  struct MoreThanOneDocument {
    static constexpr Kind kind = Kind::MoreThanOneDocument;
    [[nodiscard]] std::string display() const {
      return "deserializing from YAML containing more than one document is not supported";
    }
    [[nodiscard]] std::string debug() const { return "MoreThanOneDocument"; }
  };
  // Collections nested too deep. The debug form leaves the mark out.
  struct RecursionLimitExceeded {
    static constexpr Kind kind = Kind::RecursionLimitExceeded;
    YamlMark mark;
    [[nodiscard]] std::string display() const {
      return "recursion limit exceeded" + mark.position();
    }
    [[nodiscard]] std::string debug() const { return "RecursionLimitExceeded"; }
  };
  // Aliases would expand to too much. The debug form leaves the mark out.
  struct RepetitionLimitExceeded {
    static constexpr Kind kind = Kind::RepetitionLimitExceeded;
    YamlMark mark;
    [[nodiscard]] std::string display() const {
      return "repetition limit exceeded" + mark.position();
    }
    [[nodiscard]] std::string debug() const { return "RepetitionLimitExceeded"; }
  };
  using Variant = std::variant<Message, Syntax, EndOfStream, MoreThanOneDocument,
                               RecursionLimitExceeded, RepetitionLimitExceeded>;

  ReaderError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit on purpose

  [[nodiscard]] static ReaderError message(std::string text, YamlMark mark, std::string path) {
    return ReaderError(Message{std::move(text), mark, std::move(path)});
  }
  [[nodiscard]] static ReaderError syntax(std::string text, YamlMark mark) {
    return ReaderError(Syntax{mark, std::move(text)});
  }
  [[nodiscard]] static ReaderError end_of_stream() { return ReaderError(EndOfStream{}); }
  [[nodiscard]] static ReaderError more_than_one_document() {
    return ReaderError(MoreThanOneDocument{});
  }
  [[nodiscard]] static ReaderError recursion_limit_exceeded(YamlMark mark) {
    return ReaderError(RecursionLimitExceeded{mark});
  }
  [[nodiscard]] static ReaderError repetition_limit_exceeded(YamlMark mark) {
    return ReaderError(RepetitionLimitExceeded{mark});
  }

 private:
  friend ErrorEnum;
  Variant variant_;
};

}  // namespace tolva
