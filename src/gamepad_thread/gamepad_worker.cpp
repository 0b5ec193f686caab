#include "gamepad_thread/gamepad_worker.hpp"

#include <chrono>

#include "base/console.hpp"
#include "gamepad_thread/binding_table.hpp"

namespace tolva {
namespace {

// The longest the worker waits on its control channel before asking the library again.
constexpr auto kPollInterval = std::chrono::milliseconds(1);
// With no gamepad open, the library is asked only this often: all it could report is a newly
// connected device, and asking costs SDL's device detection each time, which would be most of
// the worker's cost while the program idles.
constexpr auto kDetectInterval = std::chrono::milliseconds(50);

void handle_event(const GamepadEvent& event, const BindingTable& bindings,
                  const SoundSender& sound_sender) {
  if (event.kind != GamepadEvent::Kind::ButtonReleased) return;
  console::out("Gamepad {} button: {}", event.gamepad, button_name(event.button));
  if (auto bank = bindings.find(event.gamepad, event.button)) {
    send_play_bank(sound_sender, *bank);  // a closed sound channel is reported, not fatal
  }
}

}  // namespace

std::expected<void, GamepadThreadError> run_gamepad_worker(GamepadWorkerParts& parts) {
  parts.library_gate.wait();
  auto library = parts.create_library();
  if (!library) {
    return std::unexpected(
        GamepadThreadError(GamepadThreadError::GamepadLibrary{std::move(library.error())}));
  }
  const BindingTable bindings = BindingTable::from_banks(parts.config.banks);
  auto next_detection = std::chrono::steady_clock::now();
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (library->has_open_devices() || now >= next_detection) {
      if (auto event = library->next_event()) {
        handle_event(*event, bindings, parts.sound_sender);
        continue;
      }
      next_detection = now + kDetectInterval;
    }
    // Only when no event is pending: so a stop request is taken after every waiting release.
    auto message = parts.control.recv_timeout(kPollInterval);
    if (message) return {};
    if (message.error().is<RecvTimeoutError::Disconnected>()) {
      return std::unexpected(GamepadThreadError(GamepadThreadError::Recv{message.error()}));
    }
  }
}

}  // namespace tolva
