#include "sampler_window/sampler_app.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/console.hpp"
#include "base/overloaded.hpp"
#include "base/utf8.hpp"
#include "sampler_window/bank_hint.hpp"

namespace tolva {
namespace {

constexpr float kTextSize = 20;
constexpr float kColumnPadding = 20;
constexpr float kColumnSpacing = 0;
constexpr float kRowPadding = 5;
constexpr float kButtonPadding = 5;
constexpr float kHintSize = 14;
// What a set without banks shows, so that the window is not blank: where banks come from, and
// the README's section on them.
constexpr std::string_view kNoBanksLine =
    "No banks yet: add them under \"banks:\" in the configuration file (README, \"The "
    "configuration file\").";

// Where a sound is, from 0 to 1; negative for one that lasts until it is released.
float position_of(const ShownSound& sound, SoundReport::Clock::time_point now) {
  if (sound.length == SoundReport::Clock::duration::max()) return -1;
  if (sound.length <= SoundReport::Clock::duration::zero()) return 1;
  const std::chrono::duration<double> played = now - sound.at;
  const std::chrono::duration<double> length = sound.length;
  return static_cast<float>(std::clamp(played / length, 0.0, 1.0));
}

bool has_ended(const ShownSound& sound, SoundReport::Clock::time_point now) {
  return sound.length != SoundReport::Clock::duration::max() && now >= sound.at + sound.length;
}

}  // namespace

SamplerApp SamplerApp::create(Config config, PlayCallback play_callback,
                              ReleaseCallback release_callback) {
  SamplerApp app;
  app.play_callback = std::move(play_callback);
  app.release_callback = std::move(release_callback);
  app.replace_banks(config);
  return app;
}

void SamplerApp::replace_banks(const Config& config) {
  key_map = banks_by_key(config.banks);
  hints = config.hints;
  bank_buttons.clear();
  bank_buttons.reserve(config.banks.size());
  auto bank_hint_texts =
      config.hints ? bank_hints(config.banks) : std::vector<std::string>(config.banks.size());
  for (std::size_t index = 0; index < config.banks.size(); ++index) {
    const auto& bank = config.banks[index];
    bank_buttons.push_back(BankButton{.title = bank.title,
                                      .state = {},
                                      .hold = bank.hold,
                                      .hint = std::move(bank_hint_texts[index])});
  }
  held_keys.clear();
  typing_key.reset();
}

void SamplerApp::update(AppMessage message) {
  std::visit(
      Overloaded{
          [this](const AppMessage::PlayBank& play) { play_callback(play.bank_index); },
          [this](const AppMessage::ReleaseBank& release) { release_callback(release.bank_index); },
          [this](const AppMessage::EventOccurred& occurred) { take_event(occurred.event); },
      },
      message.value);
}

void SamplerApp::take_event(const gui::Event& event) {
  const auto* typed = std::get_if<gui::CharacterReceived>(&event);
  if (!typed) {
    // The toolkit delivers a key press's characters right after the press itself.
    typing_key.reset();
    if (const auto* pressed = std::get_if<gui::KeyPressed>(&event)) {
      const bool held = std::ranges::any_of(
          held_keys, [&](const HeldKey& down) { return down.scancode == pressed->scancode; });
      typing_key = TypingKey{.scancode = pressed->scancode, .repeats_held = held};
    }
    if (const auto* released = std::get_if<gui::KeyReleased>(&event)) {
      let_go([&](const HeldKey& held) { return held.scancode == released->scancode; });
    }
    const auto* window = std::get_if<gui::WindowEvent>(&event);
    if (window && window->kind == gui::WindowEvent::Kind::Unfocused) {
      // A key let go of in another window sends this one no release.
      let_go([](const HeldKey&) { return true; });
    }
    return;
  }
  // A repeat of a key that holds a bank: the bank sounds on, unrestarted.
  if (typing_key && typing_key->repeats_held) return;
  console::out("Keyboard: {}", utf8::encode(typed->character));
  // Exact code point: no case folding, no normalisation.
  const auto bank = key_map.find(typed->character);
  if (bank == key_map.end()) return;
  play_callback(bank->second);
  reveal = bank->second;
  if (!bank_buttons[bank->second].hold) return;
  if (typing_key) {
    held_keys.push_back({typing_key->scancode, bank->second});
  } else {
    release_callback(bank->second);  // no key holds it: it sounds for as long as one was held
  }
}

bool SamplerApp::take_report(SoundReport report) {
  switch (report.kind) {
    case SoundReport::Kind::Started:
      std::erase_if(sounding,
                    [&](const ShownSound& sound) { return sound.bank_index == report.bank_index; });
      sounding.push_back({report.bank_index, report.at, report.length});
      break;
    case SoundReport::Kind::Released:
      std::erase_if(sounding,
                    [&](const ShownSound& sound) { return sound.bank_index == report.bank_index; });
      break;
    case SoundReport::Kind::Cut:
      sounding.clear();
      break;
    case SoundReport::Kind::WorkerEnded:
      worker_line = std::move(report.line);
      sounding.clear();
      compose_notice();
      return true;
    case SoundReport::Kind::Reloaded:
      worker_line.clear();  // a set that plays means a worker that runs
      reload_line = std::move(report.line);
      compose_notice();
      return true;
    case SoundReport::Kind::ReloadRefused:
      reload_line = std::move(report.line);
      compose_notice();
      return true;
  }
  return hints;
}

void SamplerApp::compose_notice() {
  notice = worker_line;
  if (!notice.empty() && !reload_line.empty()) notice += '\n';
  notice += reload_line;
}

bool SamplerApp::moving(SoundReport::Clock::time_point now) {
  // A sound that has just ended still needs the frame that shows it unlit.
  const bool ended =
      std::erase_if(sounding, [&](const ShownSound& sound) { return has_ended(sound, now); }) > 0;
  return hints && (ended || std::ranges::any_of(sounding, [](const ShownSound& sound) {
                     return sound.length != SoundReport::Clock::duration::max();
                   }));
}

gui::Column<AppMessage> SamplerApp::view(SoundReport::Clock::time_point now) {
  gui::Column<AppMessage> column;
  column.padding = kColumnPadding;
  column.spacing = kColumnSpacing;
  column.notice = gui::Text{.content = notice, .size = kTextSize};
  column.placeholder = gui::Text{.content = kNoBanksLine, .size = kTextSize};
  column.reveal = std::exchange(reveal, std::nullopt);
  column.children.reserve(bank_buttons.size());
  for (std::size_t index = 0; index < bank_buttons.size(); ++index) {
    auto& bank = bank_buttons[index];
    const auto on_release =
        bank.hold ? std::optional(AppMessage{AppMessage::ReleaseBank{index}}) : std::nullopt;
    gui::Button<AppMessage> button{.label = gui::Text{.content = bank.title, .size = kTextSize},
                                   .on_press = AppMessage{AppMessage::PlayBank{index}},
                                   .on_release = on_release,
                                   .state = &bank.state,
                                   .padding = kButtonPadding,
                                   .hint = gui::Text{.content = bank.hint, .size = kHintSize}};
    // What sounds is shown with the hints only: without them the window looks as it always has.
    const auto sound = std::ranges::find_if(sounding, [&](const ShownSound& shown) {
      return shown.bank_index == index && !has_ended(shown, now);
    });
    if (hints && sound != sounding.end()) {
      button.lit = true;
      button.progress = position_of(*sound, now);
    }
    column.children.push_back(
        gui::Container<AppMessage>{.content = button, .padding = kRowPadding});
  }
  return column;
}

}  // namespace tolva
