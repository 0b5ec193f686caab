#pragma once
// The control listener's body: serves the control socket until it is told to stop.
//
// Each connection must come from the sampler's own user (its peer credentials are checked
// before a byte of it is read) and sends one request line; the answer goes back and the
// connection is closed. A connection that sends nothing, too much or no UTF-8, or does not take
// its answer, is closed after kClientTime at the latest; at most kMaxClients are served at once,
// the others wait in the socket's backlog. While every slot is taken and more connections wait,
// a client that has not sent its whole request within kCrowdedClientTime is let go, the oldest
// first, so that a crowd of slow clients cannot hold up a request that comes whole. Plays go to the
// sound worker's channel like the window's, each announced by a status line: "Control: play
// {title}", "Control: release {title}", "Control: key {key}", "Control: stop"; `reload` asks for
// the configuration file to be read again ("Control: reload").

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/channel.hpp"
#include "base/unique_fd.hpp"
#include "config/config.hpp"
#include "control/control_thread_error.hpp"
#include "sound_request/sound_request.hpp"
#include "worker/start_gate.hpp"

namespace tolva {

inline constexpr std::chrono::milliseconds kClientTime{2000};
inline constexpr std::size_t kMaxClients = 64;
inline constexpr std::chrono::milliseconds kCrowdedClientTime{100};

// How a reload ended: whether its set plays, and the line that says so, or why not.
struct ReloadOutcome {
  bool reloaded = false;
  std::string line;
};

// How long a `reload` waits for its reload to end before it answers that it has not yet.
inline constexpr std::chrono::milliseconds kReloadAnswerTime{4000};

// What the listener needs for `reload`: the request of a reload (it reads the file again beside
// the listener), and the banks of each reloaded configuration, taken before the next request.
// With `outcomes`, a `reload` is answered once the next reload has ended: "ok" when its set
// plays, otherwise refused with its line ("nothing was reloaded: Reload: …").
struct ControlReload {
  std::function<void()> request;
  std::optional<Receiver<Config>> banks;
  UniqueFd bell;  // an eventfd rung after each configuration sent on `banks` or `outcomes`
  std::optional<Receiver<ReloadOutcome>> outcomes{};
};

// Everything the listener owns, kept by its thread until it ends.
struct ListenerParts {
  Config config;
  SoundSender sound_sender;
  UniqueFd bell;  // an eventfd: the listener stops once it is readable
  std::filesystem::path directory;
  StartGate gate;  // the socket is opened once it is open
  ControlReload reload{};
};

// Success once the bell has rung.
[[nodiscard]] std::expected<void, ControlThreadError> run_listener(ListenerParts& parts);

}  // namespace tolva
