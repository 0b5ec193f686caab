#pragma once
// The window's application state and its operations. `update` is the one place where messages
// take effect; it and the key map are plain C++ that run without a window.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/bank_keys.hpp"
#include "config/config.hpp"
#include "gui/event.hpp"
#include "gui/view.hpp"
#include "sampler_window/sampler_window.hpp"
#include "sound_request/sound_report.hpp"

namespace tolva {

struct BankButton {
  std::string title;
  gui::ButtonState state;  // changed only by the button widget; kept between frames
  bool hold = false;       // the bank sounds while its key or button is held
  std::string hint;        // its key, gamepad button and MIDI note (bank_hint.hpp)
};

// A sound the window shows, from the sound worker's report: its bank, when it began and how
// long it lasts (max: until it is released or cut).
struct ShownSound {
  std::size_t bank_index = 0;
  SoundReport::Clock::time_point at{};
  SoundReport::Clock::duration length{};
  bool operator==(const ShownSound&) const = default;
};

// A physical key that holds a bank with `hold` sounding: from the press that typed the bank's
// character until the key's release.
struct HeldKey {
  int scancode = 0;
  std::size_t bank_index = 0;
  bool operator==(const HeldKey&) const = default;
};

// The key press that typed the characters that arrive now.
struct TypingKey {
  int scancode = 0;
  bool repeats_held = false;  // a repeat of a key that holds a bank: its characters are ignored
};

// Everything that reaches update.
struct AppMessage {
  // One window event that no widget captured.
  struct EventOccurred {
    gui::Event event;
  };
  // A bank's button was activated (clicked; for a bank with `hold`, pressed).
  struct PlayBank {
    std::size_t bank_index = 0;
  };
  // The button of a bank with `hold` was let go of.
  struct ReleaseBank {
    std::size_t bank_index = 0;
  };

  std::variant<EventOccurred, PlayBank, ReleaseBank> value;
};

struct SamplerApp {
  std::vector<BankButton> bank_buttons;  // one per bank, in configuration order
  PlayCallback play_callback;
  ReleaseCallback release_callback;
  BankKeyMap key_map;  // key character → bank index; when banks share a key, the later
  // The physical key whose press the characters that arrive now were typed by: set by a
  // KeyPressed, kept through the CharacterReceived events right after it, cleared by any other.
  std::optional<TypingKey> typing_key;
  std::vector<HeldKey> held_keys;    // in the order they were pressed
  bool hints = false;                // the configuration's `hints`: keys and what sounds show
  std::vector<ShownSound> sounding;  // as the sound worker reported them; shown with `hints`
  std::string worker_line;           // the line the sound worker ended with, if it did
  // The last reload's line: its status once its set plays, or the first line of its refusal,
  // kept until the next reload ends.
  std::string reload_line;
  std::string notice;                 // what shows above the buttons: worker_line, then reload_line
  std::optional<std::size_t> reveal;  // the row a key just played: scrolled into view

  // Builds the state from the launch data (consumed); keeps only titles, keys, `hold` and the
  // callbacks.
  [[nodiscard]] static SamplerApp create(Config config, PlayCallback play_callback,
                                         ReleaseCallback release_callback);
  [[nodiscard]] static std::string window_title() { return "Tolva Sampler"; }
  // Wraps every uncaptured window event as EventOccurred.
  [[nodiscard]] static AppMessage subscription(gui::Event event) {
    return AppMessage{AppMessage::EventOccurred{std::move(event)}};
  }

  // Puts the banks of a reloaded configuration in the place of those shown: titles, keys and
  // `hold`. Held keys are forgotten without a release: their sounds no longer belong to a bank.
  void replace_banks(const Config& config);

  // PlayBank plays its bank, ReleaseBank releases it; a typed character is printed as
  // "Keyboard: {}" and plays the bank whose key it is, if any.
  //
  // A bank with `hold` is held by the physical key that typed its character, and released when
  // that key comes up; the characters the held key repeats are ignored (neither printed nor
  // played), and a character that no key press typed releases its bank at once. When the window
  // loses the focus every held key lets go. Every other event is dropped.
  void update(AppMessage message);
  // Takes in one report of the sound worker; returns whether the picture changes.
  bool take_report(SoundReport report);
  // Whether something on the picture moves on its own at `now`: with `hints`, a sound that
  // ends (its bar grows until it does), and once more when it has ended, for the frame that
  // shows it unlit. Drops the sounds that ended before `now`.
  bool moving(SoundReport::Clock::time_point now);

  // A column of full-width rows, one button per bank; the button of a bank with `hold` holds
  // (plays on the mouse press, releases on the mouse release). Above them, the line the sound
  // worker ended with, if it did (until a reload starts the sound again), and the last reload's
  // line; without banks, a line that says how to add them. With `hints`, each button shows its
  // keys beside its title (a key a later bank takes shown as taken), and
  // the button of what sounds is lit, with its position at `now` as a bar. Non-const: the
  // buttons keep their interaction state in bank_buttons, and a row to reveal is revealed once.
  [[nodiscard]] gui::Column<AppMessage> view(SoundReport::Clock::time_point now);
  [[nodiscard]] gui::Column<AppMessage> view() { return view(SoundReport::Clock::now()); }

 private:
  void take_event(const gui::Event& event);
  void compose_notice();
  // Releases the banks of the held keys that `which` picks, in the order they were pressed.
  template <class Pick>
  void let_go(Pick which) {
    std::erase_if(held_keys, [&](const HeldKey& held) {
      if (!which(held)) return false;
      release_callback(held.bank_index);
      return true;
    });
  }
};

}  // namespace tolva
