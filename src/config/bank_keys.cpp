#include "config/bank_keys.hpp"

#include "config/midi_note_name.hpp"

namespace tolva {
namespace {

// The one rule for what banks share: each bank in order claims its keys, so the later wins.
// `claim(bank, take)` calls take(key) for every key the bank answers.
template <class Map, class Claim>
Map later_bank_wins(const std::vector<BankConfig>& banks, Claim claim) {
  Map by_key;
  for (std::size_t index = 0; index < banks.size(); ++index) {
    claim(banks[index], [&](auto key) { by_key.insert_or_assign(key, index); });
  }
  return by_key;
}

}  // namespace

BankKeyMap banks_by_key(const std::vector<BankConfig>& banks) {
  return later_bank_wins<BankKeyMap>(banks, [](const BankConfig& bank, auto take) {
    if (bank.key) take(*bank.key);
  });
}

BankNoteMap banks_by_midi_note(const std::vector<BankConfig>& banks) {
  return later_bank_wins<BankNoteMap>(banks, [](const BankConfig& bank, auto take) {
    if (!bank.midi) return;
    if (bank.midi->channel) {
      take(midi_note_slot(*bank.midi->channel, bank.midi->note));
      return;
    }
    for (unsigned channel = 1; channel <= kMidiChannels; ++channel) {
      take(midi_note_slot(channel, bank.midi->note));
    }
  });
}

}  // namespace tolva
