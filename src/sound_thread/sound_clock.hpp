#pragma once
// The sound worker's clock, and the one way it adds a sound's length to a time point: a sound
// that loops lasts Clock::duration::max(), and ends at the last time point there is.

#include <chrono>

namespace tolva {

using SoundClock = std::chrono::steady_clock;

// `from` + `length`, or the last time point when that lies beyond it.
[[nodiscard]] inline SoundClock::time_point later_by(SoundClock::time_point from,
                                                     SoundClock::duration length) {
  if (length > SoundClock::time_point::max() - from) return SoundClock::time_point::max();
  return from + length;
}

}  // namespace tolva
