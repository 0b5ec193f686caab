/*
 * Sends requests to the sound worker and turns a failed send into one line on standard error. The
 * two wrappers at the end discard the result of send_request, so their callers cannot tell that
 * the channel was closed.
 */
#include "sound_request/sound_request.hpp"

#include <string_view>

#include "base/console.hpp"

namespace tolva {
namespace {

// The request's name in the error line.
std::string_view name_of(SoundRequest::Kind kind) {
  switch (kind) {
    case SoundRequest::Kind::PlayBank:
      return "play_bank";
    case SoundRequest::Kind::Quit:
      return "quit";
    case SoundRequest::Kind::Cut:
      return "cut";
    case SoundRequest::Kind::Release:
      return "release";
    case SoundRequest::Kind::Reload:
      return "reload";
  }
  // Reached only by a value outside the enumerators; without a default case, a compiler's switch
  // warning can show a kind that has no name here.
  return "request";
}

}  // namespace

bool send_request(const SoundSender& sender, SoundRequest request) {
  if (auto sent = sender.send(request); !sent) {
    console::err("Error sending {} to sound thread {}", name_of(request.kind),
                 sent.error().display());
    return false;
  }
  return true;
}

void send_play_bank(const SoundSender& sender, std::size_t bank_index) {
  (void)send_request(sender, SoundRequest::play_bank(bank_index));
}

void send_release(const SoundSender& sender, std::size_t bank_index) {
  (void)send_request(sender, SoundRequest::release(bank_index));
}

}  // namespace tolva
