/*
 * Holds the window's state and turns messages into bank plays. create() splits the configuration
 * into two tables that share the bank index: the buttons, in bank order, and the key map. view()
 * puts that index into each button's press message; update() hands it to the play callback, and
 * does the same with an index found by a typed character.
 */
#include "window/sampler_app.hpp"

#include <utility>

#include "base/console.hpp"
#include "base/overloaded.hpp"

namespace tolva {
namespace {

constexpr float kTextSize = 20;
constexpr float kColumnPadding = 20;
constexpr float kColumnSpacing = 0;
constexpr float kRowPadding = 5;
constexpr float kButtonPadding = 5;

// The UTF-8 encoding of a Unicode scalar value.
std::string utf8(char32_t c) {
  std::string text;
  if (c < 0x80) {
    text += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9 gives 0xC0 | 0x03 = 0xC3, then 0x80 | 0x29 = 0xA9.
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC gives 0xE2, 0x82, 0xAC: the top four bits, then two groups of six.
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (c >> 18));
    text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
  return text;
}

}  // namespace

SamplerApp SamplerApp::create(Config config, PlayCallback play_callback) {
  SamplerApp app;
  app.play_callback = std::move(play_callback);
  app.bank_buttons.reserve(config.banks.size());
  // Every bank counts for the index, with or without a key.
  for (std::size_t index = 0; index < config.banks.size(); ++index) {
    // Not const, because the title is moved out of the bank.
    auto& bank = config.banks[index];
    app.bank_buttons.push_back(BankButton{.title = std::move(bank.title), .state = {}});
    // When two banks share a key, the later one gets it: banks 0 and 2 on the same key map it to
    // 2. Bank 0 can still be played by its button.
    if (bank.key) app.key_map.insert_or_assign(*bank.key, index);
  }
  return app;
}

void SamplerApp::update(AppMessage message) {
  std::visit(Overloaded{
                 [this](const AppMessage::PlayBank& play) { play_callback(play.bank_index); },
                 [this](const AppMessage::EventOccurred& occurred) {
                   const auto* typed = std::get_if<gui::CharacterReceived>(&occurred.event);
                   if (!typed) return;
                   // Printed before the lookup, so a character bound to no bank shows up too.
                   console::out("Keyboard: {}", utf8(typed->character));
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
    // A reference, not a copy: the button below points at this element's state, so the column must
    // not be used after bank_buttons is destroyed or moves its elements.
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
