#include "sampler_window/sampler_app.hpp"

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

SamplerApp SamplerApp::create(Config config, PlayCallback play_callback) {
  SamplerApp app;
  app.play_callback = std::move(play_callback);
  app.key_map = banks_by_key(config.banks);
  app.bank_buttons.reserve(config.banks.size());
  for (auto& bank : config.banks) {
    app.bank_buttons.push_back(BankButton{.title = std::move(bank.title), .state = {}});
  }
  return app;
}

void SamplerApp::update(AppMessage message) {
  std::visit(Overloaded{
                 [this](const AppMessage::PlayBank& play) { play_callback(play.bank_index); },
                 [this](const AppMessage::EventOccurred& occurred) {
                   const auto* typed = std::get_if<gui::CharacterReceived>(&occurred.event);
                   if (!typed) return;
                   console::out("Keyboard: {}", utf8::encode(typed->character));
                   // Exact code point: no case folding, no normalisation.
                   if (const auto bank = key_map.find(typed->character); bank != key_map.end()) {
                     play_callback(bank->second);
                   }
                 },
             },
             message.value);
}

gui::Column<AppMessage> SamplerApp::view() {
  gui::Column<AppMessage> column;
  column.padding = kColumnPadding;
  column.spacing = kColumnSpacing;
  column.children.reserve(bank_buttons.size());
  for (std::size_t index = 0; index < bank_buttons.size(); ++index) {
    auto& bank = bank_buttons[index];
    column.children.push_back(gui::Container<AppMessage>{
        .content =
            gui::Button<AppMessage>{.label = gui::Text{.content = bank.title, .size = kTextSize},
                                    .on_press = AppMessage{AppMessage::PlayBank{index}},
                                    .state = &bank.state,
                                    .padding = kButtonPadding},
        .padding = kRowPadding});
  }
  return column;
}

}  // namespace tolva
