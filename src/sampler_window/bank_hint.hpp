#pragma once
// The small text beside a bank's title with `hints: true`: what plays the bank, its key, its
// gamepad button and its MIDI note ("d · South · C4"), each only when the bank has one.

#include <string>

#include "config/config.hpp"

namespace tolva {

[[nodiscard]] std::string bank_hint(const BankConfig& bank);

// A MIDI note's name as a configuration may write it: "C4" for 60, "F#-1" for 6.
[[nodiscard]] std::string midi_note_label(unsigned note);

}  // namespace tolva
