#pragma once
// Which bank each note on each channel plays, in a fixed table: a look-up allocates nothing and
// takes no lock, so the thread that reads the notes (a real-time one on PipeWire) matches them
// itself and hands over only the notes that play something.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "midi/midi_parser.hpp"

namespace tolva::midi {

class NoteTable {
 public:
  // `channel` 1–16, `note` 0–127.
  void set(unsigned channel, unsigned note, std::uint32_t bank) {
    slots_[slot(channel, note)] = bank;
  }
  [[nodiscard]] std::optional<std::uint32_t> find(unsigned channel, unsigned note) const {
    const std::uint32_t bank = slots_[slot(channel, note)];
    if (bank == kNone) return std::nullopt;
    return bank;
  }
  [[nodiscard]] bool empty() const {
    for (std::uint32_t bank : slots_) {
      if (bank != kNone) return false;
    }
    return true;
  }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  static std::size_t slot(unsigned channel, unsigned note) {
    return (static_cast<std::size_t>(channel - 1) & 15) * 128 + (note & 127);
  }
  std::array<std::uint32_t, 16 * 128> slots_ = [] {
    std::array<std::uint32_t, 16 * 128> none{};
    none.fill(kNone);
    return none;
  }();
};

// A note that plays a bank: what the source reading the notes hands over.
struct MatchedNote {
  NoteEvent event;
  std::uint32_t bank = 0;

  bool operator==(const MatchedNote&) const = default;
};

}  // namespace tolva::midi
