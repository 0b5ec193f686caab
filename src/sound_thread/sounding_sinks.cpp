/*
 * Holds the newest sink as the current one and the older ones in a queue beneath it. Each play
 * either pushes the current sink into that queue or drops everything before it, and a sink's Play
 * goes through released() before the sink is dropped, so the worker can still tell when the last
 * fade ends. Sinks are found by bank index, so after a new set is swapped in, follow_banks() has
 * to apply the map from unchanged_banks() before an index of the new set is looked up.
 */
#include "sound_thread/sounding_sinks.hpp"

#include <algorithm>

namespace tolva {

// The max keeps the latest end, so a short fade cannot hide a longer one still running. With a
// fade-out of 500 ms, a sound with 100 ms left counts 100 and a looping one the full 500.
void SoundingSinks::released(const Play& play) {
  // A sound that ended before its release has nothing left to fade.
  fades_end_ =
      std::max(fades_end_, std::min(play.ends, later_by(SoundClock::now(), play.fade_out)));
}

void SoundingSinks::play(std::optional<AudioSink> sink, Play play, bool layered) {
  if (layered && current_) {
    layered_.push_back({std::move(*current_), current_play_});
    // Moving the sink out leaves the optional engaged, so it is emptied here.
    current_.reset();
    // With 31 layered already, the push makes 32 and the front one goes.
    while (layered_.size() > kMaxLayered) {
      released(layered_.front().play);
      layered_.pop_front();
    }
  } else if (!layered) {
    for (const auto& entry : layered_) released(entry.play);
    layered_.clear();
    if (current_) released(current_play_);
  }
  current_ = std::move(sink);  // the one before is released here, after the new sound is queued
  current_play_ = play;
}

std::size_t SoundingSinks::release_bank(std::size_t bank) {
  std::size_t count = 0;
  if (current_ && current_play_.bank == bank) {
    released(current_play_);
    current_.reset();
    ++count;
  }
  // The predicate also notes the fade; erase_if applies it once to each entry, while that entry's
  // Play is still intact.
  count += std::erase_if(layered_, [&](const Entry& entry) {
    if (entry.play.bank != bank) return false;
    released(entry.play);
    return true;
  });
  return count;
}

std::vector<std::optional<std::size_t>> unchanged_banks(const std::vector<BankConfig>& before,
                                                        const std::vector<BankConfig>& after) {
  std::vector<std::optional<std::size_t>> found(before.size());
  std::vector<bool> taken(after.size(), false);
  for (std::size_t old_index = 0; old_index < before.size(); ++old_index) {
    for (std::size_t new_index = 0; new_index < after.size(); ++new_index) {
      // Skipping taken entries keeps equal banks apart: before {A, A, B} and after {B, A} give {1,
      // none, 0}.
      if (!taken[new_index] && after[new_index] == before[old_index]) {
        taken[new_index] = true;
        found[old_index] = new_index;
        break;
      }
    }
  }
  return found;
}

void SoundingSinks::follow_banks(const std::vector<std::optional<std::size_t>>& after) {
  const auto follow = [&](Play& play) {
    if (!play.bank) return;
    // The range test comes first because an index past the map has no entry to read.
    play.bank = *play.bank < after.size() ? after[*play.bank] : std::nullopt;
  };
  follow(current_play_);
  for (auto& entry : layered_) follow(entry.play);
}

bool SoundingSinks::sounds(std::size_t bank) const {
  if (current_ && current_play_.bank == bank && current_->sounds()) return true;
  return std::ranges::any_of(
      layered_, [&](const Entry& entry) { return entry.play.bank == bank && entry.sink.sounds(); });
}

// A bank with several sounding sinks is listed once for each.
std::vector<std::size_t> SoundingSinks::sounding_banks() const {
  std::vector<std::size_t> banks;
  for (const auto& entry : layered_) {
    if (entry.play.bank && entry.sink.sounds()) banks.push_back(*entry.play.bank);
  }
  if (current_ && current_play_.bank && current_->sounds()) banks.push_back(*current_play_.bank);
  return banks;
}

void SoundingSinks::clear() {
  for (const auto& entry : layered_) released(entry.play);
  layered_.clear();
  if (current_) released(current_play_);
  current_.reset();
}

SoundClock::time_point SoundingSinks::last_sound_ends() const {
  SoundClock::time_point last = fades_end_;
  if (current_) last = std::max(last, current_play_.ends);
  for (const auto& entry : layered_) last = std::max(last, entry.play.ends);
  return last;
}

}  // namespace tolva
