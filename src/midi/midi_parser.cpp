#include "midi/midi_parser.hpp"

namespace tolva::midi {
namespace {

// How many data bytes follow a status byte.
int data_length(std::uint8_t status) {
  switch (status & 0xF0) {
    case 0xC0:  // program change
    case 0xD0:  // channel pressure
      return 1;
    case 0xF0:
      break;
    default:
      return 2;
  }
  switch (status) {
    case 0xF1:  // time code quarter frame
    case 0xF3:  // song select
      return 1;
    case 0xF2:  // song position
      return 2;
    default:  // tune request, and the undefined F4 and F5
      return 0;
  }
}

}  // namespace

std::optional<NoteEvent> MidiParser::feed(std::uint8_t byte) {
  if (byte >= 0xF8) return std::nullopt;  // real-time: leaves everything as it was
  if (byte & 0x80) {
    has_first_ = false;
    in_sysex_ = byte == 0xF0;
    // System exclusive and system common messages cancel running status; the end of a system
    // exclusive message (0xF7) leaves no message open.
    status_ = (byte == 0xF0 || byte == 0xF7 || data_length(byte) == 0) ? 0 : byte;
    return std::nullopt;
  }
  if (in_sysex_ || status_ == 0) return std::nullopt;  // inside sysex, or stray
  if (data_length(status_) == 2 && !has_first_) {
    first_ = byte;
    has_first_ = true;
    return std::nullopt;
  }
  const std::uint8_t status = status_;
  has_first_ = false;
  // A system common message is done: what follows it is stray until the next status byte.
  if (status >= 0xF0) status_ = 0;
  const std::uint8_t kind = status & 0xF0;
  if (kind != 0x80 && kind != 0x90) return std::nullopt;
  NoteEvent event;
  event.channel = static_cast<std::uint8_t>((status & 0x0F) + 1);
  event.note = first_;
  event.velocity = byte;
  event.kind = (kind == 0x90 && byte > 0) ? NoteEvent::Kind::On : NoteEvent::Kind::Off;
  return event;
}

}  // namespace tolva::midi
