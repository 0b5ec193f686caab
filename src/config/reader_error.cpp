/*
 * Builds the record reader's errors and renders them in two forms. The factories fix which of
 * text, mark and path each kind carries, and display() and debug() then choose by kind which of
 * these to print. A kind whose mark is only a default must therefore stay out of the branches that
 * print a position.
 */
#include "config/reader_error.hpp"

#include <fmt/format.h>

#include "base/debug_form.hpp"

namespace tolva {
namespace {

std::string position(const YamlMark& mark) {
  return fmt::format(" at line {} column {}", mark.line + 1, mark.column + 1);
}

std::string mark_debug(const YamlMark& mark) {
  return debug_form::Record("Mark")
      .field("index", std::to_string(mark.index))
      .field("line", std::to_string(mark.line + 1))
      .field("column", std::to_string(mark.column))
      .finish();
}

}  // namespace

// The one factory that fills path_; the others leave it empty, and display() prints no path for
// them.
ReaderError ReaderError::message(std::string text, YamlMark mark, std::string path) {
  return {Kind::Message, std::move(text), mark, std::move(path)};
}

ReaderError ReaderError::syntax(std::string text, YamlMark mark) {
  return {Kind::Syntax, std::move(text), mark, {}};
}

ReaderError ReaderError::end_of_stream() {
  return {Kind::EndOfStream, "EOF while parsing a value", {}, {}};
}

ReaderError ReaderError::more_than_one_document() {
  return {Kind::MoreThanOneDocument,
          "deserializing from YAML containing more than one document is not supported",
          {},
          {}};
}

ReaderError ReaderError::recursion_limit_exceeded(YamlMark mark) {
  return {Kind::RecursionLimitExceeded, "recursion limit exceeded", mark, {}};
}

ReaderError ReaderError::repetition_limit_exceeded(YamlMark mark) {
  return {Kind::RepetitionLimitExceeded, "repetition limit exceeded", mark, {}};
}

std::string ReaderError::display() const {
  switch (kind_) {
    case Kind::Message:
      // The top level has no useful path to show, so the "." is dropped and the message starts
      // with its text.
      if (path_ == ".") return text_ + position(mark_);
      return fmt::format("{}: {}{}", path_, text_, position(mark_));
    case Kind::Syntax:
    case Kind::RecursionLimitExceeded:
    case Kind::RepetitionLimitExceeded:
      return text_ + position(mark_);
    // These two concern the stream as a whole and have no mark, so the bare text is returned.
    case Kind::EndOfStream:
    case Kind::MoreThanOneDocument:
      break;
  }
  return text_;
}

std::string ReaderError::debug() const {
  switch (kind_) {
    case Kind::Message:
      return debug_form::Record("Message")
          .field("message", debug_form::quoted(text_))
          .field("mark", mark_debug(mark_))
          .field("path", debug_form::quoted(path_))
          .finish();
    case Kind::Syntax:
      // The mark comes before the message here, the reverse of the Message form.
      return debug_form::Record("Syntax")
          .field("mark", mark_debug(mark_))
          .field("message", debug_form::quoted(text_))
          .finish();
    case Kind::EndOfStream:
      return "EndOfStream";
    case Kind::MoreThanOneDocument:
      return "MoreThanOneDocument";
    // The two limits print their name alone; their mark appears in display() but not here.
    case Kind::RecursionLimitExceeded:
      return "RecursionLimitExceeded";
    case Kind::RepetitionLimitExceeded:
      return "RepetitionLimitExceeded";
  }
  return "Unknown";
}

}  // namespace tolva
