/*
 * Drives the window's model without a window: the tests build a SamplerApp from a Config, feed it
 * input and check the callbacks' calls, the printed lines and the widget tree that `view` returns.
 * Toolkit events become messages through `SamplerApp::subscription`, and `update` acts on them;
 * news from the sound side enters through `take_report`. Recorder keeps its logs behind shared
 * pointers, so the callbacks the app holds write where the test reads. The app remembers held
 * keys, sounding banks, the notice and a row to reveal, so the order of calls within a test
 * matters.
 */
#include "sampler_window/sampler_app.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "console_capture.hpp"

namespace tolva {
namespace {

// A bank made without a key has no entry in the key map and can be played only through its button.
BankConfig bank(std::string title, std::optional<char32_t> key = std::nullopt) {
  BankConfig made;
  made.title = std::move(title);
  made.key = key;
  return made;
}

Config config_of(std::vector<BankConfig> banks) {
  Config config;
  config.banks = std::move(banks);
  // Just a filled-in value: the banks made here list no samples, so nothing is read from it.
  config.sample_dir = "/samples";
  return config;
}

// The callbacks record their calls; the test reads them after update returns. `calls` has the
// plays alone, `actions` plays and releases in order: "play 0", "release 0".
struct Recorder {
  // Shared rather than plain vectors, because the app keeps its own copies of the callbacks and
  // all copies must write to the same log.
  std::shared_ptr<std::vector<std::size_t>> calls = std::make_shared<std::vector<std::size_t>>();
  std::shared_ptr<std::vector<std::string>> actions = std::make_shared<std::vector<std::string>>();
  PlayCallback callback() {
    // Captures the two pointers and not `this`, so the callback stays valid wherever the Recorder
    // itself goes.
    return [calls = calls, actions = actions](std::size_t index) {
      calls->push_back(index);
      actions->push_back("play " + std::to_string(index));
    };
  }
  ReleaseCallback release_callback() {
    // Writes to `actions` alone, which keeps `calls` a pure list of plays.
    return [actions = actions](std::size_t index) {
      actions->push_back("release " + std::to_string(index));
    };
  }
};

// A character with no key press before it. For a bank with hold that is a special case, so the
// hold tests build their events separately.
AppMessage typed(char32_t character) {
  return SamplerApp::subscription(gui::CharacterReceived{character});
}

// Runs update and returns the lines it wrote to standard output.
std::vector<std::string> update_output(SamplerApp& app, AppMessage message) {
  // Has to exist before `update` runs, or the lines would go to the real output.
  const testing::ConsoleCapture capture;
  app.update(std::move(message));
  return capture.out();
}

TEST(SamplerAppTest, CreateKeepsTitlesInOrderWithIdleButtons) {
  Recorder recorder;
  auto app = SamplerApp::create(config_of({bank("Kick", U'a'), bank(""), bank("Snare", U'b')}),
                                recorder.callback(), recorder.release_callback());
  ASSERT_EQ(app.bank_buttons.size(), 3u);
  EXPECT_EQ(app.bank_buttons[0].title, "Kick");
  EXPECT_EQ(app.bank_buttons[1].title, "");
  EXPECT_EQ(app.bank_buttons[2].title, "Snare");
  // No button starts out pressed.
  for (const auto& button : app.bank_buttons) EXPECT_FALSE(button.state.pressed);
  EXPECT_EQ(SamplerApp::window_title(), "Tolva Sampler");
}

TEST(SamplerAppTest, KeyMapCountsEveryBankAndTheLaterBankWinsASharedKey) {
  Recorder recorder;
  auto app = SamplerApp::create(
      config_of({bank("A", U'a'), bank("no key"), bank("B", U'b'), bank("A again", U'a'),
                 bank("no key either"), bank("Sharp", U'ß')}),
      recorder.callback(), recorder.release_callback());
  // The index is the position in the whole list, banks without a key included: "B" is third and
  // gets 2, "Sharp" is sixth and gets 5. The key `a` is claimed by banks 0 and 3, and the later
  // entry overwrites the earlier.
  const std::unordered_map<char32_t, std::size_t> expected{{U'a', 3}, {U'b', 2}, {U'ß', 5}};
  EXPECT_EQ(app.key_map, expected);
}

TEST(SamplerAppTest, ReplaceBanksShowsTheReloadedBanksAndTheirKeys) {
  Recorder recorder;
  auto app = SamplerApp::create(config_of({bank("Kick", U'a'), bank("Snare", U'b')}),
                                recorder.callback(), recorder.release_callback());
  app.replace_banks(config_of({bank("Snare", U'b'), bank("Hat", U'h'), bank("Kick", U'a')}));
  ASSERT_EQ(app.bank_buttons.size(), 3u);
  EXPECT_EQ(app.bank_buttons[1].title, "Hat");
  // Every index follows the new order: `a` led to bank 0 before the reload and leads to bank 2
  // now. A leftover entry of the old map would make this comparison fail.
  const std::unordered_map<char32_t, std::size_t> expected{{U'b', 0}, {U'h', 1}, {U'a', 2}};
  EXPECT_EQ(app.key_map, expected);
  // The callbacks given to `create` still work after the replacement, and the new key `h` reaches
  // the new bank 1.
  EXPECT_EQ(update_output(app, typed(U'h')), std::vector<std::string>{"Keyboard: h"});
  EXPECT_EQ(*recorder.calls, std::vector<std::size_t>{1});
}

struct TypedCase {
  std::string name;
  char32_t character;
  // The character is printed whether or not a bank has it as its key, so this is filled even where
  // `calls` is empty.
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
  // Positions count from 0: the capital B is bank 2, the later `a` bank 3, the accented letter
  // bank 4 and the emoji bank 5. Keys are compared as whole code points, so case matters and a
  // character of several UTF-8 bytes is still one key.
  auto app = SamplerApp::create(
      config_of({bank("small a", U'a'), bank("no key"), bank("capital B", U'B'),
                 bank("later a", U'a'), bank("e acute", U'é'), bank("emoji", U'🥁')}),
      recorder.callback(), recorder.release_callback());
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

// --- banks with hold: a physical key's press and release ---------------------------------------

BankConfig holding(BankConfig made) {
  // Works on its own copy of the bank, so it can wrap a call of `bank` inside a list.
  made.hold = true;
  return made;
}

// Physical keys by scancode, with the toolkit's key codes of their US places.
struct Key {
  int code;
  // What tells one physical key from another, independent of the character typed: in one case
  // below the X key types `k` and `p`.
  int scancode;
};
constexpr Key kK{'K', 45};
constexpr Key kJ{'J', 44};
constexpr Key kP{'P', 33};
constexpr Key kX{'X', 53};

// A press carries no character. The character follows as an event of its own, so a keystroke in
// the cases below is `press` and then `type`.
gui::Event press(Key key) {
  return gui::KeyPressed{key.code, 0, key.scancode};
}
gui::Event release(Key key) {
  return gui::KeyReleased{key.code, 0, key.scancode};
}
gui::Event type(char32_t character) {
  return gui::CharacterReceived{character};
}
// Stands for the releases a window no longer sees once another one has the focus.
const gui::Event kUnfocused = gui::WindowEvent{gui::WindowEvent::Kind::Unfocused};
const gui::Event kShift = gui::ModifiersChanged{1};  // Shift held

struct HoldCase {
  std::string name;
  std::vector<gui::Event> events;
  // Plays and releases in one list, so that their order relative to each other is checked too.
  std::vector<std::string> actions;
  std::vector<std::string> output;
};

void PrintTo(const HoldCase& hold_case, std::ostream* out) {
  *out << hold_case.name;
}

class SamplerAppHoldTest : public ::testing::TestWithParam<HoldCase> {};

TEST_P(SamplerAppHoldTest, AHoldBankSoundsWhileThePhysicalKeyThatTypedItIsDown) {
  const auto& param = GetParam();
  Recorder recorder;
  // k and p play banks with hold, j one without.
  auto app = SamplerApp::create(
      config_of({holding(bank("Drone", U'k')), bank("Kick", U'j'), holding(bank("Pad", U'p'))}),
      recorder.callback(), recorder.release_callback());
  // One capture spans the whole sequence, so `output` holds the lines of all its events in order.
  const testing::ConsoleCapture capture;
  for (const auto& event : param.events) app.update(SamplerApp::subscription(event));
  EXPECT_EQ(*recorder.actions, param.actions);
  EXPECT_EQ(capture.out(), param.output);
}

// A release is tied to the key that was down when the character came, not to the character itself.
// With Shift pressed meanwhile, the repeat types `K`, yet letting go of the same key still gives
// "release 0". Repeats of a key that holds a bank neither play nor print, whereas a bank without
// hold plays at each one. If one press types `k` and `p`, its release ends banks 0 and 2. A
// character that arrives after its key went up has nothing to end it later, so play and release
// follow directly. Releases after a lost focus find nothing held and do nothing.
INSTANTIATE_TEST_SUITE_P(
    KeySequences, SamplerAppHoldTest,
    ::testing::Values(
        HoldCase{"ReleasedWithItsKey",
                 {press(kK), type(U'k'), release(kK)},
                 {"play 0", "release 0"},
                 {"Keyboard: k"}},
        HoldCase{"RepeatsOfTheHeldKeyAreIgnored",
                 {press(kK), type(U'k'), press(kK), type(U'k'), press(kK), type(U'k'), release(kK)},
                 {"play 0", "release 0"},
                 {"Keyboard: k"}},
        HoldCase{"ARepeatTypingAnotherCharacterIsIgnoredToo",
                 {press(kK), type(U'k'), kShift, press(kK), type(U'K'), release(kK)},
                 {"play 0", "release 0"},
                 {"Keyboard: k"}},
        HoldCase{"OtherKeysReleasesAreIgnored",
                 {press(kK), type(U'k'), press(kJ), type(U'j'), release(kJ), press(kX), type(U'x'),
                  release(kX), release(kK)},
                 {"play 0", "play 1", "release 0"},
                 {"Keyboard: k", "Keyboard: j", "Keyboard: x"}},
        HoldCase{"ABankWithoutHoldPlaysAtEveryRepeatAndIgnoresTheRelease",
                 {press(kJ), type(U'j'), press(kJ), type(U'j'), release(kJ)},
                 {"play 1", "play 1"},
                 {"Keyboard: j", "Keyboard: j"}},
        HoldCase{"PressedAgainAfterItsReleaseItPlaysAgain",
                 {press(kK), type(U'k'), release(kK), press(kK), type(U'k'), release(kK)},
                 {"play 0", "release 0", "play 0", "release 0"},
                 {"Keyboard: k", "Keyboard: k"}},
        HoldCase{"TwoHeldKeysAreReleasedEachWithItsOwn",
                 {press(kK), type(U'k'), press(kP), type(U'p'), release(kK), release(kP)},
                 {"play 0", "play 2", "release 0", "release 2"},
                 {"Keyboard: k", "Keyboard: p"}},
        HoldCase{"EveryCharacterOfOnePressIsHeldByIt",
                 {press(kX), type(U'k'), type(U'p'), release(kX)},
                 {"play 0", "play 2", "release 0", "release 2"},
                 {"Keyboard: k", "Keyboard: p"}},
        HoldCase{
            "LosingTheFocusReleasesEveryHeldKey",
            {press(kK), type(U'k'), press(kP), type(U'p'), kUnfocused, release(kK), release(kP)},
            {"play 0", "play 2", "release 0", "release 2"},
            {"Keyboard: k", "Keyboard: p"}},
        HoldCase{"ACharacterThatNoKeyPressTypedIsReleasedAtOnce",
                 {press(kK), release(kK), type(U'k'), release(kK)},
                 {"play 0", "release 0"},
                 {"Keyboard: k"}},
        HoldCase{"AKeyReleasedWithoutHoldingAnythingReleasesNothing",
                 {release(kK), press(kJ), release(kJ), kUnfocused},
                 {},
                 {}}),
    [](const ::testing::TestParamInfo<HoldCase>& case_info) { return case_info.param.name; });

TEST(SamplerAppTest, AHoldBanksButtonPlaysOnThePressAndReleasesOnTheRelease) {
  Recorder recorder;
  auto app = SamplerApp::create(config_of({holding(bank("Drone", U'k')), bank("Kick", U'j')}),
                                recorder.callback(), recorder.release_callback());
  // Kept in a variable because `hold_button` below refers into it.
  const auto column = app.view();
  ASSERT_EQ(column.children.size(), 2u);
  const auto& hold_button = column.children[0].content;
  // `get_if` gives null when the message is of another kind, hence the ASSERT before the index is
  // read.
  const auto* play = std::get_if<AppMessage::PlayBank>(&hold_button.on_press.value);
  ASSERT_NE(play, nullptr);
  EXPECT_EQ(play->bank_index, 0u);
  // Has to pass before the optional is dereferenced on the next line.
  ASSERT_TRUE(hold_button.on_release.has_value());
  const auto* let_go = std::get_if<AppMessage::ReleaseBank>(&hold_button.on_release->value);
  ASSERT_NE(let_go, nullptr);
  EXPECT_EQ(let_go->bank_index, 0u);
  EXPECT_FALSE(column.children[1].content.on_release.has_value()) << "a click plays Kick";

  // The messages the view attached to the button go back into `update`, as a click would send
  // them. No "Keyboard:" line may appear, since no character was typed.
  EXPECT_EQ(update_output(app, hold_button.on_press), std::vector<std::string>{});
  EXPECT_EQ(update_output(app, *hold_button.on_release), std::vector<std::string>{});
  EXPECT_EQ(*recorder.actions, (std::vector<std::string>{"play 0", "release 0"}));
}

TEST(SamplerAppTest, PlayBankCallsTheCallbackAndPrintsNothing) {
  Recorder recorder;
  auto app = SamplerApp::create(config_of({bank("Kick", U'a'), bank("Snare")}), recorder.callback(),
                                recorder.release_callback());
  // Bank 1 has no key, so this also shows that the message reaches a bank by index alone.
  EXPECT_EQ(update_output(app, AppMessage{AppMessage::PlayBank{1}}), std::vector<std::string>{});
  EXPECT_EQ(update_output(app, AppMessage{AppMessage::PlayBank{0}}), std::vector<std::string>{});
  EXPECT_EQ(update_output(app, AppMessage{AppMessage::PlayBank{1}}), std::vector<std::string>{});
  EXPECT_EQ(*recorder.calls, (std::vector<std::size_t>{1, 0, 1}));
}

TEST(SamplerAppTest, OtherEventsAreDropped) {
  Recorder recorder;
  auto app = SamplerApp::create(config_of({bank("Kick", U'a')}), recorder.callback(),
                                recorder.release_callback());
  // The key code 65 is that of `A`, and the bank's key is `a`: a press by itself must still not
  // play it, because only a received character does. Nothing is held here either, so the release
  // has no effect.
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
  auto app = SamplerApp::create(config_of({}), recorder.callback(), recorder.release_callback());
  EXPECT_TRUE(app.bank_buttons.empty());
  EXPECT_TRUE(app.key_map.empty());
  EXPECT_TRUE(app.view().children.empty());
  // With no entry in the map the lookup finds nothing, which is no error: the line is printed and
  // no callback runs.
  EXPECT_EQ(update_output(app, typed(U'a')), std::vector<std::string>{"Keyboard: a"});
  EXPECT_TRUE(recorder.calls->empty());
}

TEST(SamplerAppTest, ViewIsAPaddedColumnOfFullWidthButtons) {
  Recorder recorder;
  const std::string titles[] = {"Kick", "Snare"};
  auto app = SamplerApp::create(config_of({bank(titles[0], U'a'), bank(titles[1])}),
                                recorder.callback(), recorder.release_callback());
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
    // The widget points at the app's own button state instead of copying it, so a view may be used
    // only while the app and its buttons stay in place.
    EXPECT_EQ(button.state, &app.bank_buttons[index].state);
    EXPECT_EQ(button.label.content, titles[index]);
    EXPECT_EQ(button.label.size, 20);
    const auto* play = std::get_if<AppMessage::PlayBank>(&button.on_press.value);
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->bank_index, index);
    EXPECT_FALSE(button.on_release.has_value()) << "a bank without hold plays on a click";
  }
}

TEST(SamplerAppTest, PrivateUseCharactersAreNeverDelivered) {
  struct Case {
    char32_t code_point;
    bool delivered;
  };
  // The values sit on both sides of the private use ranges U+E000 to U+F8FF, U+F0000 to U+FFFFD
  // and U+100000 to U+10FFFD. 0xDFFF is refused as a surrogate and 0x110000 as lying beyond the
  // last code point, 0x10FFFF. 0xFFFFE and 0x10FFFE, just past the end of a range, are delivered.
  const Case cases[] = {{U'a', true},     {0xDFFF, false},   {0xE000, false},   {0xF8FF, false},
                        {0xF900, true},   {0xEFFFF, true},   {0xF0000, false},  {0xFFFFD, false},
                        {0xFFFFE, true},  {0x100000, false}, {0x10FFFD, false}, {0x10FFFE, true},
                        {0x110000, false}};
  for (const auto& c : cases) {
    // The failure text shows the code point in hexadecimal, as the table above writes it.
    EXPECT_EQ(gui::is_deliverable_character(c.code_point), c.delivered)
        << std::hex << static_cast<std::uint32_t>(c.code_point);
  }
}

}  // namespace
}  // namespace tolva

namespace tolva {
namespace {

using ReportClock = SoundReport::Clock;

// Three banks, the last without a key, so the tests below can tell an empty hint caused by a
// missing key from one caused by hints being off.
SamplerApp app_with_hints(bool hints, Recorder& recorder) {
  auto config = config_of({bank("Kick", U'a'), bank("Snare", U'b'), bank("Pad")});
  config.hints = hints;
  return SamplerApp::create(std::move(config), recorder.callback(), recorder.release_callback());
}

// The position shown later is the time since `at` divided by `length`. A length of
// `duration::max()` stands for a loop, which has no end to measure against.
SoundReport started(std::size_t bank_index, ReportClock::time_point at,
                    ReportClock::duration length) {
  return {.kind = SoundReport::Kind::Started, .bank_index = bank_index, .at = at, .length = length};
}

TEST(SamplerAppTest, WithHintsEachButtonShowsItsKeysSmallAndWithoutThemNothing) {
  for (const bool hints : {false, true}) {
    Recorder recorder;
    auto app = app_with_hints(hints, recorder);
    const auto column = app.view();
    ASSERT_EQ(column.children.size(), 3u);
    EXPECT_EQ(column.children[0].content.hint.content, hints ? "a" : "") << hints;
    EXPECT_EQ(column.children[1].content.hint.content, hints ? "b" : "") << hints;
    EXPECT_EQ(column.children[2].content.hint.content, "") << hints;
    // The size is set even when the hint's text is empty.
    EXPECT_EQ(column.children[0].content.hint.size, 14);
  }
}

TEST(SamplerAppTest, WithHintsTheSoundingBankIsLitWithItsPositionUntilItEnds) {
  Recorder recorder;
  auto app = app_with_hints(true, recorder);
  // The tests pass the time into `view` and `moving`, so they can step through a two-second sound
  // without waiting.
  const auto start = ReportClock::now();
  // The result tells whether the report changed what the window shows; the same report with hints
  // off gives false.
  EXPECT_TRUE(app.take_report(started(1, start, std::chrono::seconds(2))));

  const auto halfway = app.view(start + std::chrono::seconds(1));
  EXPECT_FALSE(halfway.children[0].content.lit);
  EXPECT_TRUE(halfway.children[1].content.lit);
  // One second into a sound of two seconds.
  EXPECT_FLOAT_EQ(halfway.children[1].content.progress, 0.5f);
  // A negative progress means there is no position to draw; zero would be the very start of a
  // sound.
  EXPECT_LT(halfway.children[0].content.progress, 0);
  EXPECT_TRUE(app.moving(start + std::chrono::seconds(1)));

  // The end itself no longer counts as sounding: at exactly 2 s of 2 s the bank is unlit.
  const auto after = app.view(start + std::chrono::seconds(2));
  EXPECT_FALSE(after.children[1].content.lit);
  // Two calls with the same time give different answers, so `moving` is no plain query. The first
  // says true once more, so that a frame without the light gets drawn, and the second says false.
  // Asking an extra time in between would break the sequence.
  EXPECT_TRUE(app.moving(start + std::chrono::seconds(2))) << "the frame that shows it ended";
  EXPECT_TRUE(app.sounding.empty());
  EXPECT_FALSE(app.moving(start + std::chrono::seconds(2)));
}

TEST(SamplerAppTest, ReleasesCutsAndLoopsChangeWhatIsLit) {
  Recorder recorder;
  auto app = app_with_hints(true, recorder);
  const auto start = ReportClock::now();
  // One character for each bank in order, `#` if lit and `.` if not, so "#.#" means that banks 0
  // and 2 sound.
  const auto lit = [&] {
    std::string shown;
    for (const auto& row : app.view(start).children) shown += row.content.lit ? "#" : ".";
    return shown;
  };
  (void)app.take_report(started(0, start, ReportClock::duration::max()));
  (void)app.take_report(started(2, start, std::chrono::seconds(1)));
  // Banks light up independently: the second start doesn't put out the first.
  EXPECT_EQ(lit(), "#.#");
  EXPECT_LT(app.view(start).children[0].content.progress, 0) << "a loop has no position";
  EXPECT_TRUE(app.moving(start)) << "the bank that ends moves";
  (void)app.take_report({.kind = SoundReport::Kind::Released, .bank_index = 2});
  // The view is still taken at `start`, so it is the release and not the passing of the one second
  // that puts bank 2 out.
  EXPECT_EQ(lit(), "#..");
  EXPECT_FALSE(app.moving(start)) << "a loop alone does not move";
  (void)app.take_report({.kind = SoundReport::Kind::Cut});
  // A cut names no bank and ends even the loop, which would never run out by itself.
  EXPECT_EQ(lit(), "...");
}

TEST(SamplerAppTest, WithoutHintsNothingIsLitAndASoundChangesNothing) {
  Recorder recorder;
  auto app = app_with_hints(false, recorder);
  const auto start = ReportClock::now();
  // The report is well formed and would light bank 1 if hints were on, so the flag alone makes the
  // difference.
  EXPECT_FALSE(app.take_report(started(1, start, std::chrono::seconds(2))));
  EXPECT_FALSE(app.moving(start));
  for (const auto& row : app.view(start).children) {
    EXPECT_FALSE(row.content.lit);
    EXPECT_LT(row.content.progress, 0);
  }
}

TEST(SamplerAppTest, TheLineTheSoundWorkerEndedWithShowsAboveTheButtonsWhateverTheHints) {
  for (const bool hints : {false, true}) {
    Recorder recorder;
    auto app = app_with_hints(hints, recorder);
    EXPECT_EQ(app.view().notice.content, "");
    const std::string line =
        "SoundThread: Failed to read sample: not a sound file (file: /samples/kick.wav)";
    // True in both rounds, unlike a start: the notice is shown without regard to hints, so its
    // change must reach the window either way.
    EXPECT_TRUE(app.take_report({.kind = SoundReport::Kind::WorkerEnded, .line = line}));
    const auto column = app.view();
    EXPECT_EQ(column.notice.content, line);
    EXPECT_EQ(column.notice.size, 20);
  }
}

// What the line above the buttons says after each report, in turn: a refused reload's first line
// until the next reload ends; the worker's end until a set plays again.
TEST(SamplerAppTest, TheLineAboveTheButtonsSaysHowTheLastReloadEndedAndWhetherTheSoundEnded) {
  // The worker's last line, later also used inside a refused reload's line, so that the two texts
  // can stand one above the other.
  const std::string ended =
      "SoundThread: Failed to read sample: not a sound file (file: /samples/kick.wav)";
  const std::string refused = "Reload: Unexpected error: Failed to read config file: No such file";
  const std::string sample_refused = "Reload: " + ended;
  const std::string reloaded =
      "Reloaded /set/config.yaml: 2 banks, 0 samples loaded, 2 reused, "
      "0 failed; waits for the next start: outputs";
  const std::string back =
      "Reloaded /set/config.yaml: the sound starts again: 2 banks, 2 samples loaded, 0 failed";
  // One report and the complete notice expected after it, not just the part that the report added.
  struct Step {
    SoundReport::Kind kind;
    std::string line;
    std::string notice;
  };
  // The notice has two parts, the worker's end above and the last reload below, joined by a line
  // break when both exist. Step 3 puts the end above the earlier reload line and step 4 exchanges
  // only the lower part, which repeats the upper text after "Reload: ". In step 5 the successful
  // reload replaces the lower part and removes the upper one.
  const std::vector<Step> steps = {
      {SoundReport::Kind::ReloadRefused, refused, refused},
      {SoundReport::Kind::Reloaded, reloaded, reloaded},
      {SoundReport::Kind::WorkerEnded, ended, ended + "\n" + reloaded},
      {SoundReport::Kind::ReloadRefused, sample_refused, ended + "\n" + sample_refused},
      {SoundReport::Kind::Reloaded, back, back},
  };
  Recorder recorder;
  // One app goes through all the steps, since each expected notice builds on the reports before
  // it. The steps can't be reordered or run alone.
  auto app = app_with_hints(false, recorder);
  for (const auto& step : steps) {
    EXPECT_TRUE(app.take_report({.kind = step.kind, .line = step.line}));
    EXPECT_EQ(app.view().notice.content, step.notice) << step.line;
  }
}

TEST(SamplerAppTest, AKeyThatPlaysABankScrollsItsRowIntoViewOnce) {
  Recorder recorder;
  auto app = app_with_hints(false, recorder);
  // Before any key there is no row to scroll to.
  EXPECT_EQ(app.view().reveal, std::nullopt);
  (void)update_output(app, typed(U'b'));
  // Taking a view hands the row out and forgets it, so the next view has none and the window
  // doesn't keep jumping back while the user scrolls. Another `view` call between the key and this
  // check would use it up.
  EXPECT_EQ(app.view().reveal, std::optional<std::size_t>(1));
  EXPECT_EQ(app.view().reveal, std::nullopt);
}

}  // namespace
}  // namespace tolva
