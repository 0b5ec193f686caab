#pragma once
// The MIDI byte stream, read one byte at a time into the notes it carries.
//
// It keeps a few bytes of state and never allocates, so a real-time thread may run it on bytes
// from any source, however they arrive: running status (data bytes that repeat the last channel
// status), real-time bytes (0xF8–0xFF) anywhere, even between a message's data bytes, system
// exclusive messages of any length (skipped until a status byte ends them), system common
// messages (which cancel running status) and stray data bytes (ignored).

#include <cstdint>
#include <optional>

namespace tolva::midi {

struct NoteEvent {
  enum class Kind : std::uint8_t { On, Off };
  Kind kind = Kind::On;
  std::uint8_t channel = 1;   // 1–16
  std::uint8_t note = 0;      // 0–127
  std::uint8_t velocity = 0;  // 1–127 for On; the release velocity for Off

  bool operator==(const NoteEvent&) const = default;
};

class MidiParser {
 public:
  // The note a byte completes: a note-on with velocity above 0 is On; a note-off, or a note-on
  // with velocity 0, is Off. Every other message reads as nothing.
  [[nodiscard]] std::optional<NoteEvent> feed(std::uint8_t byte);

 private:
  std::uint8_t status_ = 0;  // the message being read; 0: none (data bytes are stray)
  std::uint8_t first_ = 0;   // its first data byte, once read
  bool has_first_ = false;
  bool in_sysex_ = false;
};

}  // namespace tolva::midi
