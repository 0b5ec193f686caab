#pragma once
// The sinks that go on sounding under the newest one while banks with `overlap` play. A play
// from such a bank moves the sink before it here; any other play (an empty bank included)
// releases them all, which cuts them with the usual short fade.
//
// At most kMaxLayered sinks wait here, so at most kMaxLayered + 1 plays sound at once. A layered
// play past that bound releases the oldest one (cut with the usual fade), as a player with a
// fixed number of voices steals its oldest.

#include <cstddef>
#include <deque>

#include "output/output.hpp"

namespace tolva {

class LayeredSinks {
 public:
  static constexpr std::size_t kMaxLayered = 31;

  // Keeps `sink` sounding; past the bound the oldest is released.
  void push(AudioSink sink) {
    sinks_.push_back(std::move(sink));
    while (sinks_.size() > kMaxLayered) sinks_.pop_front();
  }
  // Releases every one, which silences them.
  void clear() { sinks_.clear(); }
  [[nodiscard]] std::size_t size() const { return sinks_.size(); }

 private:
  std::deque<AudioSink> sinks_;
};

}  // namespace tolva
