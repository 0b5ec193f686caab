#include "sampler_window/sampler_app.hpp"

#include <algorithm>
#include <utility>

#include "base/console.hpp"
#include "base/overloaded.hpp"
#include "base/utf8.hpp"

namespace tolva {
namespace {

constexpr float kTextSize = 20;
constexpr float kColumnPadding = 20;
constexpr float kColumnSpacing = 0;
constexpr float kRowPadding = 5;
constexpr float kButtonPadding = 5;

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
  bank_buttons.clear();
  bank_buttons.reserve(config.banks.size());
  for (const auto& bank : config.banks) {
    bank_buttons.push_back(BankButton{.title = bank.title, .state = {}, .hold = bank.hold});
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
  if (!bank_buttons[bank->second].hold) return;
  if (typing_key) {
    held_keys.push_back({typing_key->scancode, bank->second});
  } else {
    release_callback(bank->second);  // no key holds it: it sounds for as long as one was held
  }
}

gui::Column<AppMessage> SamplerApp::view() {
  gui::Column<AppMessage> column;
  column.padding = kColumnPadding;
  column.spacing = kColumnSpacing;
  column.children.reserve(bank_buttons.size());
  for (std::size_t index = 0; index < bank_buttons.size(); ++index) {
    auto& bank = bank_buttons[index];
    const auto on_release =
        bank.hold ? std::optional(AppMessage{AppMessage::ReleaseBank{index}}) : std::nullopt;
    column.children.push_back(gui::Container<AppMessage>{
        .content =
            gui::Button<AppMessage>{.label = gui::Text{.content = bank.title, .size = kTextSize},
                                    .on_press = AppMessage{AppMessage::PlayBank{index}},
                                    .on_release = on_release,
                                    .state = &bank.state,
                                    .padding = kButtonPadding},
        .padding = kRowPadding});
  }
  return column;
}

}  // namespace tolva
