#pragma once
// The window's application state and its operations. `update` is the one place where messages
// take effect; it and the key map are plain C++ that run without a window.

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "config/bank_keys.hpp"
#include "config/config.hpp"
#include "gui/event.hpp"
#include "gui/view.hpp"
#include "sampler_window/sampler_window.hpp"

namespace tolva {

struct BankButton {
  std::string title;
  gui::ButtonState state;  // changed only by the button widget; kept between frames
};

// Everything that reaches update.
struct AppMessage {
  // One window event that no widget captured.
  struct EventOccurred {
    gui::Event event;
  };
  // A bank's button was activated.
  struct PlayBank {
    std::size_t bank_index = 0;
  };

  std::variant<EventOccurred, PlayBank> value;
};

struct SamplerApp {
  std::vector<BankButton> bank_buttons;  // one per bank, in configuration order
  PlayCallback play_callback;
  BankKeyMap key_map;  // key character → bank index; when banks share a key, the later

  // Builds the state from the launch data (consumed); keeps only titles, keys and the callback.
  [[nodiscard]] static SamplerApp create(Config config, PlayCallback play_callback);
  [[nodiscard]] static std::string window_title() { return "Tolva Sampler"; }
  // Wraps every uncaptured window event as EventOccurred.
  [[nodiscard]] static AppMessage subscription(gui::Event event) {
    return AppMessage{AppMessage::EventOccurred{std::move(event)}};
  }

  // PlayBank plays its bank; a typed character is printed as "Keyboard: {}" and plays the bank
  // whose key it is, if any; every other event is dropped.
  void update(AppMessage message);
  // A column of full-width rows, one button per bank. Non-const: the buttons keep their
  // interaction state in bank_buttons.
  [[nodiscard]] gui::Column<AppMessage> view();
};

}  // namespace tolva
