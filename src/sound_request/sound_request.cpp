#include "sound_request/sound_request.hpp"

#include "base/console.hpp"

namespace tolva {

void send_play_bank(const SoundSender& sender, std::size_t bank_index) {
  if (auto sent = sender.send(SoundRequest::play_bank(bank_index)); !sent) {
    console::err("Error sending play_bank to sound thread {}", sent.error().display());
  }
}

}  // namespace tolva
