#pragma once
// Where MIDI notes come from: on PipeWire, a node of the graph with MIDI input ports, linked to
// every MIDI source the server offers (those that appear later too), each source on a port and
// a parser of its own; where PipeWire does not run, a client of the ALSA sequencer subscribed to
// every readable port (and to those announced later), whose events arrive whole. Either way the
// notes are read and matched against the note table where they arrive, and only those that play
// a bank are handed over; on PipeWire no note-off is lost on the way (note_hand_over.hpp).

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "base/error_enum.hpp"
#include "midi/note_table.hpp"

namespace tolva::midi {

class MidiInputError final : public ErrorEnum<MidiInputError> {
 public:
  // Neither way is there.
  struct Unavailable {
    std::string pipewire;  // why PipeWire could not be used
    std::string alsa;      // why the ALSA sequencer could not
    static constexpr auto shape = debug_form::record("Unavailable", "pipewire", "alsa");
    std::string display() const {
      return "MIDI: no MIDI input: PipeWire: " + pipewire + "; ALSA sequencer: " + alsa;
    }
  };
  using Variant = std::variant<Unavailable>;
  MidiInputError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit

 private:
  friend ErrorEnum;
  Variant variant_;
};

class MidiInput {
 public:
  virtual ~MidiInput() = default;
  // A descriptor that becomes readable (POLLIN) when notes may wait.
  [[nodiscard]] virtual int descriptor() const = 0;
  // Hands every note that waits to `take`, in the order they came; then says on standard error,
  // in one line, how many note-ons were dropped since the last call, if any.
  virtual void drain(const std::function<void(const MatchedNote&)>& take) = 0;
};

// PipeWire when its server answers, else the ALSA sequencer.
[[nodiscard]] std::expected<std::unique_ptr<MidiInput>, MidiInputError> open_midi_input(
    const NoteTable& table);

}  // namespace tolva::midi
