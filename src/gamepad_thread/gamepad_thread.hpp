#pragma once
// The gamepad worker: polls the gamepad library on a thread of its own, prints every button
// release as "Gamepad {} button: {}" and turns bound releases into play_bank requests.

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "config/gamepad_button.hpp"
#include "platform/channel.hpp"
#include "platform/error.hpp"
#include "platform/gamepad_library.hpp"
#include "sound_thread/sound_request.hpp"
#include "worker/worker.hpp"

namespace tolva {

class GamepadThreadError final : public Error {
 public:
  // The variants, in order.
  struct Send {};
  struct Recv {
    RecvTimeoutError source;
  };
  struct GamepadLibrary {
    GamepadLibraryError source;
  };
  struct JoinPanic {
    std::string join_error_str;
    FailurePayload join_error;
  };
  using Variant = std::variant<Send, Recv, GamepadLibrary, JoinPanic>;
  enum class Kind { Send, Recv, GamepadLibrary, JoinPanic };  // in the order of Variant

  explicit GamepadThreadError(Variant variant) : variant_(std::move(variant)) {}
  [[nodiscard]] static GamepadThreadError send() { return GamepadThreadError(Send{}); }
  [[nodiscard]] static GamepadThreadError recv(RecvTimeoutError source) {
    return GamepadThreadError(Recv{source});
  }
  [[nodiscard]] static GamepadThreadError gamepad_library(GamepadLibraryError source) {
    return GamepadThreadError(GamepadLibrary{std::move(source)});
  }
  [[nodiscard]] static GamepadThreadError join_panic(std::string join_error_str,
                                                     FailurePayload join_error) {
    return GamepadThreadError(JoinPanic{std::move(join_error_str), std::move(join_error)});
  }

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(variant_.index()); }
  [[nodiscard]] const Variant& variant() const { return variant_; }
  [[nodiscard]] std::string display() const override;
  [[nodiscard]] std::string debug() const override;
  [[nodiscard]] const Error* source() const override;

 private:
  Variant variant_;
};

// A message on the control channel: a request to stop.
struct GamepadStop {};

// Which bank a release plays: per device selector (a gamepad number, or any gamepad) a map
// from button identity to bank index. Built once from the bank list; later banks win.
class BindingTable {
 public:
  [[nodiscard]] static BindingTable from_banks(const std::vector<BankConfig>& banks);
  // The gamepad's own binding for the button, else the any-gamepad one.
  [[nodiscard]] std::optional<std::size_t> find(std::size_t gamepad, GamepadButton button) const;

 private:
  using DeviceSelector = std::optional<std::size_t>;  // nullopt: any gamepad
  std::map<DeviceSelector, std::map<GamepadButton, std::size_t>> banks_by_device_;
};

using GamepadLibraryFactory =
    std::move_only_function<std::expected<GamepadLibrary, GamepadLibraryError>()>;

// Everything the worker owns. Members go in reverse order when the worker ends: the control
// receiver before the sound sender, so once the sound channel has lost this sender no stop
// message can reach the worker any more.
struct GamepadWorkerParts {
  Config config;
  SoundSender sound_sender;
  Receiver<GamepadStop> control;
  GamepadLibraryFactory create_library;
};

// The worker body: success after a stop message, Recv when the control channel has closed,
// GamepadLibrary when the library cannot start.
[[nodiscard]] std::expected<void, GamepadThreadError> run_gamepad_worker(GamepadWorkerParts parts);

class GamepadThread {
 public:
  // Starts the worker; the library is created on the worker's thread.
  [[nodiscard]] static GamepadThread start(const Config& config, SoundSender sound_sender);
  // The same with another way to create the library (tests use one that fails).
  [[nodiscard]] static GamepadThread start(const Config& config, SoundSender sound_sender,
                                           GamepadLibraryFactory create_library);

  // Asks the worker to stop and waits for it. Dropping the handle without stop closes the
  // control channel and leaves the thread to end by itself.
  [[nodiscard]] std::expected<void, GamepadThreadError> stop() &&;

 private:
  GamepadThread(Sender<GamepadStop> control, JoinHandle<GamepadThreadError> thread)
      : control_(std::move(control)), thread_(std::move(thread)) {}

  Sender<GamepadStop> control_;
  JoinHandle<GamepadThreadError> thread_;
};

}  // namespace tolva
