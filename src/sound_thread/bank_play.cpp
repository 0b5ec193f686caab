/*
 * Queues a bank's sample on a sink, from its prepared form if it has one, and announces it only
 * after that succeeded.
 */
#include "sound_thread/bank_play.hpp"

#include "base/console.hpp"
#include "base/escape.hpp"

namespace tolva {

bool play_on(AudioSink& sink, std::string_view title, const BankPlay& play) {
  const auto queue = [&]() -> std::expected<void, AudioOutputError> {
    if (!play.ready) return sink.append(play.sample->audio, play.gain);
    // `ready` has two layers: present at all, then prepared without error. A failed preparation
    // becomes an output error, so both ways share the report below.
    if (!*play.ready) {
      return std::unexpected(
          AudioOutputError(AudioOutputError::BackendSpecific{play.ready->error().display()}));
    }
    return sink.append(**play.ready);
  };
  // Queued first: the line never holds up the sound.
  if (auto queued = queue(); !queued) {
    console::err("Failed to queue the sample on the sink: {}", queued.error().display());
    return false;
  }
  console::out("Playing from bank {}, the sample {}", printable(title),
               printable(play.sample->path.native()));
  return true;
}

}  // namespace tolva
