#pragma once
// The plays (and cuts) that come while the output is Pending, kept in the order they came until
// the output runs, and then served in that order: a run of presses on banks with `overlap`
// sounds whole, and each press is said. Each waits for the output for
// LiveOutput::kPlayWaitsAtMost from its own press; a later one is dropped and said.
//
// At most kMaxHeld wait at once, as many as can sound at once (SoundingSinks::kMaxLayered + 1):
// a play past that drops the oldest, which says so in one line. A play held again while it is
// served (the output went back to Pending) goes back to the front, with its own press time.

#include <cstddef>
#include <deque>
#include <optional>

#include "sound_request/sound_request.hpp"
#include "sound_thread/sound_clock.hpp"
#include "sound_thread/sounding_sinks.hpp"

namespace tolva {

class HeldPlays {
 public:
  static constexpr std::size_t kMaxHeld = SoundingSinks::kMaxLayered + 1;

  // Holds `play`, pressed at `at`, after the others; the one taken last goes back to the front.
  void hold(const SoundRequest& play, SoundClock::time_point at = SoundClock::now());
  // The oldest play, taken out to be served.
  [[nodiscard]] std::optional<SoundRequest> take();
  // The play taken last is served, or was not taken from here: a hold() is a new play.
  void forget_taken() { taken_at_.reset(); }
  // Drops the plays held since before `now` - `longest`, each play_bank said on standard error.
  void drop_older_than(SoundClock::duration longest,
                       SoundClock::time_point now = SoundClock::now());
  // Drops the plays of `bank`: it was let go before they could sound.
  void drop_bank(std::size_t bank);
  void clear();
  [[nodiscard]] bool empty() const { return plays_.empty(); }
  [[nodiscard]] std::size_t size() const { return plays_.size(); }

 private:
  struct Held {
    SoundRequest request;
    SoundClock::time_point at;
  };

  std::deque<Held> plays_;  // oldest first
  std::optional<SoundClock::time_point> taken_at_;
};

}  // namespace tolva
