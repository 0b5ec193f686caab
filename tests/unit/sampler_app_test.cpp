#include "sampler_window/sampler_app.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "console_capture.hpp"

namespace tolva {
namespace {

BankConfig bank(std::string title, std::optional<char32_t> key = std::nullopt) {
  BankConfig made;
  made.title = std::move(title);
  made.key = key;
  return made;
}

Config config_of(std::vector<BankConfig> banks) {
  Config config;
  config.banks = std::move(banks);
  config.sample_dir = "/samples";
  return config;
}

// The callback records its calls; the test reads them after update returns.
struct Recorder {
  std::shared_ptr<std::vector<std::size_t>> calls = std::make_shared<std::vector<std::size_t>>();
  PlayCallback callback() {
    return [calls = calls](std::size_t index) { calls->push_back(index); };
  }
};

AppMessage typed(char32_t character) {
  return SamplerApp::subscription(gui::CharacterReceived{character});
}

// Runs update and returns the lines it wrote to standard output.
std::vector<std::string> update_output(SamplerApp& app, AppMessage message) {
  const testing::ConsoleCapture capture;
  app.update(std::move(message));
  return capture.out();
}

TEST(SamplerAppTest, CreateKeepsTitlesInOrderWithIdleButtons) {
  Recorder recorder;
  auto app = SamplerApp::create(config_of({bank("Kick", U'a'), bank(""), bank("Snare", U'b')}),
                                recorder.callback());
  ASSERT_EQ(app.bank_buttons.size(), 3u);
  EXPECT_EQ(app.bank_buttons[0].title, "Kick");
  EXPECT_EQ(app.bank_buttons[1].title, "");
  EXPECT_EQ(app.bank_buttons[2].title, "Snare");
  for (const auto& button : app.bank_buttons) EXPECT_FALSE(button.state.pressed);
  EXPECT_EQ(SamplerApp::window_title(), "Tolva Sampler");
}

TEST(SamplerAppTest, KeyMapCountsEveryBankAndTheLaterBankWinsASharedKey) {
  Recorder recorder;
  auto app = SamplerApp::create(
      config_of({bank("A", U'a'), bank("no key"), bank("B", U'b'), bank("A again", U'a'),
                 bank("no key either"), bank("Sharp", U'ß')}),
      recorder.callback());
  const std::unordered_map<char32_t, std::size_t> expected{{U'a', 3}, {U'b', 2}, {U'ß', 5}};
  EXPECT_EQ(app.key_map, expected);
}

struct TypedCase {
  std::string name;
  char32_t character;
  std::vector<std::string> output;
  std::vector<std::size_t> calls;
};

// GoogleTest shows a case by its name, not by its bytes.
void PrintTo(const TypedCase& typed_case, std::ostream* out) {
  *out << typed_case.name;
}

class SamplerAppTypedTest : public ::testing::TestWithParam<TypedCase> {};

TEST_P(SamplerAppTypedTest, PrintsTheCharacterAndPlaysItsBank) {
  const auto& param = GetParam();
  Recorder recorder;
  auto app = SamplerApp::create(
      config_of({bank("small a", U'a'), bank("no key"), bank("capital B", U'B'),
                 bank("later a", U'a'), bank("e acute", U'é'), bank("emoji", U'🥁')}),
      recorder.callback());
  EXPECT_EQ(update_output(app, typed(param.character)), param.output);
  EXPECT_EQ(*recorder.calls, param.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Characters, SamplerAppTypedTest,
    ::testing::Values(TypedCase{"SharedKeyPlaysTheLaterBank", U'a', {"Keyboard: a"}, {3}},
                      TypedCase{"CapitalADoesNotPlaySmallA", U'A', {"Keyboard: A"}, {}},
                      TypedCase{"SmallBDoesNotPlayCapitalB", U'b', {"Keyboard: b"}, {}},
                      TypedCase{"CapitalBPlaysItsBank", U'B', {"Keyboard: B"}, {2}},
                      TypedCase{"UnmappedCharacterOnlyPrints", U'x', {"Keyboard: x"}, {}},
                      TypedCase{"TwoByteCharacter", U'é', {"Keyboard: é"}, {4}},
                      TypedCase{"FourByteCharacter", U'🥁', {"Keyboard: 🥁"}, {5}},
                      TypedCase{"Space", U' ', {"Keyboard:  "}, {}}),
    [](const ::testing::TestParamInfo<TypedCase>& case_info) { return case_info.param.name; });

TEST(SamplerAppTest, PlayBankCallsTheCallbackAndPrintsNothing) {
  Recorder recorder;
  auto app =
      SamplerApp::create(config_of({bank("Kick", U'a'), bank("Snare")}), recorder.callback());
  EXPECT_EQ(update_output(app, AppMessage{AppMessage::PlayBank{1}}), std::vector<std::string>{});
  EXPECT_EQ(update_output(app, AppMessage{AppMessage::PlayBank{0}}), std::vector<std::string>{});
  EXPECT_EQ(update_output(app, AppMessage{AppMessage::PlayBank{1}}), std::vector<std::string>{});
  EXPECT_EQ(*recorder.calls, (std::vector<std::size_t>{1, 0, 1}));
}

TEST(SamplerAppTest, OtherEventsAreDropped) {
  Recorder recorder;
  auto app = SamplerApp::create(config_of({bank("Kick", U'a')}), recorder.callback());
  const gui::Event others[] = {
      gui::KeyPressed{65, 0},
      gui::KeyReleased{65, 0},
      gui::ModifiersChanged{1},
      gui::MouseEvent{gui::MouseEvent::Kind::ButtonPressed, 30, 30},
      gui::MouseEvent{gui::MouseEvent::Kind::CursorMoved, 1, 2},
      gui::WindowEvent{gui::WindowEvent::Kind::Resized, 800, 600},
  };
  for (const auto& event : others) {
    EXPECT_EQ(update_output(app, SamplerApp::subscription(event)), std::vector<std::string>{});
  }
  EXPECT_TRUE(recorder.calls->empty());
}

TEST(SamplerAppTest, EmptyBankListStillPrintsTypedCharacters) {
  Recorder recorder;
  auto app = SamplerApp::create(config_of({}), recorder.callback());
  EXPECT_TRUE(app.bank_buttons.empty());
  EXPECT_TRUE(app.key_map.empty());
  EXPECT_TRUE(app.view().children.empty());
  EXPECT_EQ(update_output(app, typed(U'a')), std::vector<std::string>{"Keyboard: a"});
  EXPECT_TRUE(recorder.calls->empty());
}

TEST(SamplerAppTest, ViewIsAPaddedColumnOfFullWidthButtons) {
  Recorder recorder;
  const std::string titles[] = {"Kick", "Snare"};
  auto app =
      SamplerApp::create(config_of({bank(titles[0], U'a'), bank(titles[1])}), recorder.callback());
  const auto column = app.view();
  EXPECT_EQ(column.padding, 20);
  EXPECT_EQ(column.spacing, 0);
  ASSERT_EQ(column.children.size(), 2u);
  for (std::size_t index = 0; index < 2; ++index) {
    const auto& row = column.children[index];
    EXPECT_EQ(row.padding, 5);
    const auto& button = row.content;
    EXPECT_EQ(button.width, gui::Length::Fill);
    EXPECT_EQ(button.padding, 5);
    EXPECT_EQ(button.min_width, 0);
    EXPECT_EQ(button.min_height, 0);
    EXPECT_EQ(button.state, &app.bank_buttons[index].state);
    EXPECT_EQ(button.label.content, titles[index]);
    EXPECT_EQ(button.label.size, 20);
    const auto* play = std::get_if<AppMessage::PlayBank>(&button.on_press.value);
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->bank_index, index);
  }
}

TEST(SamplerAppTest, PrivateUseCharactersAreNeverDelivered) {
  struct Case {
    char32_t code_point;
    bool delivered;
  };
  const Case cases[] = {{U'a', true},     {0xDFFF, false},   {0xE000, false},   {0xF8FF, false},
                        {0xF900, true},   {0xEFFFF, true},   {0xF0000, false},  {0xFFFFD, false},
                        {0xFFFFE, true},  {0x100000, false}, {0x10FFFD, false}, {0x10FFFE, true},
                        {0x110000, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(gui::is_deliverable_character(c.code_point), c.delivered)
        << std::hex << static_cast<std::uint32_t>(c.code_point);
  }
}

}  // namespace
}  // namespace tolva
