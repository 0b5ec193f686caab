/*
 * Words each cause twice: display gives a sentence for the user, debug a record that names the
 * cause and its fields, with strings quoted and numbers as plain digits.
 */
#include "control_protocol/request_error.hpp"

#include <fmt/format.h>

#include "base/debug_form.hpp"

namespace tolva {

std::string RequestError::TooLong::display() const {
  return fmt::format("the request is longer than {} bytes", limit);
}

std::string RequestError::TooLong::debug() const {
  return debug_form::Record("TooLong").field("limit", std::to_string(limit)).finish();
}

std::string RequestError::UnknownVerb::display() const {
  return fmt::format("unknown request {} (known: play, key, stop, list)", debug_form::quoted(verb));
}

std::string RequestError::UnknownVerb::debug() const {
  return debug_form::Record("UnknownVerb").field("verb", debug_form::quoted(verb)).finish();
}

// The verb can stand unquoted because parse_request raises this error only after it has matched
// play, release or key; text it does not recognise goes to UnknownVerb, which quotes it.
std::string RequestError::MissingArgument::display() const {
  return fmt::format("{} needs {}", verb, verb == "key" ? "a character" : "a bank title");
}

std::string RequestError::MissingArgument::debug() const {
  return debug_form::Record("MissingArgument").field("verb", debug_form::quoted(verb)).finish();
}

std::string RequestError::ExtraArgument::display() const {
  return fmt::format("{} takes no argument", verb);
}

std::string RequestError::ExtraArgument::debug() const {
  return debug_form::Record("ExtraArgument").field("verb", debug_form::quoted(verb)).finish();
}

// `reason` starts with its own verb, as in "is empty" or "needs exactly 4 hexadecimal digits", so
// the two parts join into one sentence.
std::string RequestError::BadKey::display() const {
  return fmt::format("the key {} {}", debug_form::quoted(text), reason);
}

std::string RequestError::BadKey::debug() const {
  return debug_form::Record("BadKey")
      .field("text", debug_form::quoted(text))
      .field("reason", debug_form::quoted(reason))
      .finish();
}

}  // namespace tolva
