#pragma once
// The requests of the sound worker's channel, and the sending side that the window and the
// gamepad worker use.

#include <cstddef>

#include "base/channel.hpp"

namespace tolva {

struct SoundRequest {
  enum class Kind { PlayBank, Quit, Cut };
  Kind kind;
  std::size_t bank_index = 0;  // for PlayBank

  [[nodiscard]] static SoundRequest play_bank(std::size_t index) { return {Kind::PlayBank, index}; }
  [[nodiscard]] static SoundRequest quit() { return {Kind::Quit, 0}; }
  // Cuts whatever sounds, as a play of an empty bank does.
  [[nodiscard]] static SoundRequest cut() { return {Kind::Cut, 0}; }
};

using SoundSender = Sender<SoundRequest>;
using SoundReceiver = Receiver<SoundRequest>;

// Sends play_bank; a closed channel is reported on standard error as
// "Error sending play_bank to sound thread sending on a closed channel", never to the caller.
void send_play_bank(const SoundSender& sender, std::size_t bank_index);

}  // namespace tolva
