/*
 * A bounded queue of requests with their press times. take() leaves the time of the play it hands
 * out in taken_at_, and the next hold() reads that as a put-back, so forget_taken() has to come
 * before a new play is held.
 */
#include "sound_thread/held_plays.hpp"

#include <algorithm>
#include <chrono>

#include "base/console.hpp"

namespace tolva {

void HeldPlays::hold(const SoundRequest& play, SoundClock::time_point at) {
  // `at` is ignored here, and the bound needs no check: take() freed this place.
  if (taken_at_) {
    plays_.push_front({play, *taken_at_});
    taken_at_.reset();
    return;
  }
  plays_.push_back({play, at});
  // kMaxHeld is 31 + 1 = 32, so a 33rd play pushes out the first.
  if (plays_.size() <= kMaxHeld) return;
  const SoundRequest oldest = plays_.front().request;
  plays_.pop_front();
  if (oldest.kind == SoundRequest::Kind::PlayBank) {
    console::err("SoundThread: Dropping play_bank {}: {} newer plays wait for the sound output",
                 oldest.bank_index, kMaxHeld);
  }
}

std::optional<SoundRequest> HeldPlays::take() {
  taken_at_.reset();
  if (plays_.empty()) return std::nullopt;
  const Held oldest = plays_.front();
  plays_.pop_front();
  taken_at_ = oldest.at;
  return oldest.request;
}

void HeldPlays::drop_older_than(SoundClock::duration longest, SoundClock::time_point now) {
  std::erase_if(plays_, [&](const Held& held) {
    if (now - held.at <= longest) return false;
    if (held.request.kind == SoundRequest::Kind::PlayBank) {
      console::err("SoundThread: Dropping play_bank {}: the sound output did not come within {} s",
                   held.request.bank_index,
                   std::chrono::duration_cast<std::chrono::seconds>(longest).count());
    }
    return true;
  });
}

void HeldPlays::drop_bank(std::size_t bank) {
  std::erase_if(plays_, [&](const Held& held) {
    // A cut carries bank_index 0; without the kind test, dropping bank 0 would remove cuts too.
    return held.request.kind == SoundRequest::Kind::PlayBank && held.request.bank_index == bank;
  });
}

void HeldPlays::clear() {
  plays_.clear();
  taken_at_.reset();
}

}  // namespace tolva
