#pragma once
// A new set for the sound worker: the configuration read anew, which the worker loads beside
// the set it plays (decoding only new or changed samples) and then swaps in. Reloads that come
// while one loads are coalesced: the newest waits, the ones between are dropped.

#include <filesystem>
#include <functional>
#include <string>

#include "base/channel.hpp"
#include "config/config.hpp"
#include "sound_request/sound_request.hpp"

namespace tolva {

struct SetReload {
  Config config;
  std::filesystem::path path;  // the configuration file, for the status line
  // Called on the sound worker's thread once the set has been swapped in, with its
  // configuration; the other holders of per-set tables are told from here, so that no play
  // names a bank the worker does not have yet.
  std::function<void(const Config&)> on_swapped;
  // Called on the sound worker's thread with the line that says how the reload ended, as it is
  // printed: the status line once the set plays (`reloaded`), or the refusal's line.
  std::function<void(bool reloaded, const std::string& line)> on_said{};
  // What the new file asks for that waits for the next start, said at the status line's end
  // ("; waits for the next start: outputs"), or nothing.
  std::string waits{};
};

// The sending side: the set goes on a channel of its own, and a Reload request rings the
// worker, which waits on its request channel only.
class SetReloader {
 public:
  SetReloader(Sender<SetReload> sets, SoundSender requests)
      : sets_(std::move(sets)), requests_(std::move(requests)) {}
  // False when the worker has gone. A worker whose samples failed waits for a new set on its
  // own channel, while its requests are closed: the set reaches it without the ring.
  bool send(SetReload reload) const {
    if (!sets_.send(std::move(reload))) return false;
    (void)requests_.send(SoundRequest::reload());
    return true;
  }

 private:
  Sender<SetReload> sets_;
  SoundSender requests_;
};

}  // namespace tolva
