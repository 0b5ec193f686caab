/*
 * Builds the display and debug texts for errors that carry a mark; Message also names the node's
 * path.
 */
#include "yaml/reader_error.hpp"

#include <fmt/format.h>

#include "base/debug_form.hpp"

namespace tolva {

std::string ReaderError::Message::display() const {
  // The top level has no useful path to show, so the text starts with the message itself.
  if (path == ".") return message + mark.position();
  return fmt::format("{}: {}{}", path, message, mark.position());
}

std::string ReaderError::Message::debug() const {
  return debug_form::Record("Message")
      .field("message", debug_form::quoted(message))
      .field("mark", mark.debug())
      .field("path", debug_form::quoted(path))
      .finish();
}

std::string ReaderError::Syntax::debug() const {
  return debug_form::Record("Syntax")
      .field("mark", mark.debug())
      .field("message", debug_form::quoted(message))
      .finish();
}

}  // namespace tolva
