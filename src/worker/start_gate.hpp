#pragma once
// Holds a worker's device set-up (the audio output, the gamepad library) back until the window
// is on screen.
//
// SDL's set-up of a device takes tens of milliseconds of processor time. Done while the window
// starts, on a machine with two cores, it competes with the window for them and the window
// appears that much later; and nothing can be played before the window is there. So each worker
// does the work that needs no device at once (the sound worker loads its samples), then waits at
// its gate. Requests sent meanwhile wait in the worker's channel and are served in order.
//
// A gate is a channel, like everything else the threads share: it opens when its opener opens
// it or is dropped, on every path out of the window, and after kLongestWait at the latest, so a
// window that is slow to appear never keeps the devices back for good.

#include <chrono>
#include <optional>
#include <vector>

#include "base/channel.hpp"

namespace tolva {

class StartGate {
 public:
  static constexpr std::chrono::milliseconds kLongestWait{2000};

  StartGate() = default;  // open: for a worker that has no window to wait for

  // Returns once the gate is open, or after `longest` if it is still closed.
  void wait(std::chrono::steady_clock::duration longest = kLongestWait);

 private:
  friend class GateOpener;
  struct Opened {};  // never sent: the gate opens when the last sender is gone
  explicit StartGate(Receiver<Opened> opened) : opened_(std::move(opened)) {}

  std::optional<Receiver<Opened>> opened_;
};

// Makes gates and opens them all at once, when told to or when dropped.
// Dropping the opener drops its senders, which opens the gates.
class GateOpener {
 public:
  // A new gate, closed until this opener opens.
  [[nodiscard]] StartGate gate();
  // Opens every gate made so far.
  void open() { senders_.clear(); }

 private:
  std::vector<Sender<StartGate::Opened>> senders_;
};

}  // namespace tolva
