// The main window on a real X server (Xvfb, started by the test): run_window runs on this
// process's main thread while a driver thread types, clicks, takes screenshots and closes the
// window the way a user and a window manager would.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.hpp"
#include "console_capture.hpp"
#include "sampler_window/sampler_window.hpp"
#include "x_server.hpp"

namespace tolva {
namespace {

using namespace std::chrono_literals;
using testing::Image;
using testing::Rgb;
using testing::WindowId;
using testing::XServer;

constexpr auto kTitle = "Tolva Sampler";
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kButtonFill{222, 222, 222};  // grey 0.87
constexpr int kWindowWidth = 1024;
constexpr int kWindowHeight = 768;
// Column padding 20 + row padding 5 above the first button; a button is 20 of text plus 2 × 5
// of padding high; rows follow each other every 30 + 2 × 5.
constexpr int kFirstButtonTop = 25;
constexpr int kButtonHeight = 30;
constexpr int kRowPitch = 40;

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

// A PlayCallback that reports each call on a channel; the channel closes when the callback is
// destroyed, which shows that the window released it.
struct Recording {
  PlayCallback callback;
  Receiver<std::size_t> calls;
};

Recording recording() {
  auto [sender, receiver] = make_channel<std::size_t>();
  return {[sender = std::move(sender)](std::size_t index) { (void)sender.send(index); },
          std::move(receiver)};
}

// For windows without a bank that holds: a release is a failure.
ReleaseCallback no_releases() {
  return [](std::size_t index) { ADD_FAILURE() << "bank " << index << " was released"; };
}

// Plays and releases on one channel, in the order the window made them: "play 0", "release 0".
struct ActionRecording {
  PlayCallback play;
  ReleaseCallback release;
  Receiver<std::string> actions;
};

ActionRecording action_recording() {
  auto [sender, receiver] = make_channel<std::string>();
  return {
      [sender = sender](std::size_t index) { (void)sender.send("play " + std::to_string(index)); },
      [sender = sender](std::size_t index) {
        (void)sender.send("release " + std::to_string(index));
      },
      std::move(receiver)};
}

template <class T>
std::vector<T> next_calls(Receiver<T>& calls, std::size_t count) {
  std::vector<T> received;
  while (received.size() < count) {
    auto call = calls.recv_timeout(20s);
    if (!call) break;
    received.push_back(*call);
  }
  return received;
}

// Every call still queued, once the callback is gone; fails if it is never released.
template <class T>
std::vector<T> calls_until_released(Receiver<T>& calls) {
  std::vector<T> received;
  while (true) {
    auto call = calls.recv_timeout(20s);
    if (call) {
      received.push_back(*call);
    } else {
      EXPECT_TRUE(call.error().template is<RecvTimeoutError::Disconnected>())
          << "the play callback was not released";
      return received;
    }
  }
}

// Vertical runs of non-white pixels in column x, as [top, bottom] rows.
struct Band {
  int top;
  int bottom;
  bool operator==(const Band&) const = default;
};

std::vector<Band> bands_in_column(const Image& image, int x) {
  std::vector<Band> bands;
  for (int y = 0; y < image.height; ++y) {
    if (image.at(x, y) == kWhite) continue;
    if (!bands.empty() && bands.back().bottom == y - 1) {
      bands.back().bottom = y;
    } else {
      bands.push_back({y, y});
    }
  }
  return bands;
}

// The non-white run of row y that contains x, as [left, right].
std::pair<int, int> run_in_row(const Image& image, int x, int y) {
  int left = x;
  int right = x;
  while (left > 0 && !(image.at(left - 1, y) == kWhite)) --left;
  while (right + 1 < image.width && !(image.at(right + 1, y) == kWhite)) ++right;
  return {left, right};
}

std::vector<Band> expected_bands(int rows) {
  std::vector<Band> bands;
  for (int row = 0; row < rows; ++row) {
    const int top = kFirstButtonTop + row * kRowPitch;
    if (top >= kWindowHeight) break;
    bands.push_back({top, std::min(top + kButtonHeight - 1, kWindowHeight - 1)});
  }
  return bands;
}

// Polls screenshots until `done` accepts one; returns the last one taken.
Image capture_until(const XServer& server, WindowId window,
                    const std::function<bool(const Image&)>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (true) {
    Image image = server.capture(window);
    if (done(image) || std::chrono::steady_clock::now() > deadline) return image;
    std::this_thread::sleep_for(50ms);
  }
}

struct Outcome {
  std::expected<void, LaunchError> result;
  std::vector<std::string> out_lines;
};

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new XServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { setenv("DISPLAY", server_->display().c_str(), 1); }

  // Runs the window on this thread while `drive` gets the window's id on another thread. The
  // window is closed afterwards whatever `drive` did, so a failing driver cannot hang the test.
  static Outcome run_driven(const Config& config, PlayCallback callback,
                            std::function<void(WindowId)> drive,
                            ReleaseCallback release = no_releases()) {
    const testing::ConsoleCapture capture;
    std::thread driver([drive = std::move(drive)] {
      const auto window = server_->find_window(kTitle);
      if (!window) {
        ADD_FAILURE() << "the window did not appear";
        kill(getpid(), SIGTERM);  // a close request for a window that is not visible
        return;
      }
      drive(*window);
      server_->close_window(*window);
    });
    auto result = run_window(config, std::move(callback), std::move(release));
    auto out_lines = capture.out();
    driver.join();
    return {std::move(result), std::move(out_lines)};
  }

  static XServer* server_;
};

XServer* WindowTest::server_ = nullptr;

TEST_F(WindowTest, ShowsOneGreyFullWidthRowPerBankAndPlaysTypedKeysAndClickedButtons) {
  auto [callback, calls] = recording();
  const auto config =
      config_of({bank("Kick", U'a'), bank("Snare"), bank("Hat", U'b'), bank("Clap", U'a')});
  std::vector<std::size_t> typed_calls, clicked_calls;

  const auto outcome = run_driven(config, std::move(callback), [&](WindowId window) {
    server_->move_pointer(window, kWindowWidth - 20, kWindowHeight - 20);  // over no button
    const int middle = kWindowWidth / 2;
    const auto image = capture_until(*server_, window, [&](const Image& shot) {
      return bands_in_column(shot, middle) == expected_bands(4);
    });
    EXPECT_EQ(image.width, kWindowWidth);
    EXPECT_EQ(image.height, kWindowHeight);
    EXPECT_EQ(image.at(0, 0), kWhite);
    EXPECT_EQ(image.at(kWindowWidth - 1, kWindowHeight - 1), kWhite);
    EXPECT_EQ(bands_in_column(image, middle), expected_bands(4));
    for (const auto& band : bands_in_column(image, middle)) {
      const int y = (band.top + band.bottom) / 2;
      EXPECT_EQ(image.at(middle, y), kButtonFill) << "row at " << band.top;
      const auto [left, right] = run_in_row(image, middle, y);
      EXPECT_EQ(left, 25);
      EXPECT_EQ(right - left + 1, kWindowWidth - 50) << "row at " << band.top;
    }

    // Hovering a button shows its shadow one unit below it.
    const int shadow_row = kFirstButtonTop + 2 * kRowPitch + kButtonHeight;
    server_->move_pointer(window, middle, kFirstButtonTop + 2 * kRowPitch + 15);
    const auto hovered = capture_until(*server_, window, [&](const Image& shot) {
      return !(shot.at(middle, shadow_row) == kWhite);
    });
    EXPECT_FALSE(hovered.at(middle, shadow_row) == kWhite) << "no shadow under a hovered button";
    EXPECT_EQ(hovered.at(middle, shadow_row + 1), kWhite);

    server_->type(window, "abéAxa");
    typed_calls = next_calls(calls, 3);
    server_->click(window, middle, kFirstButtonTop + kRowPitch + 15);
    server_->click(window, 40, kFirstButtonTop + 15);
    clicked_calls = next_calls(calls, 2);
  });

  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().debug();
  EXPECT_EQ(typed_calls, (std::vector<std::size_t>{3, 2, 3}));
  EXPECT_EQ(clicked_calls, (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(calls_until_released(calls), std::vector<std::size_t>{});
  EXPECT_EQ(outcome.out_lines,
            (std::vector<std::string>{"Keyboard: a", "Keyboard: b", "Keyboard: é", "Keyboard: A",
                                      "Keyboard: x", "Keyboard: a"}));
}

TEST_F(WindowTest, ControlKeysTypeTheirControlCharactersAndPlayTheBanksBoundToThem) {
  auto [callback, calls] = recording();
  const auto config = config_of({bank("Stop", U'\x1B'), bank("Enter", U'\r'),
                                 bank("Select all", U'\x01'), bank("Kick", U'k')});
  std::vector<std::size_t> key_calls;

  const auto outcome = run_driven(config, std::move(callback), [&](WindowId window) {
    server_->press_keys(window,
                        {"Return", "Tab", "BackSpace", "Escape", "Delete", "ctrl+a", "ctrl+shift+a",
                         "KP_Enter", "ctrl+z", "ctrl+1", "alt+k", "alt+shift+1", "Escape"});
    key_calls = next_calls(calls, 7);
  });

  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().debug();
  EXPECT_EQ(key_calls, (std::vector<std::size_t>{1, 0, 2, 2, 1, 3, 0}));
  EXPECT_EQ(calls_until_released(calls), std::vector<std::size_t>{});
  // Ctrl+1 types nothing; with Alt held a key types its own character.
  EXPECT_EQ(outcome.out_lines,
            (std::vector<std::string>{"Keyboard: \r", "Keyboard: \t", "Keyboard: \b",
                                      "Keyboard: \x1B", "Keyboard: \x7F", "Keyboard: \x01",
                                      "Keyboard: \x01", "Keyboard: \r", "Keyboard: \x1A",
                                      "Keyboard: k", "Keyboard: !", "Keyboard: \x1B"}));
}

TEST_F(WindowTest, AKeyHeldDownTypesAgainAtEveryRepeat) {
  auto [callback, calls] = recording();
  const auto config = config_of({bank("Stop", U'\x1B'), bank("Kick", U'k')});
  const auto outcome = run_driven(config, std::move(callback), [&](WindowId window) {
    // Xvfb repeats a held key after 660 ms, 25 times a second.
    server_->hold_key(window, "Escape", 1500ms);
    server_->hold_key(window, "k", 1500ms);
  });

  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().debug();
  const auto played = calls_until_released(calls);
  const auto escapes = std::count(played.begin(), played.end(), 0u);
  const auto kicks = std::count(played.begin(), played.end(), 1u);
  EXPECT_GE(escapes, 5);
  EXPECT_GE(kicks, 5);
  std::vector<std::size_t> expected_calls(escapes, 0);
  expected_calls.resize(escapes + kicks, 1);
  EXPECT_EQ(played, expected_calls);
  std::vector<std::string> expected_lines(escapes, "Keyboard: \x1B");
  expected_lines.resize(escapes + kicks, "Keyboard: k");
  EXPECT_EQ(outcome.out_lines, expected_lines);
}

TEST_F(WindowTest, AButtonHeldDownShowsNoShadow) {
  auto [callback, calls] = recording();
  std::vector<std::size_t> clicked_calls;
  const auto outcome = run_driven(
      config_of({bank("Kick", U'a'), bank("Snare")}), std::move(callback), [&](WindowId window) {
        const int middle = kWindowWidth / 2;
        const int inside = kFirstButtonTop + kButtonHeight / 2;
        const int shadow_row = kFirstButtonTop + kButtonHeight;
        const auto shadowed = [&](const Image& shot) {
          return !(shot.at(middle, shadow_row) == kWhite);
        };
        server_->move_pointer(window, middle, inside);
        EXPECT_TRUE(shadowed(capture_until(*server_, window, shadowed))) << "hovered";

        server_->press_button();
        const auto held = capture_until(*server_, window, std::not_fn(shadowed));
        EXPECT_EQ(held.at(middle, shadow_row), kWhite) << "a shadow under the held button";
        EXPECT_EQ(held.at(middle, inside), kButtonFill);
        EXPECT_EQ(bands_in_column(held, middle), expected_bands(2));

        server_->release_button();
        clicked_calls = next_calls(calls, 1);
        EXPECT_TRUE(shadowed(capture_until(*server_, window, shadowed))) << "hovered again";
      });
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().debug();
  EXPECT_EQ(clicked_calls, std::vector<std::size_t>{0});
  EXPECT_EQ(calls_until_released(calls), std::vector<std::size_t>{});
}

BankConfig holding(BankConfig bank) {
  bank.hold = true;
  return bank;
}

TEST_F(WindowTest, AHoldBanksKeyPlaysItOnceWhileHeldAndReleasesItWithTheKey) {
  auto [play, release, actions] = action_recording();
  std::vector<std::string> made;
  const auto outcome = run_driven(
      config_of({holding(bank("Drone", U'k')), bank("Kick", U'j')}), std::move(play),
      [&](WindowId window) {
        // Xvfb repeats a held key after 660 ms, 25 times a second: the repeats are ignored.
        server_->hold_key(window, "k", 1500ms);
        server_->press_keys(window, {"j"});
        made = next_calls(actions, 3);
      },
      std::move(release));
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().debug();
  EXPECT_EQ(made, (std::vector<std::string>{"play 0", "release 0", "play 1"}));
  EXPECT_EQ(calls_until_released(actions), std::vector<std::string>{});
  EXPECT_EQ(outcome.out_lines, (std::vector<std::string>{"Keyboard: k", "Keyboard: j"}));
}

TEST_F(WindowTest, AHoldBankIsReleasedWhenTheWindowLosesTheFocusWithItsKeyDown) {
  auto [play, release, actions] = action_recording();
  std::vector<std::string> made;
  const auto outcome = run_driven(
      config_of({holding(bank("Drone", U'k'))}), std::move(play),
      [&](WindowId window) {
        server_->key_down(window, "k");
        made = next_calls(actions, 1);
        server_->take_focus_away();
        const auto released = next_calls(actions, 1);
        made.insert(made.end(), released.begin(), released.end());
        server_->key_up("k");
      },
      std::move(release));
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().debug();
  EXPECT_EQ(made, (std::vector<std::string>{"play 0", "release 0"}));
  EXPECT_EQ(calls_until_released(actions), std::vector<std::string>{});
  EXPECT_EQ(outcome.out_lines, std::vector<std::string>{"Keyboard: k"});
}

TEST_F(WindowTest, AHoldBanksButtonPlaysOnThePressAndReleasesWhereverTheMouseButtonComesUp) {
  auto [play, release, actions] = action_recording();
  std::vector<std::string> pressed, released, clicked;
  const auto outcome = run_driven(
      config_of({holding(bank("Drone")), bank("Kick")}), std::move(play),
      [&](WindowId window) {
        const int middle = kWindowWidth / 2;
        // Off every button first: a move to where the pointer already is would wait for a motion
        // that never comes.
        server_->move_pointer(window, kWindowWidth - 10, kWindowHeight - 10);
        server_->move_pointer(window, middle, kFirstButtonTop + kButtonHeight / 2);
        server_->press_button();
        pressed = next_calls(actions, 1);  // before the mouse button comes up
        server_->move_pointer(window, kWindowWidth - 20, kWindowHeight - 20);  // off the button
        server_->release_button();
        released = next_calls(actions, 1);
        server_->click(window, middle, kFirstButtonTop + kRowPitch + kButtonHeight / 2);
        clicked = next_calls(actions, 1);
      },
      std::move(release));
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().debug();
  EXPECT_EQ(pressed, std::vector<std::string>{"play 0"});
  EXPECT_EQ(released, std::vector<std::string>{"release 0"});
  EXPECT_EQ(clicked, std::vector<std::string>{"play 1"});
  EXPECT_EQ(calls_until_released(actions), std::vector<std::string>{});
  EXPECT_EQ(outcome.out_lines, std::vector<std::string>{});
}

TEST_F(WindowTest, RowsThatDoNotFitAreCutOff) {
  std::vector<BankConfig> banks;
  for (int i = 0; i < 30; ++i) banks.push_back(bank("Bank " + std::to_string(i)));
  auto [callback, calls] = recording();
  const auto outcome =
      run_driven(config_of(std::move(banks)), std::move(callback), [&](WindowId window) {
        server_->move_pointer(window, kWindowWidth - 10, kWindowHeight - 10);
        const auto expected = expected_bands(30);
        ASSERT_EQ(expected.size(), 19u);  // 18 whole rows and the top of the 19th
        const auto image = capture_until(*server_, window, [&](const Image& shot) {
          return bands_in_column(shot, kWindowWidth / 2) == expected;
        });
        EXPECT_EQ(bands_in_column(image, kWindowWidth / 2), expected);
      });
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().debug();
  EXPECT_EQ(calls_until_released(calls), std::vector<std::size_t>{});
}

TEST_F(WindowTest, EmptyBankListShowsOnlyTheBackgroundAndStillPrintsTypedCharacters) {
  auto [callback, calls] = recording();
  const auto outcome = run_driven(config_of({}), std::move(callback), [&](WindowId window) {
    const auto all_white = [](const Image& shot) {
      return std::all_of(shot.pixels.begin(), shot.pixels.end(),
                         [](const Rgb& pixel) { return pixel == kWhite; });
    };
    EXPECT_TRUE(all_white(capture_until(*server_, window, all_white)));
    server_->type(window, "q");  // processed before the close request that follows it
  });
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().debug();
  EXPECT_EQ(calls_until_released(calls), std::vector<std::size_t>{});
  EXPECT_EQ(outcome.out_lines, std::vector<std::string>{"Keyboard: q"});
}

class WindowSignalTest : public WindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(WindowSignalTest, SignalClosesTheWindowLikeTheCloseButton) {
  auto [callback, calls] = recording();
  const testing::ConsoleCapture capture;
  std::thread driver([] {
    if (!server_->find_window(kTitle)) ADD_FAILURE() << "the window did not appear";
    kill(getpid(), GetParam());
  });
  const auto result =
      run_window(config_of({bank("Kick", U'a')}), std::move(callback), no_releases());
  EXPECT_EQ(capture.out(), std::vector<std::string>{});
  driver.join();
  ASSERT_TRUE(result.has_value()) << result.error().debug();
  EXPECT_EQ(calls_until_released(calls), std::vector<std::size_t>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, WindowSignalTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& signal_info) {
                           return std::string(signal_info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

TEST_F(WindowTest, WithoutDisplayTheWindowFails) {
  unsetenv("DISPLAY");
  auto [callback, calls] = recording();
  const auto result =
      run_window(config_of({bank("Kick", U'a')}), std::move(callback), no_releases());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is<LaunchError::WindowFailed>());
  EXPECT_EQ(result.error().display(), "the application window could not be created");
  EXPECT_EQ(result.error().debug(),
            "WindowFailed(GlfwError { code: PlatformError, description: \"X11: The DISPLAY "
            "environment variable is missing\" })");
  ASSERT_NE(result.error().source(), nullptr);
  EXPECT_EQ(result.error().source()->display(), "X11: The DISPLAY environment variable is missing");
  EXPECT_EQ(calls_until_released(calls), std::vector<std::size_t>{});
}

TEST_F(WindowTest, WithoutOpenGlThereIsNoGraphicsAdapter) {
  XServer without_glx({.width = 1280, .height = 1024, .extra_arguments = {"-extension", "GLX"}});
  setenv("DISPLAY", without_glx.display().c_str(), 1);
  auto [callback, calls] = recording();
  const auto result =
      run_window(config_of({bank("Kick", U'a')}), std::move(callback), no_releases());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is<LaunchError::NoGraphicsAdapter>());
  EXPECT_EQ(result.error().display(), "a suitable graphics adapter or device could not be found");
  EXPECT_EQ(result.error().debug(), "NoGraphicsAdapter");
  EXPECT_EQ(result.error().source(), nullptr);
  EXPECT_EQ(calls_until_released(calls), std::vector<std::size_t>{});
}

// Not a check: reports the processor time an idle open window uses. Run with
// --gtest_also_run_disabled_tests --gtest_filter='*IdleCpu*'.
TEST_F(WindowTest, DISABLED_ReportsIdleCpu) {
  auto [callback, calls] = recording();
  const auto outcome = run_driven(
      config_of({bank("Kick", U'a'), bank("Snare")}), std::move(callback), [&](WindowId) {
        std::this_thread::sleep_for(2s);  // let the first frames settle
        const auto cpu_seconds = [] {
          rusage usage{};
          getrusage(RUSAGE_SELF, &usage);
          return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        };
        const double before = cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(10s);
        const double used = cpu_seconds() - before;
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        std::fprintf(stderr,
                     "idle window: %.4f s of processor time in %.1f s = %.3f %% of a core\n", used,
                     elapsed.count(), 100 * used / elapsed.count());
      });
  EXPECT_TRUE(outcome.result.has_value());
}

// Not a check: writes docs/window.png. Run with --gtest_also_run_disabled_tests
// --gtest_filter='*Screenshot*'.
TEST_F(WindowTest, DISABLED_SavesScreenshotForTheDocumentation) {
  auto [callback, calls] = recording();
  const auto outcome = run_driven(
      config_of({bank("Kick", U'a'), bank("Snare", U's'), bank("Hi-hat", U'd'), bank("Clap")}),
      std::move(callback), [&](WindowId window) {
        server_->move_pointer(window, kWindowWidth - 10, kWindowHeight - 10);
        capture_until(*server_, window, [](const Image& shot) {
          return bands_in_column(shot, kWindowWidth / 2) == expected_bands(4);
        });
        server_->save_screenshot(window, std::string(TOLVA_SOURCE_DIR) + "/docs/window.png");
      });
  EXPECT_TRUE(outcome.result.has_value());
}

}  // namespace
}  // namespace tolva
