// Fuzz target for the YAML event layer on its own: any bytes (the layer is given text before
// the configuration reader has seen it) give a finite run of events that ends at StreamEnd or at
// one syntax error, with every position inside the text, never a crash, a hang, a leak or
// undefined behaviour.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "yaml/yaml_events.hpp"

namespace {

// A position may sit one past the last character (where the stream ends), never further.
void check_mark(const tolva::YamlMark& mark, std::size_t characters) {
  if (mark.index > characters || mark.line > characters || mark.column > characters) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Every character takes a byte at least, in every encoding libyaml reads: a text that opens
  // with a UTF-16 byte order mark is read as UTF-16, whose positions count two bytes a
  // character, more than the same bytes' UTF-8 code points (the configuration never gets
  // here: it is refused unless it is UTF-8).
  const std::size_t characters = size + 1;
  tolva::YamlEventParser parser(text);
  // Each event consumes at least one token and every token at least one character, apart from
  // a fixed few around the stream and each document.
  const std::size_t most_events = 4 * size + 8;
  for (std::size_t events = 0;; ++events) {
    if (events > most_events) std::abort();
    const auto event = parser.next();
    if (!event) {
      check_mark(std::get<tolva::YamlSyntaxError::Reported>(event.error().variant()).mark,
                 characters);
      volatile std::size_t length = event.error().display().size() + event.error().debug().size();
      (void)length;
      break;
    }
    check_mark(event->start, characters);
    if (event->kind == tolva::YamlEventKind::StreamEnd) break;
  }
  return 0;
}
