#include "gamepad_thread/gamepad_thread.hpp"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "platform/console.hpp"
#include "platform/debug_form.hpp"
#include "platform/overloaded.hpp"

namespace tolva {
namespace {

// The longest the worker waits on its control channel before asking the library again.
constexpr auto kPollInterval = std::chrono::milliseconds(1);

void handle_event(const GamepadEvent& event, const BindingTable& bindings,
                  const SoundSender& sound_sender) {
  if (event.kind != GamepadEvent::Kind::ButtonReleased) return;
  console::out("Gamepad {} button: {}", event.gamepad, button_name(event.button));
  if (auto bank = bindings.find(event.gamepad, event.button)) {
    send_play_bank(sound_sender, *bank);  // a closed sound channel is reported, not fatal
  }
}

}  // namespace

std::string GamepadThreadError::display() const {
  return std::visit(
      Overloaded{
          [](const Send&) -> std::string {
            return "GamepadThread: Failed to send message to thread";
          },
          [](const Recv& recv) {
            return fmt::format("GamepadThread: Failed to recv() (sender went away?): {}",
                               recv.source.display());
          },
          [](const GamepadLibrary& library) {
            return fmt::format("GamepadThread: Failed to initialize gamepad library: {}",
                               library.source.display());
          },
          [](const JoinPanic& panic) {
            return fmt::format("GamepadThread: The thread panicked: {}", panic.join_error_str);
          },
      },
      variant_);
}

std::string GamepadThreadError::debug() const {
  return std::visit(
      Overloaded{
          [](const Send&) { return debug_form::Record("Send").finish(); },
          [](const Recv& recv) {
            return debug_form::Record("Recv").field("source", recv.source.debug()).finish();
          },
          [](const GamepadLibrary& library) {
            return debug_form::Record("GamepadLibrary")
                .field("source", library.source.debug())
                .finish();
          },
          [](const JoinPanic& panic) {
            return debug_form::Record("JoinPanic")
                .field("join_error_str", debug_form::quoted(panic.join_error_str))
                .field("join_error", "Any")
                .finish();
          },
      },
      variant_);
}

const Error* GamepadThreadError::source() const {
  if (const auto* recv = std::get_if<Recv>(&variant_)) return &recv->source;
  if (const auto* library = std::get_if<GamepadLibrary>(&variant_)) return &library->source;
  return nullptr;
}

BindingTable BindingTable::from_banks(const std::vector<BankConfig>& banks) {
  BindingTable table;
  for (std::size_t index = 0; index < banks.size(); ++index) {
    const auto& gamepad = banks[index].gamepad;
    if (!gamepad) continue;  // still counts towards the index
    table.banks_by_device_[gamepad->device][gamepad->button_id] = index;
  }
  return table;
}

std::optional<std::size_t> BindingTable::find(std::size_t gamepad, GamepadButton button) const {
  for (const DeviceSelector selector : {DeviceSelector(gamepad), DeviceSelector()}) {
    const auto device = banks_by_device_.find(selector);
    if (device == banks_by_device_.end()) continue;
    const auto bank = device->second.find(button);
    if (bank != device->second.end()) return bank->second;
  }
  return std::nullopt;
}

std::expected<void, GamepadThreadError> run_gamepad_worker(GamepadWorkerParts parts) {
  auto library = parts.create_library();
  if (!library) {
    return std::unexpected(GamepadThreadError::gamepad_library(std::move(library.error())));
  }
  const BindingTable bindings = BindingTable::from_banks(parts.config.banks);
  for (;;) {
    if (auto event = library->next_event()) {
      handle_event(*event, bindings, parts.sound_sender);
      continue;
    }
    // Only when no event is pending: so a stop request is taken after every waiting release.
    auto message = parts.control.recv_timeout(kPollInterval);
    if (message) return {};
    if (message.error().kind() == RecvTimeoutError::Kind::Disconnected) {
      return std::unexpected(GamepadThreadError::recv(message.error()));
    }
  }
}

GamepadThread GamepadThread::start(const Config& config, SoundSender sound_sender) {
  return start(config, std::move(sound_sender), [] { return GamepadLibrary::create(); });
}

GamepadThread GamepadThread::start(const Config& config, SoundSender sound_sender,
                                   GamepadLibraryFactory create_library) {
  auto [control_sender, control_receiver] = make_channel<GamepadStop>();
  auto thread = spawn_worker(
      [parts = GamepadWorkerParts{config, std::move(sound_sender), std::move(control_receiver),
                                  std::move(create_library)}]() mutable {
        return run_gamepad_worker(std::move(parts));
      });
  return GamepadThread(std::move(control_sender), std::move(thread));
}

std::expected<void, GamepadThreadError> GamepadThread::stop() && {
  return stop_worker(std::move(control_), std::move(thread_), GamepadStop{});
}

}  // namespace tolva
