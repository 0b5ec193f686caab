#include "worker/start_gate.hpp"

namespace tolva {

void StartGate::wait(std::chrono::steady_clock::duration longest) {
  if (!opened_) return;
  // Nothing is ever sent: the receive ends when the opener lets go, or at the time limit.
  (void)opened_->recv_timeout(longest);
  opened_.reset();
}

StartGate GateOpener::gate() {
  auto [sender, receiver] = make_channel<StartGate::Opened>();
  senders_.push_back(std::move(sender));
  return StartGate(std::move(receiver));
}

}  // namespace tolva
