#include "gamepad_thread/gamepad_worker.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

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

// A button of a `hold` bank that is down: its bank sounds until the button comes up, or its
// gamepad goes.
struct HeldButton {
  std::size_t gamepad = 0;
  GamepadButton button = GamepadButton::Unknown;
  std::size_t bank = 0;
};

// Every bank but a `hold` one plays on its button's release, with the status line; a `hold` bank
// plays on the press and is released with the button. A closed sound channel is reported, not
// fatal.
void handle_event(const GamepadEvent& event, const BindingTable& bindings,
                  const SoundSender& sound_sender, std::vector<HeldButton>& held) {
  const auto is_event_button = [&event](const HeldButton& down) {
    return down.gamepad == event.gamepad && down.button == event.button;
  };
  switch (event.kind) {
    case GamepadEvent::Kind::ButtonPressed: {
      const auto bank = bindings.find(event.gamepad, event.button);
      if (!bank || !bindings.holds(*bank) || std::ranges::any_of(held, is_event_button)) return;
      held.push_back({event.gamepad, event.button, *bank});
      send_play_bank(sound_sender, *bank);
      return;
    }
    case GamepadEvent::Kind::ButtonReleased: {
      console::out("Gamepad {} button: {}", event.gamepad, button_name(event.button));
      const auto bank = bindings.find(event.gamepad, event.button);
      if (!bank) return;
      if (!bindings.holds(*bank)) {
        send_play_bank(sound_sender, *bank);
      } else if (std::erase_if(held, is_event_button) > 0) {
        send_release(sound_sender, *bank);
      }
      return;
    }
    case GamepadEvent::Kind::Disconnected:
      // SDL lets go of a removed gamepad's buttons before it reports the removal; should a
      // removal ever come without those releases, what the gamepad held ends here all the same.
      std::erase_if(held, [&](const HeldButton& down) {
        if (down.gamepad != event.gamepad) return false;
        send_release(sound_sender, down.bank);
        return true;
      });
      return;
    case GamepadEvent::Kind::Connected:
    case GamepadEvent::Kind::Other:
      return;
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
  BindingTable bindings = BindingTable::from_banks(parts.config.banks);
  std::vector<HeldButton> held;
  auto next_detection = std::chrono::steady_clock::now();
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (library->has_open_devices() || now >= next_detection) {
      if (auto event = library->next_event()) {
        handle_event(*event, bindings, parts.sound_sender, held);
        continue;
      }
      next_detection = now + kDetectInterval;
    }
    // A reloaded set: its bindings from here on. A button held now was bound in the set before,
    // whose sounds no longer count as any bank's: its release is not sent.
    while (parts.reloads) {
      auto reloaded = parts.reloads->recv_timeout(std::chrono::steady_clock::duration::zero());
      if (!reloaded) break;
      bindings = BindingTable::from_banks(reloaded->banks);
      held.clear();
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
