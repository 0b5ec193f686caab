#pragma once
// The requests of the sound worker's channel, and the sending side that the window, the gamepad
// worker and the control listener use.

#include <cstddef>

#include "base/channel.hpp"

namespace tolva {

struct SoundRequest {
  enum class Kind { PlayBank, Quit, Cut, Release, Reload };
  Kind kind;
  std::size_t bank_index = 0;  // for PlayBank and Release
  // For a PlayBank from a MIDI note: its velocity, 1–127, which sets the gain of a bank with
  // `velocity`; 0 for every other play, which sounds at the bank's own level.
  unsigned velocity = 0;

  [[nodiscard]] static SoundRequest play_bank(std::size_t index) { return {Kind::PlayBank, index}; }
  [[nodiscard]] static SoundRequest play_note(std::size_t index, unsigned velocity) {
    return {Kind::PlayBank, index, velocity};
  }
  [[nodiscard]] static SoundRequest quit() { return {Kind::Quit, 0}; }
  // Cuts whatever sounds, as a play of an empty bank does.
  [[nodiscard]] static SoundRequest cut() { return {Kind::Cut, 0}; }
  // Ends the sound of a bank played with `hold` once its key, button or pad is let go; a bank
  // without `hold`, or one that no longer sounds, ignores it.
  [[nodiscard]] static SoundRequest release(std::size_t index) { return {Kind::Release, index}; }
  // A new set waits on the worker's own reload channel (sound_thread/set_reload.hpp).
  [[nodiscard]] static SoundRequest reload() { return {Kind::Reload, 0}; }
};

using SoundSender = Sender<SoundRequest>;
using SoundReceiver = Receiver<SoundRequest>;

// Sends `request`; a closed channel is reported on standard error, with the request's name, as
// "Error sending play_bank to sound thread sending on a closed channel" ("cut", "release",
// "quit"). Returns whether it was sent, for a sender that answers someone.
bool send_request(const SoundSender& sender, SoundRequest request);

// Sends play_bank; a closed channel is reported as send_request does, never to the caller.
void send_play_bank(const SoundSender& sender, std::size_t bank_index);

// Sends release once a bank's key, button or pad is let go; reported as send_request does
// ("Error sending release to sound thread …"), never to the caller.
void send_release(const SoundSender& sender, std::size_t bank_index);

}  // namespace tolva
