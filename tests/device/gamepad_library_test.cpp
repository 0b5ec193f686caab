/*
 * Checks how SDL game controller input becomes the program's own gamepad events. The first tests
 * need no device: they call the button mapping, the trigger latch and the error type directly. The
 * others run on a fixture that holds SDL's controller support open, queue changes on virtual
 * gamepads, and pull events out of a library until it has none pending. The drained events are
 * then filtered by kind and compared in order, so a failure can mean a missing, extra or
 * misordered event.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ostream>
#include <thread>
#include <vector>

#include "gamepad/library.hpp"
#include "sdl/sdl_guard.hpp"
#include "virtual_gamepad.hpp"

namespace tolva {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of GamepadEvent. Inside the unnamed namespace below it would not be found, and failed
// comparisons would lose their readable text.
void PrintTo(const GamepadEvent& event, std::ostream* out) {
  // Indexed by the numeric value of the kind, so the names must keep the order of the enumerators,
  // and a new kind needs an entry here or the lookup runs past the end.
  static constexpr const char* kKinds[] = {"ButtonPressed", "ButtonReleased", "Connected",
                                           "Disconnected", "Other"};
  *out << kKinds[static_cast<int>(event.kind)] << " gamepad " << event.gamepad << " "
       << button_name(event.button);
}

namespace {

using testing::VirtualGamepad;
using Kind = GamepadEvent::Kind;

TEST(GamepadLibrary, ControllerButtonsHaveTheirIdentities) {
  // The identities are written out by hand because a later test uses button_from_sdl for its
  // expected values and so cannot notice a wrong mapping. Shoulder buttons map to LeftTrigger and
  // RightTrigger; the analog triggers are LeftTrigger2 and RightTrigger2.
  const struct {
    int sdl_button;
    GamepadButton identity;
  } cases[] = {
      {SDL_CONTROLLER_BUTTON_A, GamepadButton::South},
      {SDL_CONTROLLER_BUTTON_B, GamepadButton::East},
      {SDL_CONTROLLER_BUTTON_X, GamepadButton::West},
      {SDL_CONTROLLER_BUTTON_Y, GamepadButton::North},
      {SDL_CONTROLLER_BUTTON_BACK, GamepadButton::Select},
      {SDL_CONTROLLER_BUTTON_GUIDE, GamepadButton::Mode},
      {SDL_CONTROLLER_BUTTON_START, GamepadButton::Start},
      {SDL_CONTROLLER_BUTTON_LEFTSTICK, GamepadButton::LeftThumb},
      {SDL_CONTROLLER_BUTTON_RIGHTSTICK, GamepadButton::RightThumb},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, GamepadButton::LeftTrigger},
      {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, GamepadButton::RightTrigger},
      {SDL_CONTROLLER_BUTTON_DPAD_UP, GamepadButton::DPadUp},
      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, GamepadButton::DPadDown},
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, GamepadButton::DPadLeft},
      {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, GamepadButton::DPadRight},
      {SDL_CONTROLLER_BUTTON_MISC1, GamepadButton::Unknown},
      {SDL_CONTROLLER_BUTTON_PADDLE1, GamepadButton::Unknown},
      {SDL_CONTROLLER_BUTTON_PADDLE2, GamepadButton::Unknown},
      {SDL_CONTROLLER_BUTTON_PADDLE3, GamepadButton::Unknown},
      {SDL_CONTROLLER_BUTTON_PADDLE4, GamepadButton::Unknown},
      {SDL_CONTROLLER_BUTTON_TOUCHPAD, GamepadButton::Unknown},
      {SDL_CONTROLLER_BUTTON_INVALID, GamepadButton::Unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(button_from_sdl(c.sdl_button), c.identity) << "SDL button " << c.sdl_button;
  }
}

TEST(GamepadLibrary, TriggerPressesAtThreeQuartersAndReleasesAtSixtyFivePercent) {
  using Change = TriggerLatch::Change;
  // Both limits are inclusive: in the second case 0.74 does nothing, 0.75 presses, 0.66 still
  // holds and 0.65 releases. In the first case 0.6 reports no release, because 0.7 never pressed.
  const struct {
    std::vector<double> travels;
    std::vector<Change> changes;
  } cases[] = {
      {{0.7, 0.6}, {Change::None, Change::None}},
      {{0.74, 0.75, 0.66, 0.65}, {Change::None, Change::Pressed, Change::None, Change::Released}},
      {{0.8, 0.7, 0.6}, {Change::Pressed, Change::None, Change::Released}},
      {{1.0, 1.0, 0.9, 0.0, 0.0},
       {Change::Pressed, Change::None, Change::None, Change::Released, Change::None}},
      {{0.8, 0.6, 0.8, 0.6},
       {Change::Pressed, Change::Released, Change::Pressed, Change::Released}},
  };
  for (const auto& c : cases) {
    // The latch remembers whether it is pressed, so a case must not inherit the state the previous
    // one ended in.
    TriggerLatch latch;
    std::vector<Change> changes;
    for (const double travel : c.travels) changes.push_back(latch.update(travel));
    EXPECT_EQ(changes, c.changes) << "travels starting " << c.travels.front();
  }
}

TEST(GamepadLibrary, ErrorTexts) {
  // The message contains quotes to tell the two forms apart: display passes them through
  // unchanged, debug escapes them.
  const GamepadLibraryError error(GamepadLibraryError::SdlInit{"No \"joystick\" here"});
  EXPECT_EQ(error.display(), "could not start SDL's game controller support: No \"joystick\" here");
  EXPECT_EQ(error.debug(), R"(SdlInit { message: "No \"joystick\" here" })");
}

// SDL's joystick subsystem for the test's own virtual devices; created before and released
// after everything else in a test.
class GamepadLibraryWithSdl : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs without SDL's
  // controller support.
  void SetUp() override {
    auto guard = SdlGuard::init(SDL_INIT_GAMECONTROLLER);
    ASSERT_TRUE(guard) << guard.error().display();
    guard_.emplace(std::move(*guard));
  }

  // GoogleTest's ASSERT macros work only in functions returning void. A failed creation is
  // therefore recorded by hand and ends the process, as there is no library to return.
  static GamepadLibrary create_library() {
    auto library = GamepadLibrary::create();
    if (!library) {
      ADD_FAILURE() << library.error().display();
      std::abort();
    }
    return std::move(*library);
  }

  // Every event until none is pending. Each poll applies one queued change of each device.
  static std::vector<GamepadEvent> drain(GamepadLibrary& library) {
    std::vector<GamepadEvent> events;
    while (auto event = library.next_event()) events.push_back(*event);
    return events;
  }

  // Keeps the order of arrival, which the comparisons in the tests rely on.
  static std::vector<GamepadEvent> of_kind(const std::vector<GamepadEvent>& events, Kind kind) {
    std::vector<GamepadEvent> found;
    for (const auto& event : events) {
      if (event.kind == kind) found.push_back(event);
    }
    return found;
  }

  // Optional because the guard comes from an init that can fail. As a fixture member it outlives
  // the gamepads and libraries that are locals of a test body.
  std::optional<SdlGuard> guard_;
};

TEST_F(GamepadLibraryWithSdl, NothingIsPendingOnlyOnceEveryChangeHasBecomeAnEvent) {
  // The virtual gamepad applies one change per poll: a library that said "nothing" after each
  // batch of events would say it here after the first press.
  auto pad = VirtualGamepad::attach();
  auto library = create_library();
  pad->click(SDL_CONTROLLER_BUTTON_A);
  pad->click(SDL_CONTROLLER_BUTTON_B);
  pad->click(SDL_CONTROLLER_BUTTON_X);
  const auto events = drain(library);  // up to the first "nothing"
  const std::size_t n = pad->number();
  EXPECT_EQ(of_kind(events, Kind::ButtonReleased),
            (std::vector<GamepadEvent>{{Kind::ButtonReleased, n, GamepadButton::South},
                                       {Kind::ButtonReleased, n, GamepadButton::East},
                                       {Kind::ButtonReleased, n, GamepadButton::West}}));
  // With a zero timeout this asks about the present state instead of giving the queue time to
  // empty.
  EXPECT_TRUE(pad->wait_until_applied(std::chrono::milliseconds(0)))
      << "changes were still queued when the library said nothing was pending";
  EXPECT_EQ(library.next_event(), std::nullopt) << "an event after the last change";
}

// SDL's event start-up can install its own SIGINT and SIGTERM handlers, which turn the signals
// into quit events. By this point both the fixture's guard and the library have started SDL.
TEST_F(GamepadLibraryWithSdl, LeavesCtrlCAndTerminationToTheProgram) {
  auto library = create_library();
  for (const int signal_number : {SIGINT, SIGTERM}) {
    struct sigaction action {};
    // A null new action only reads the current one, so the check leaves the process's signal
    // handling as it was.
    ASSERT_EQ(sigaction(signal_number, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_DFL) << "signal " << signal_number;
  }
}

TEST_F(GamepadLibraryWithSdl, EachControllerButtonIsReleasedWithItsIdentity) {
  auto pad = VirtualGamepad::attach();
  auto library = create_library();
  std::vector<GamepadEvent> expected;
  for (int button = 0; button < SDL_CONTROLLER_BUTTON_MAX; ++button) {
    if (button == SDL_CONTROLLER_BUTTON_GUIDE) continue;  // see the next test
    pad->click(button);
    // The expected identity comes from the mapping itself, so this covers the way from device to
    // event, including buttons that map to Unknown.
    expected.push_back({Kind::ButtonReleased, pad->number(), button_from_sdl(button)});
  }
  const auto events = drain(library);
  EXPECT_EQ(of_kind(events, Kind::ButtonReleased), expected);
  // Presses are only counted, one for each release; their identities are not compared.
  EXPECT_EQ(of_kind(events, Kind::ButtonPressed).size(), expected.size());
}

TEST_F(GamepadLibraryWithSdl, AQuickGuideReleaseComesLate) {
  // SDL holds back a guide release that follows its press within a quarter second.
  auto pad = VirtualGamepad::attach();
  auto library = create_library();
  pad->click(SDL_CONTROLLER_BUTTON_GUIDE);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<GamepadEvent> releases;
  // One drain is not enough: the library can say nothing is pending while SDL still holds the
  // release back. The deadline keeps a release that never comes from hanging the test.
  while (releases.empty() && std::chrono::steady_clock::now() < deadline) {
    releases = of_kind(drain(library), Kind::ButtonReleased);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(
      releases,
      (std::vector<GamepadEvent>{{Kind::ButtonReleased, pad->number(), GamepadButton::Mode}}));
}

TEST_F(GamepadLibraryWithSdl, TriggersAreButtonsWithHysteresis) {
  auto pad = VirtualGamepad::attach();
  auto library = create_library();
  // 0.7 is below the press limit, 0.8 presses, 0.7 is still above the release limit and 0.6
  // releases, so each trigger yields one press and one release. Left is queued before right at
  // every step, which gives the expected order.
  for (const double travel : {0.7, 0.8, 0.7, 0.6}) {
    pad->pull_trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, travel);
    pad->pull_trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, travel);
  }
  const auto events = drain(library);
  const std::size_t n = pad->number();
  EXPECT_EQ(of_kind(events, Kind::ButtonPressed),
            (std::vector<GamepadEvent>{{Kind::ButtonPressed, n, GamepadButton::LeftTrigger2},
                                       {Kind::ButtonPressed, n, GamepadButton::RightTrigger2}}));
  EXPECT_EQ(of_kind(events, Kind::ButtonReleased),
            (std::vector<GamepadEvent>{{Kind::ButtonReleased, n, GamepadButton::LeftTrigger2},
                                       {Kind::ButtonReleased, n, GamepadButton::RightTrigger2}}));
}

TEST_F(GamepadLibraryWithSdl, ButtonsOfAJoystickWithoutMappingAreUnknown) {
  auto joystick = VirtualGamepad::attach(VirtualGamepad::Type::UnmappedJoystick);
  auto library = create_library();
  joystick->click(0);
  joystick->click(3);
  const auto events = drain(library);
  // Raw buttons 0 and 3 give equal events: only the gamepad's number survives, not which button it
  // was.
  const GamepadEvent release{Kind::ButtonReleased, joystick->number(), GamepadButton::Unknown};
  EXPECT_EQ(of_kind(events, Kind::ButtonReleased), (std::vector<GamepadEvent>{release, release}));
}

TEST_F(GamepadLibraryWithSdl, HotPluggedGamepadsAreOpenedUnderNewNumbers) {
  // Created before any gamepad is attached, so that the device arrives as a hot-plug and is not
  // found at start-up.
  auto library = create_library();
  auto first = VirtualGamepad::attach();
  const std::size_t first_number = first->number();
  first->click(SDL_CONTROLLER_BUTTON_A);
  auto events = drain(library);
  EXPECT_EQ(of_kind(events, Kind::Connected),
            (std::vector<GamepadEvent>{{Kind::Connected, first_number, GamepadButton::Unknown}}));
  EXPECT_EQ(
      of_kind(events, Kind::ButtonReleased),
      (std::vector<GamepadEvent>{{Kind::ButtonReleased, first_number, GamepadButton::South}}));

  // The first gamepad is gone before the second arrives, so this also shows that a freed number is
  // not handed out again.
  first->detach();
  auto second = VirtualGamepad::attach();
  ASSERT_NE(second->number(), first_number);
  second->click(SDL_CONTROLLER_BUTTON_B);
  events = drain(library);
  EXPECT_EQ(
      of_kind(events, Kind::Disconnected),
      (std::vector<GamepadEvent>{{Kind::Disconnected, first_number, GamepadButton::Unknown}}));
  EXPECT_EQ(
      of_kind(events, Kind::ButtonReleased),
      (std::vector<GamepadEvent>{{Kind::ButtonReleased, second->number(), GamepadButton::East}}));
}

}  // namespace
}  // namespace tolva
