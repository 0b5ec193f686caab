#pragma once
// The sinks the sound worker keeps: the newest play's (current) and, under it, those that go on
// sounding while banks with `overlap` play. A play from such a bank moves the sink before it under
// the new one; any other play (an empty bank included) releases them all. Each is kept with the
// bank it plays and when its sound ends, so that a release of a bank with `hold`, or a second
// play of one with `toggle`, finds that bank's sound, and the worker knows when the last sound
// (a released sink's fade-out included) ends.
//
// At most kMaxLayered sinks sound under the current one, so at most kMaxLayered + 1 plays sound at
// once. A layered play past that bound releases the oldest one, as a player with a fixed number of
// voices steals its oldest; a looping or held sound counts like any other.
//
// Releasing a sink fades it out over its bank's `fade_out` (at least the 3 ms declick) beside
// whatever sounds next; nothing waits for the fade.

#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

#include "config/config.hpp"
#include "output/output.hpp"
#include "sound_thread/sound_clock.hpp"

namespace tolva {

// For each bank of `before`, the index of the same bank (every field equal) in `after`, each bank
// of `after` taken once, in order; none for a bank that changed or went.
[[nodiscard]] std::vector<std::optional<std::size_t>> unchanged_banks(
    const std::vector<BankConfig>& before, const std::vector<BankConfig>& after);

class SoundingSinks {
 public:
  static constexpr std::size_t kMaxLayered = 31;

  // What the worker knows of a sink's sound.
  struct Play {
    std::optional<std::size_t> bank;  // none: the sink of a cut
    SoundClock::time_point ends{};    // the last time point: it loops
    SoundClock::duration fade_out{};  // what its release takes (beyond a declick)
  };

  // The newest play's sink, for LiveOutput::create_sink, which releases it when the device is
  // lost.
  [[nodiscard]] std::optional<AudioSink>& current() { return current_; }

  // `sink` (none when it could not be made), its sound queued already, becomes the current one.
  // `layered`: the one before goes on sounding under it; otherwise every other one is released.
  void play(std::optional<AudioSink> sink, Play play, bool layered);
  // Releases every sink of `bank`; returns how many there were.
  std::size_t release_bank(std::size_t bank);
  // Whether a sink of `bank` still has sound to give.
  [[nodiscard]] bool sounds(std::size_t bank) const;
  // The banks whose sinks still have sound to give, oldest first.
  [[nodiscard]] std::vector<std::size_t> sounding_banks() const;
  // Releases every one.
  void clear();
  // After a new set is swapped in: each sink of bank i counts as bank `after[i]`'s (none when
  // there is no such entry or it is empty), so that an unchanged bank's release or toggle still
  // ends its sounds, and any other bank's do not.
  void follow_banks(const std::vector<std::optional<std::size_t>>& after);
  // The sinks kept: the current one, if any, and those under it.
  [[nodiscard]] std::size_t size() const { return (current_ ? 1 : 0) + layered_.size(); }
  // When the last sound ends, the fade-outs of released sinks included; the last time point
  // while one loops.
  [[nodiscard]] SoundClock::time_point last_sound_ends() const;

 private:
  struct Entry {
    AudioSink sink;
    Play play;
  };
  // Notes how long the released sink of `play` goes on fading.
  void released(const Play& play);

  std::optional<AudioSink> current_;
  Play current_play_;
  std::deque<Entry> layered_;           // oldest first
  SoundClock::time_point fades_end_{};  // the end of the latest fade-out of a released sink
};

}  // namespace tolva
