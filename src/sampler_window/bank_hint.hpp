#pragma once
// The small text beside a bank's title with `hints: true`: what plays the bank, its key, its
// gamepad button and its MIDI note ("d · South · C4"), each only when the bank has one.

#include <string>
#include <vector>

#include "config/config.hpp"

namespace tolva {

[[nodiscard]] std::string bank_hint(const BankConfig& bank);

// The hints of a set's banks, in order. A key that banks share plays the later one
// (bank_keys.hpp): a bank that it does not play shows it as taken, with the title of the bank
// it plays, shortened: "a (taken by Clap)".
[[nodiscard]] std::vector<std::string> bank_hints(const std::vector<BankConfig>& banks);

// A MIDI note's name as a configuration may write it: "C4" for 60, "F#-1" for 6.
[[nodiscard]] std::string midi_note_label(unsigned note);

}  // namespace tolva
