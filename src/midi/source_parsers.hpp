#pragma once
// The byte streams of several sources read at once, each with a parser of its own: a source in
// the middle of a message, or of a system exclusive message split over many events, leaves every
// other source's notes as they are. A fixed array, so a real-time thread may use it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "midi/midi_parser.hpp"

namespace tolva::midi {

template <std::size_t Sources>
class SourceParsers {
 public:
  // `source` below Sources.
  [[nodiscard]] std::optional<NoteEvent> feed(std::size_t source, std::uint8_t byte) {
    return parsers_[source].feed(byte);
  }
  // A new source in the place of one that went: it starts with no message open.
  void restart(std::size_t source) { parsers_[source] = MidiParser{}; }

 private:
  std::array<MidiParser, Sources> parsers_{};
};

}  // namespace tolva::midi
