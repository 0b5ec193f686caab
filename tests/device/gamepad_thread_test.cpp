#include "gamepad_thread/gamepad_thread.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bounded_wait.hpp"
#include "console_capture.hpp"
#include "gamepad_thread/binding_table.hpp"
#include "process.hpp"
#include "sdl/sdl_guard.hpp"
#include "virtual_gamepad.hpp"
#include "worker/start_gate.hpp"

namespace tolva {
namespace {

using namespace std::chrono_literals;
using testing::VirtualGamepad;

// A bank's gamepad record as configuration loading leaves it.
Gamepad bound(std::optional<std::size_t> device, GamepadButton button) {
  return Gamepad{device, std::string(button_name(button)), button};
}

// One bank per entry, numbered in order; nullopt is a bank without a gamepad record.
Config config_of(const std::vector<std::optional<Gamepad>>& gamepads) {
  Config config;
  for (std::size_t i = 0; i < gamepads.size(); ++i) {
    BankConfig bank;
    bank.title = "bank " + std::to_string(i);
    bank.gamepad = gamepads[i];
    config.banks.push_back(std::move(bank));
  }
  return config;
}

std::string line(std::size_t gamepad, std::string_view button) {
  return "Gamepad " + std::to_string(gamepad) + " button: " + std::string(button);
}

// --- the binding table ---------------------------------------------------------------------

TEST(BindingTable, FindsTheGamepadsOwnBindingFirstThenTheAnyGamepadOne) {
  using B = GamepadButton;
  const Config config = config_of({
      bound(std::nullopt, B::South),  // 0
      std::nullopt,                   // 1: no record, still counts
      bound(1, B::South),             // 2
      bound(1, B::East),              // 3
      bound(std::nullopt, B::North),  // 4
      bound(2, B::West),              // 5
      bound(2, B::West),              // 6: the later one wins
      bound(7, B::Start),             // 7
  });
  const auto table = BindingTable::from_banks(config.banks);
  const struct {
    std::size_t gamepad;
    GamepadButton button;
    std::optional<std::size_t> bank;
  } cases[] = {
      {1, B::South, 2},             // the gamepad's own binding before the any-gamepad one
      {0, B::South, 0},             // any other gamepad: the any-gamepad binding
      {1, B::North, 4},             // own map without the button: the any-gamepad one
      {1, B::East, 3},              //
      {0, B::East, std::nullopt},   // bound only on gamepad 1
      {2, B::West, 6},              // same gamepad and button twice: the later bank
      {3, B::Start, std::nullopt},  // gamepad 7 is not gamepad 3
      {1, B::Unknown, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table.find(c.gamepad, c.button), c.bank)
        << "gamepad " << c.gamepad << " button " << button_name(c.button);
  }
}

TEST(BindingTable, WithoutGamepadRecordsNothingIsBound) {
  for (const auto& config : {config_of({}), config_of({std::nullopt, std::nullopt})}) {
    const auto table = BindingTable::from_banks(config.banks);
    EXPECT_EQ(table.find(0, GamepadButton::South), std::nullopt);
  }
}

// --- errors ----------------------------------------------------------------------------------

TEST(GamepadThreadError, TextsAndDebugForms) {
  using E = GamepadThreadError;
  const struct {
    E error;
    std::size_t place;  // in the variant
    std::string display;
    std::string debug;
    std::optional<std::string> source;
  } cases[] = {
      {E(E::Send{}), 0, "GamepadThread: Failed to send message to thread", "Send", std::nullopt},
      {E(E::Recv{RecvTimeoutError(RecvTimeoutError::Disconnected{})}), 1,
       "GamepadThread: Failed to recv() (sender went away?): channel is empty and sending half "
       "is closed",
       "Recv { source: Disconnected }", "channel is empty and sending half is closed"},
      {E(E::GamepadLibrary{
           GamepadLibraryError(GamepadLibraryError::SdlInit{"no joystick support"})}),
       2,
       "GamepadThread: Failed to initialize gamepad library: could not start SDL's game "
       "controller support: no joystick support",
       R"(GamepadLibrary { source: SdlInit { message: "no joystick support" } })",
       "could not start SDL's game controller support: no joystick support"},
      {E(E::JoinPanic{"panic from thread: [exception]: [say \"boom\"]", FailurePayload{}}), 3,
       "GamepadThread: The thread panicked: panic from thread: [exception]: [say \"boom\"]",
       R"(JoinPanic { join_error_str: "panic from thread: [exception]: [say \"boom\"]", )"
       R"(join_error: Any })",
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.variant().index(), c.place) << c.debug;
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    const Error* source = c.error.source();
    EXPECT_EQ(source ? std::optional(source->display()) : std::nullopt, c.source) << c.debug;
  }
}

// --- the worker on SDL's virtual gamepads ------------------------------------------------------

// What a worker run left behind.
struct WorkerRun {
  std::vector<std::string> out;
  std::vector<std::string> err;
  std::vector<std::size_t> played;  // banks requested after `drive` returned
  std::vector<std::string> sent;    // every request after `drive`: "play 1", "release 1"
  std::optional<std::expected<void, GamepadThreadError>> result;
};

struct Options {
  bool sound_channel_closed = false;
  // Stop only once the worker has turned every queued gamepad change into events. Changes
  // that were still in a script when the stop came would never become events at all.
  bool wait_for_gamepads = true;
};

class GamepadThreadTest : public ::testing::Test {
 protected:
  // The test's own hold on SDL's joystick support, for attaching virtual devices. It outlives
  // every worker of the test.
  void SetUp() override {
    auto guard = SdlGuard::init(SDL_INIT_GAMECONTROLLER);
    ASSERT_TRUE(guard) << guard.error().display();
    guard_.emplace(std::move(*guard));
  }

  // Starts the worker with console capture, runs `drive` (which queues gamepad changes and may
  // read requests_), waits until the changes have become SDL events, then stops the worker. It
  // takes the stop message only once no event is pending, so what it did is complete when stop
  // returns.
  WorkerRun run_worker(const Config& config, const std::function<void()>& drive = {},
                       Options options = {}) {
    const testing::ConsoleCapture capture;
    capture_ = &capture;
    auto [sound_sender, sound_receiver] = make_channel<SoundRequest>();
    requests_.emplace(std::move(sound_receiver));
    if (options.sound_channel_closed) requests_.reset();
    auto thread = GamepadThread::start(config, std::move(sound_sender));
    if (drive) drive();
    if (options.wait_for_gamepads) {
      for (const auto& pad : pads_) {
        if (pad->attached()) {
          EXPECT_TRUE(pad->wait_until_applied());
        }
      }
    }
    WorkerRun run;
    run.result = std::move(thread).stop();
    run.out = capture.out();
    run.err = capture.err();
    // The worker's sender is gone with the worker, so this ends.
    if (requests_) {
      while (auto request = testing::recv_within(*requests_, "the worker's requests to end")) {
        run.played.push_back(request->bank_index);
        const bool release = request->kind == SoundRequest::Kind::Release;
        run.sent.push_back((release ? "release " : "play ") + std::to_string(request->bank_index));
      }
    }
    requests_.reset();
    capture_ = nullptr;
    return run;
  }

  // A virtual gamepad that lives until the end of the test.
  VirtualGamepad& attach(VirtualGamepad::Type type = VirtualGamepad::Type::Controller) {
    pads_.push_back(VirtualGamepad::attach(type));
    return *pads_.back();
  }

  std::optional<SoundReceiver> requests_;  // the sound worker's side, while run_worker runs
  const testing::ConsoleCapture* capture_ = nullptr;  // while run_worker runs
  std::optional<SdlGuard> guard_;
  std::vector<std::unique_ptr<VirtualGamepad>> pads_;  // detached before guard_ goes
};

void expect_success(const WorkerRun& run) {
  ASSERT_TRUE(run.result.has_value());
  EXPECT_TRUE(run.result->has_value()) << run.result->error().display();
}

TEST_F(GamepadThreadTest, AReleasePrintsItsLineAndPlaysTheBoundBank) {
  auto& pad = attach();
  const auto run = run_worker(config_of({std::nullopt, bound(std::nullopt, GamepadButton::South)}),
                              [&] { pad.click(SDL_CONTROLLER_BUTTON_A); });
  expect_success(run);
  EXPECT_EQ(run.out, std::vector{line(pad.number(), "South")});
  EXPECT_EQ(run.played, std::vector<std::size_t>{1});
  EXPECT_TRUE(run.err.empty());
}

TEST_F(GamepadThreadTest, HoldingDoesNothingAndEachReleasePlaysOnce) {
  auto& pad = attach();
  const std::size_t n = pad.number();
  const auto run = run_worker(config_of({bound(std::nullopt, GamepadButton::South),
                                         bound(std::nullopt, GamepadButton::East)}),
                              [&] {
                                pad.press(SDL_CONTROLLER_BUTTON_A);
                                pad.click(SDL_CONTROLLER_BUTTON_B);  // while South is held
                                pad.release(SDL_CONTROLLER_BUTTON_A);
                                pad.click(SDL_CONTROLLER_BUTTON_A);
                                pad.click(SDL_CONTROLLER_BUTTON_A);
                              });
  expect_success(run);
  EXPECT_EQ(run.out,
            (std::vector{line(n, "East"), line(n, "South"), line(n, "South"), line(n, "South")}));
  EXPECT_EQ(run.played, (std::vector<std::size_t>{1, 0, 0, 0}));
}

// A bank with hold, by its index in the configuration.
Config with_hold(Config config, std::initializer_list<std::size_t> holding) {
  for (const std::size_t bank : holding) config.banks[bank].hold = true;
  return config;
}

// A bank on Start, last, for tests that need the worker to have a gamepad open before they
// press a button: a press that comes first is already in the state the gamepad opens with, and no
// event.
Config with_start_bank(Config config) {
  config.banks.push_back(config_of({bound(std::nullopt, GamepadButton::Start)}).banks[0]);
  return config;
}

class GamepadThreadHoldTest : public GamepadThreadTest {
 protected:
  // Clicks Start and waits for its play: from then on the worker sees the gamepad's presses.
  void wait_until_open(VirtualGamepad& pad) {
    pad.click(SDL_CONTROLLER_BUTTON_START);
    ASSERT_TRUE(requests_->recv_timeout(10s)) << "the worker never opened the gamepad";
  }
};

TEST_F(GamepadThreadHoldTest, AHoldBankPlaysOnThePressAndIsReleasedWithTheButton) {
  auto& pad = attach();
  const std::size_t n = pad.number();
  const auto config =
      with_hold(with_start_bank(config_of({bound(std::nullopt, GamepadButton::South),
                                           bound(std::nullopt, GamepadButton::East)})),
                {0});
  const auto run = run_worker(config, [&] {
    wait_until_open(pad);
    pad.press(SDL_CONTROLLER_BUTTON_A);
    pad.click(SDL_CONTROLLER_BUTTON_B);  // while South is held
    pad.release(SDL_CONTROLLER_BUTTON_A);
    pad.click(SDL_CONTROLLER_BUTTON_A);
  });
  expect_success(run);
  EXPECT_EQ(run.out,
            (std::vector{line(n, "Start"), line(n, "East"), line(n, "South"), line(n, "South")}));
  EXPECT_EQ(run.sent,
            (std::vector<std::string>{"play 0", "play 1", "release 0", "play 0", "release 0"}));
  EXPECT_TRUE(run.err.empty());
}

TEST_F(GamepadThreadHoldTest, AHoldBankIsReleasedWhenItsGamepadGoesWithTheButtonDown) {
  auto& pad = attach();
  auto& other = attach();
  const std::size_t a = pad.number();
  const std::size_t b = other.number();
  const auto config =
      with_hold(with_start_bank(config_of({bound(std::nullopt, GamepadButton::South),
                                           bound(std::nullopt, GamepadButton::North)})),
                {0, 1});
  std::vector<std::string> before_release;
  const auto next_request = [&] {
    auto request = requests_->recv_timeout(10s);
    ASSERT_TRUE(request);
    before_release.push_back((request->kind == SoundRequest::Kind::Release ? "release " : "play ") +
                             std::to_string(request->bank_index));
  };
  const auto run = run_worker(config, [&] {
    wait_until_open(pad);
    wait_until_open(other);
    pad.press(SDL_CONTROLLER_BUTTON_A);
    next_request();
    other.press(SDL_CONTROLLER_BUTTON_Y);
    next_request();
    pad.detach();
    next_request();
    // The other gamepad's bank still sounds until its own button comes up.
    other.release(SDL_CONTROLLER_BUTTON_Y);
  });
  expect_success(run);
  EXPECT_EQ(before_release, (std::vector<std::string>{"play 0", "play 1", "release 0"}));
  EXPECT_EQ(run.sent, std::vector<std::string>{"release 1"});
  // SDL lets go of a removed gamepad's buttons before it reports the removal.
  EXPECT_EQ(run.out,
            (std::vector{line(a, "Start"), line(b, "Start"), line(a, "South"), line(b, "North")}));
}

TEST_F(GamepadThreadHoldTest, AClosedSoundChannelIsReportedForAHoldBanksPressAndRelease) {
  auto& pad = attach();
  const std::size_t n = pad.number();
  const auto run = run_worker(
      with_hold(config_of({bound(std::nullopt, GamepadButton::South)}), {0}),
      [&] {
        // Nothing can be read from a closed channel: the status line of B shows the worker has
        // the gamepad open.
        pad.click(SDL_CONTROLLER_BUTTON_B);
        ASSERT_TRUE(testing::poll_until([&] { return !capture_->out().empty(); }, 10s));
        pad.click(SDL_CONTROLLER_BUTTON_A);
      },
      Options{.sound_channel_closed = true});
  expect_success(run);
  EXPECT_EQ(run.out, (std::vector{line(n, "East"), line(n, "South")}));
  EXPECT_EQ(run.err, (std::vector<std::string>{
                         "Error sending play_bank to sound thread sending on a closed channel",
                         "Error sending release to sound thread sending on a closed channel"}));
}

TEST_F(GamepadThreadTest, TheGamepadsOwnBindingComesBeforeTheAnyGamepadOne) {
  auto& first = attach();
  auto& second = attach();
  const std::size_t a = first.number();
  const std::size_t b = second.number();
  const auto run =
      run_worker(config_of({
                     bound(std::nullopt, GamepadButton::South),  // 0
                     bound(a, GamepadButton::South),             // 1
                     bound(a, GamepadButton::East),              // 2
                     bound(std::nullopt, GamepadButton::North),  // 3
                     bound(a, GamepadButton::West),              // 4
                     bound(a, GamepadButton::West),              // 5: the later one wins
                 }),
                 [&] {
                   first.click(SDL_CONTROLLER_BUTTON_A);
                   first.click(SDL_CONTROLLER_BUTTON_Y);  // not in the first gamepad's own map
                   first.click(SDL_CONTROLLER_BUTTON_X);
                   ASSERT_TRUE(first.wait_until_applied());
                   second.click(SDL_CONTROLLER_BUTTON_A);
                   second.click(SDL_CONTROLLER_BUTTON_B);  // bound on the first gamepad only
                 });
  expect_success(run);
  EXPECT_EQ(run.out, (std::vector{line(a, "South"), line(a, "North"), line(a, "West"),
                                  line(b, "South"), line(b, "East")}));
  EXPECT_EQ(run.played, (std::vector<std::size_t>{1, 3, 5, 0}));
}

TEST_F(GamepadThreadTest, ADeviceNumberNoGamepadHasNeverMatches) {
  auto& pad = attach();
  const auto run = run_worker(config_of({bound(pad.number() + 1000, GamepadButton::South)}),
                              [&] { pad.click(SDL_CONTROLLER_BUTTON_A); });
  expect_success(run);
  EXPECT_EQ(run.out, std::vector{line(pad.number(), "South")});
  EXPECT_TRUE(run.played.empty());
  EXPECT_TRUE(run.err.empty());
}

TEST_F(GamepadThreadTest, TriggersPressAtThreeQuartersAndReleaseAtSixtyFivePercent) {
  auto& pad = attach();
  const std::size_t n = pad.number();
  const auto run = run_worker(
      config_of({bound(std::nullopt, GamepadButton::RightTrigger2),
                 bound(n, GamepadButton::LeftTrigger2)}),
      [&] {
        // 0.7 must not press (or 0.6 would release), 0.8 presses, 0.7 must not release (or the
        // second 0.8 would press again and 0.6 release twice), 0.6 releases: one release each.
        for (const int axis : {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, SDL_CONTROLLER_AXIS_TRIGGERLEFT}) {
          for (const double travel : {0.7, 0.6, 0.8, 0.7, 0.8, 0.6}) pad.pull_trigger(axis, travel);
          ASSERT_TRUE(pad.wait_until_applied());
        }
      });
  expect_success(run);
  EXPECT_EQ(run.out, (std::vector{line(n, "RightTrigger2"), line(n, "LeftTrigger2")}));
  EXPECT_EQ(run.played, (std::vector<std::size_t>{0, 1}));
}

TEST_F(GamepadThreadTest, AButtonWithoutIdentityIsUnknownAndPlaysNothing) {
  auto& pad = attach();
  auto& joystick = attach(VirtualGamepad::Type::UnmappedJoystick);
  const auto run = run_worker(config_of({bound(std::nullopt, GamepadButton::South)}), [&] {
    pad.click(SDL_CONTROLLER_BUTTON_MISC1);
    ASSERT_TRUE(pad.wait_until_applied());
    joystick.click(0);
  });
  expect_success(run);
  EXPECT_EQ(run.out,
            (std::vector{line(pad.number(), "Unknown"), line(joystick.number(), "Unknown")}));
  EXPECT_TRUE(run.played.empty());
}

TEST_F(GamepadThreadTest, TwoGamepadsHaveDifferentNumbers) {
  auto& first = attach();
  auto& second = attach();
  EXPECT_NE(first.number(), second.number());
  const auto run = run_worker(config_of({}), [&] {
    first.click(SDL_CONTROLLER_BUTTON_A);
    ASSERT_TRUE(first.wait_until_applied());
    second.click(SDL_CONTROLLER_BUTTON_A);
  });
  expect_success(run);
  EXPECT_EQ(run.out, (std::vector{line(first.number(), "South"), line(second.number(), "South")}));
}

TEST_F(GamepadThreadTest, StopHandlesEveryPendingReleaseFirst) {
  auto& pad = attach();
  constexpr int kReleases = 25;
  // Queued before the worker starts: they become events from its first polls on, one change per
  // poll, so they are all pending while the stop message is already waiting.
  for (int i = 0; i < kReleases; ++i) pad.click(SDL_CONTROLLER_BUTTON_DPAD_UP);
  const auto run = run_worker(config_of({bound(std::nullopt, GamepadButton::DPadUp)}), {},
                              Options{.wait_for_gamepads = false});
  expect_success(run);
  EXPECT_EQ(run.out, std::vector<std::string>(kReleases, line(pad.number(), "DPadUp")));
  EXPECT_EQ(run.played, std::vector<std::size_t>(kReleases, 0));
}

TEST_F(GamepadThreadTest, AClosedSoundChannelIsReportedForEachBoundReleaseAndTheWorkerGoesOn) {
  auto& pad = attach();
  const std::size_t n = pad.number();
  const auto run = run_worker(
      config_of({bound(std::nullopt, GamepadButton::South)}),
      [&] {
        pad.click(SDL_CONTROLLER_BUTTON_A);
        pad.click(SDL_CONTROLLER_BUTTON_B);  // unbound: the status line only
        pad.click(SDL_CONTROLLER_BUTTON_A);
      },
      Options{.sound_channel_closed = true});
  expect_success(run);
  EXPECT_EQ(run.out, (std::vector{line(n, "South"), line(n, "East"), line(n, "South")}));
  const std::string send_error =
      "Error sending play_bank to sound thread sending on a closed channel";
  EXPECT_EQ(run.err, (std::vector{send_error, send_error}));
}

TEST_F(GamepadThreadTest, HotPluggedGamepadsWorkUnderNewNumbers) {
  auto& first = attach();
  const std::size_t a = first.number();
  std::optional<std::size_t> b;
  const auto run = run_worker(config_of({bound(std::nullopt, GamepadButton::South)}), [&] {
    first.click(SDL_CONTROLLER_BUTTON_A);
    ASSERT_TRUE(requests_->recv_timeout(10s));  // handled
    first.detach();
    auto& second = attach();
    b = second.number();
    second.click(SDL_CONTROLLER_BUTTON_A);
    ASSERT_TRUE(requests_->recv_timeout(10s));
    second.detach();
  });
  expect_success(run);
  ASSERT_TRUE(b);
  EXPECT_NE(*b, a);
  EXPECT_EQ(run.out, (std::vector{line(a, "South"), line(*b, "South")}));
}

TEST_F(GamepadThreadTest, WithoutGamepadsStopSucceedsAndNothingIsPrinted) {
  const auto run = run_worker(config_of({bound(std::nullopt, GamepadButton::South)}));
  expect_success(run);
  EXPECT_TRUE(run.out.empty());
  EXPECT_TRUE(run.err.empty());
}

// --- a library that cannot start, and the control channel --------------------------------------

std::expected<GamepadLibrary, GamepadLibraryError> failing_library() {
  return std::unexpected(GamepadLibraryError(GamepadLibraryError::SdlInit{"no joystick support"}));
}

// The worker's own failure is written when it happens, so the user learns of it while the
// window is open; stop comes too late to deliver its request and reports Send.
TEST(GamepadThreadWithoutLibrary, AFailureWithoutAStopIsWrittenAtOnceAndStopIsSend) {
  const testing::ConsoleCapture capture;
  auto [sound_sender, sound_receiver] = make_channel<SoundRequest>();
  auto thread = GamepadThread::start(config_of({bound(std::nullopt, GamepadButton::South)}),
                                     std::move(sound_sender), failing_library);
  // The worker held the only other sender; it releases it after its control receiver.
  EXPECT_FALSE(testing::recv_within(sound_receiver, "the worker to release its sound sender"));
  EXPECT_EQ(capture.err(), std::vector<std::string>{
                               "GamepadThread: Failed to initialize gamepad library: could not "
                               "start SDL's game controller support: no joystick support"});
  const auto result = std::move(thread).stop();
  EXPECT_EQ(capture.out(), std::vector<std::string>{});
  EXPECT_EQ(capture.err().size(), 1u) << "written once";
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<GamepadThreadError::Send>());
  EXPECT_EQ(result.error().debug(), "Send");
  EXPECT_EQ(result.error().display(), "GamepadThread: Failed to send message to thread");
}

// Start-up keeps the gamepad library back until the window is on screen.
TEST(GamepadThreadGate, TheLibraryIsCreatedOnlyOnceTheGateOpens) {
  auto [sound_sender, sound_receiver] = make_channel<SoundRequest>();
  auto [created_sender, created] = make_channel<int>();
  GateOpener opener;
  auto thread = GamepadThread::start(
      config_of({}), std::move(sound_sender),
      [created_sender] {
        (void)created_sender.send(1);
        return GamepadLibrary::create();
      },
      opener.gate());
  EXPECT_FALSE(created.recv_timeout(300ms)) << "the library was created before its gate opened";
  opener.open();
  EXPECT_TRUE(testing::recv_within(created, "the library to be created"));
  EXPECT_TRUE(std::move(thread).stop());
}

TEST(GamepadThreadWithoutLibrary, AStopDeliveredFirstGetsTheLibraryError) {
  auto [sound_sender, sound_receiver] = make_channel<SoundRequest>();
  auto [control_sender, control_receiver] = make_channel<GamepadStop>();
  ASSERT_TRUE(control_sender.send(GamepadStop{}));
  GamepadWorkerParts parts{config_of({}), std::move(sound_sender), std::move(control_receiver),
                           failing_library, StartGate{}};
  const auto result = run_gamepad_worker(parts);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().debug(),
            R"(GamepadLibrary { source: SdlInit { message: "no joystick support" } })");
}

TEST(GamepadThreadControlChannel, ClosedWithoutStopEndsTheWorkerWithRecv) {
  auto [sound_sender, sound_receiver] = make_channel<SoundRequest>();
  auto [control_sender, control_receiver] = make_channel<GamepadStop>();
  { auto dropped = std::move(control_sender); }
  GamepadWorkerParts parts{config_of({}), std::move(sound_sender), std::move(control_receiver),
                           [] { return GamepadLibrary::create(); }, StartGate{}};
  const auto result = run_gamepad_worker(parts);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().debug(), "Recv { source: Disconnected }");
  EXPECT_EQ(result.error().display(),
            "GamepadThread: Failed to recv() (sender went away?): channel is empty and sending "
            "half is closed");
}

TEST(GamepadThreadControlChannel, ADroppedHandleLeavesTheWorkerToEndByItself) {
  auto [sound_sender, sound_receiver] = make_channel<SoundRequest>();
  { auto thread = GamepadThread::start(config_of({}), std::move(sound_sender)); }
  // The detached worker ends at its next wait on the closed control channel and releases its
  // sound sender.
  EXPECT_FALSE(testing::recv_within(sound_receiver, "the worker to release its sound sender"));
}

}  // namespace
}  // namespace tolva
