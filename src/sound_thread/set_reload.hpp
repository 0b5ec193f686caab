#pragma once
// A new set for the sound worker: the configuration read anew, which the worker loads beside
// the set it plays (decoding only new or changed samples) and then swaps in. Reloads that come
// while one loads are coalesced: the newest waits, the ones between are dropped.

#include <filesystem>
#include <functional>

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
};

// The sending side: the set goes on a channel of its own, and a Reload request rings the
// worker, which waits on its request channel only.
class SetReloader {
 public:
  SetReloader(Sender<SetReload> sets, SoundSender requests)
      : sets_(std::move(sets)), requests_(std::move(requests)) {}
  // False when the worker has gone.
  bool send(SetReload reload) const {
    if (!sets_.send(std::move(reload))) return false;
    return send_request(requests_, SoundRequest::reload());
  }

 private:
  Sender<SetReload> sets_;
  SoundSender requests_;
};

}  // namespace tolva
