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
#include "window_layout.hpp"
#include "x_server.hpp"

namespace tolva {
namespace {

using namespace std::chrono_literals;
using testing::Image;
using testing::Rgb;
using testing::WindowId;
using testing::XServer;

using testing::bank;
using testing::capture_until;
using testing::config_of;
using testing::kButtonFill;
using testing::kButtonHeight;
using testing::kFirstButtonTop;
using testing::kRowPitch;
using testing::kWhite;
using testing::kWindowHeight;
using testing::kWindowTitle;
using testing::kWindowWidth;

// A PlayCallback that reports each call on a channel; the channel closes when the callback is
// destroyed, which shows that the window released it.
struct Recording {
  // Handed to run_window by move. The test keeps just the receiving end, so it can tell from the
  // channel when the window has let go of the callback.
  PlayCallback callback;
  Receiver<std::size_t> calls;
};

// The lambda takes the sender by move, so no other sender stays behind in this function. Were it
// copied into something that outlives the window, the channel would stay open and
// calls_until_released would run into its timeout.
Recording recording() {
  auto [sender, receiver] = make_channel<std::size_t>();
  // The result of send is dropped on purpose: the callback runs inside the window's code and has
  // no one to report a closed channel to.
  return {[sender = std::move(sender)](std::size_t index) { (void)sender.send(index); },
          std::move(receiver)};
}

// For windows without a bank that holds: a release is a failure.
ReleaseCallback no_releases() {
  // ADD_FAILURE records the failure without leaving the function, so the window goes on running
  // and the driver can still close it in order.
  return [](std::size_t index) { ADD_FAILURE() << "bank " << index << " was released"; };
}

// Plays and releases on one channel, in the order the window made them: "play 0", "release 0".
struct ActionRecording {
  PlayCallback play;
  ReleaseCallback release;
  // Disconnects when both callbacks above are gone, so draining it checks the release of the two
  // together.
  Receiver<std::string> actions;
};

ActionRecording action_recording() {
  // One channel serves both callbacks because two separate ones would lose the order between a
  // play and a release, which the hold tests compare.
  auto [sender, receiver] = make_channel<std::string>();
  // Each lambda gets its own copy of the sender, and the local one dies when the function returns.
  // The channel therefore closes after the second of the two callbacks is destroyed, not after the
  // first.
  return {
      [sender = sender](std::size_t index) { (void)sender.send("play " + std::to_string(index)); },
      [sender = sender](std::size_t index) {
        (void)sender.send("release " + std::to_string(index));
      },
      std::move(receiver)};
}

// Takes the next `count` calls in order and leaves later ones queued, where calls_until_released
// finds them as extras. A wait that fails, by timeout or because the channel closed, ends the loop
// early, so the caller gets a shorter list and its comparison fails instead of the test hanging.
template <class T>
std::vector<T> next_calls(Receiver<T>& calls, std::size_t count) {
  std::vector<T> received;
  while (received.size() < count) {
    // The 20 seconds apply to each call and start anew after one arrives, so the total wait can be
    // longer.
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
    // The first error ends the loop. Disconnected is the good outcome, with the queue drained and
    // the callback destroyed; a timeout means that something still holds the callback.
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
  // Lets tests compare whole vectors of bands with ==, both inside wait conditions and in
  // expectations.
  bool operator==(const Band&) const = default;
};

// Walks the column downwards and either lengthens the last band or starts a new one. With
// non-white pixels in rows 5, 6, 7 and 9, the white row 8 splits them and the result is {5, 7} and
// {9, 9}. A white column gives an empty vector.
std::vector<Band> bands_in_column(const Image& image, int x) {
  std::vector<Band> bands;
  for (int y = 0; y < image.height; ++y) {
    if (image.at(x, y) == kWhite) continue;
    // A band grows just when its bottom is the row directly above. The empty check has to come
    // first, since back() on an empty vector is undefined.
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
  // The pixel at x is taken as part of the run without being tested, so callers pass a point they
  // know to lie inside a button.
  int left = x;
  int right = x;
  while (left > 0 && !(image.at(left - 1, y) == kWhite)) --left;
  while (right + 1 < image.width && !(image.at(right + 1, y) == kWhite)) ++right;
  return {left, right};
}

// The bands that bands_in_column should find for `rows` buttons in a column that is not scrolled.
// It holds for any column that crosses the buttons, as long as no shadow, notice or tooltip adds
// pixels of its own.
std::vector<Band> expected_bands(int rows) {
  std::vector<Band> bands;
  for (int row = 0; row < rows; ++row) {
    const int top = kFirstButtonTop + row * kRowPitch;
    // Rows that begin at or below the bottom edge are left out, and so are all after them. Forty
    // rows give 19 bands for this reason.
    if (top >= kWindowHeight) break;
    // Bottoms are inclusive, hence the -1. A button that the window's edge cuts off ends at the
    // last pixel row, kWindowHeight - 1.
    bands.push_back({top, std::min(top + kButtonHeight - 1, kWindowHeight - 1)});
  }
  return bands;
}

// What is left of a run once the window is gone: how run_window ended, and the lines it printed
// meanwhile.
struct Outcome {
  std::expected<void, LaunchError> result;
  std::vector<std::string> out_lines;
};

class WindowTest : public ::testing::Test {
 protected:
  // One X server serves a whole suite, so pointer position and pressed keys carry over from test
  // to test. WindowSignalTest inherits this function and gets a server of its own when its suite
  // runs.
  static void SetUpTestSuite() { server_ = new XServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Set anew before each test, because some tests remove DISPLAY or point it at another server.
  void SetUp() override { setenv("DISPLAY", server_->display().c_str(), 1); }

  // Runs the window on this thread while `drive` gets the window's id on another thread. The
  // window is closed afterwards whatever `drive` did, so a failing driver cannot hang the test.
  static Outcome run_driven(const Config& config, PlayCallback callback,
                            std::function<void(WindowId)> drive,
                            ReleaseCallback release = no_releases(),
                            std::optional<SoundReportReceiver> reports = std::nullopt) {
    // Starts before the driver and the window, so that no early line is missed.
    const testing::ConsoleCapture capture;
    // The driver owns `drive`, but what `drive` captures by reference belongs to the calling test.
    // That is sound because run_driven joins the thread before it returns.
    std::thread driver([drive = std::move(drive)] {
      const auto window = server_->find_window(kWindowTitle);
      if (!window) {
        ADD_FAILURE() << "the window did not appear";
        kill(getpid(), SIGTERM);  // a close request for a window that is not visible
        return;
      }
      drive(*window);
      // Reached after an early return from `drive` too: an ASSERT in the test's lambda leaves just
      // that lambda. Without this call run_window would go on waiting for a close.
      server_->close_window(*window);
    });
    auto result =
        run_window(config, std::move(callback), std::move(release), {}, {}, std::move(reports));
    auto out_lines = capture.out();
    // The join makes everything the driver wrote into the test's variables visible to the test,
    // and a std::thread that is destroyed while joinable terminates the process.
    driver.join();
    return {std::move(result), std::move(out_lines)};
  }

  // Static, so that the static run_driven and the driver lambdas reach the server without
  // capturing a test object.
  static XServer* server_;
};

XServer* WindowTest::server_ = nullptr;

TEST_F(WindowTest, ShowsOneGreyFullWidthRowPerBankAndPlaysTypedKeysAndClickedButtons) {
  // `calls` stays with the test and is read on the driver thread while the window runs, then on
  // this thread after the join.
  auto [callback, calls] = recording();
  const auto config =
      config_of({bank("Kick", U'a'), bank("Snare"), bank("Hat", U'b'), bank("Clap", U'a')});
  std::vector<std::size_t> typed_calls, clicked_calls;

  const auto outcome = run_driven(config, std::move(callback), [&](WindowId window) {
    // The server is shared, so the pointer may still rest where the previous test left it. A
    // hovered button would have a shadow and fail the comparison of bands.
    server_->move_pointer(window, kWindowWidth - 20, kWindowHeight - 20);  // over no button
    const int middle = kWindowWidth / 2;
    const auto image = capture_until(*server_, window, [&](const Image& shot) {
      return bands_in_column(shot, middle) == expected_bands(4);
    });
    EXPECT_EQ(image.width, kWindowWidth);
    EXPECT_EQ(image.height, kWindowHeight);
    EXPECT_EQ(image.at(0, 0), kWhite);
    EXPECT_EQ(image.at(kWindowWidth - 1, kWindowHeight - 1), kWhite);
    // The condition of the wait is checked once more on the image it returned, so the test does
    // not rely on the wait having been met, and a mismatch prints both lists.
    EXPECT_EQ(bands_in_column(image, middle), expected_bands(4));
    for (const auto& band : bands_in_column(image, middle)) {
      // Samples the centre of each button, which has to be free of text. These short titles leave
      // it free; a long one would put label pixels there.
      const int y = (band.top + band.bottom) / 2;
      EXPECT_EQ(image.at(middle, y), kButtonFill) << "row at " << band.top;
      const auto [left, right] = run_in_row(image, middle, y);
      // A margin of 25 on either side: the run goes from 25 to kWindowWidth - 26, which makes
      // kWindowWidth - 50 columns.
      EXPECT_EQ(left, 25);
      EXPECT_EQ(right - left + 1, kWindowWidth - 50) << "row at " << band.top;
    }

    // Hovering a button shows its shadow one unit below it.
    const int shadow_row = kFirstButtonTop + 2 * kRowPitch + kButtonHeight;
    // Aims 15 rows below the top of the third button, index 2. Its last row is top + kButtonHeight
    // - 1, so shadow_row is the first row outside it.
    server_->move_pointer(window, middle, kFirstButtonTop + 2 * kRowPitch + 15);
    const auto hovered = capture_until(*server_, window, [&](const Image& shot) {
      return !(shot.at(middle, shadow_row) == kWhite);
    });
    EXPECT_FALSE(hovered.at(middle, shadow_row) == kWhite) << "no shadow under a hovered button";
    // The next row has to be white again, which pins the shadow to a height of exactly one row.
    EXPECT_EQ(hovered.at(middle, shadow_row + 1), kWhite);

    // Six characters, three plays. Both 'a' give 3, because Kick and Clap share that key and the
    // later bank wins; 'b' gives 2. 'é', 'A' and 'x' belong to no bank, and 'A' shows that case
    // counts.
    server_->type(window, "abéAxa");
    // Waiting for the typed plays before the first click keeps the two groups apart, as all calls
    // arrive on one channel.
    typed_calls = next_calls(calls, 3);
    server_->click(window, middle, kFirstButtonTop + kRowPitch + 15);
    // Column 40 is near the left end of the button, which begins at 25, so the click lands far
    // from the centre that the other one used.
    server_->click(window, 40, kFirstButtonTop + 15);
    clicked_calls = next_calls(calls, 2);
  });

  // The streamed text is evaluated just when the assertion fails, so error() is not called on a
  // result that holds a value.
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().debug();
  EXPECT_EQ(typed_calls, (std::vector<std::size_t>{3, 2, 3}));
  EXPECT_EQ(clicked_calls, (std::vector<std::size_t>{1, 0}));
  // An empty list says two things: no key or click played more than was expected, and the window
  // destroyed the callback.
  EXPECT_EQ(calls_until_released(calls), std::vector<std::size_t>{});
  // A line is printed for each typed character whether or not a bank has it as its key, and the
  // clicks print nothing.
  EXPECT_EQ(outcome.out_lines,
            (std::vector<std::string>{"Keyboard: a", "Keyboard: b", "Keyboard: é", "Keyboard: A",
                                      "Keyboard: x", "Keyboard: a"}));
}

TEST_F(WindowTest, ControlKeysTypeTheirControlCharactersAndPlayTheBanksBoundToThem) {
  // The bound characters are Escape (bank 0), carriage return (1), the character of Ctrl+A (2) and
  // a plain 'k' (3).
  auto [callback, calls] = recording();
  const auto config = config_of({bank("Stop", U'\x1B'), bank("Enter", U'\r'),
                                 bank("Select all", U'\x01'), bank("Kick", U'k')});
  std::vector<std::size_t> key_calls;

  const auto outcome = run_driven(config, std::move(callback), [&](WindowId window) {
    server_->press_keys(window,
                        {"Return", "Tab", "BackSpace", "Escape", "Delete", "ctrl+a", "ctrl+shift+a",
                         "KP_Enter", "ctrl+z", "ctrl+1", "alt+k", "alt+shift+1", "Escape"});
    // Seven of the thirteen key presses reach a bank. The last press is a bound Escape, so once
    // its call arrives the unbound keys before it have been handled as well.
    key_calls = next_calls(calls, 7);
  });

  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().debug();
  // In order: Return 1, Escape 0, Ctrl+A 2, Ctrl+Shift+A 2, keypad Enter 1, Alt+K 3, Escape 0.
  // Shift makes no difference to the control character, and both Enter keys type the same one.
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
    // Pressed after Escape has come up, so all repeats of the first key come before those of the
    // second.
    server_->hold_key(window, "k", 1500ms);
  });

  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().debug();
  // How many repeats arrive depends on timing, so the test collects everything after the window
  // has closed instead of waiting for a fixed number.
  const auto played = calls_until_released(calls);
  const auto escapes = std::count(played.begin(), played.end(), 0u);
  const auto kicks = std::count(played.begin(), played.end(), 1u);
  // 1500 ms less the delay of 660 ms leaves 840 ms, about 21 repeats at 40 ms each on top of the
  // first press. Five is enough to show repetition and leaves plenty of room for a slow machine.
  EXPECT_GE(escapes, 5);
  EXPECT_GE(kicks, 5);
  std::vector<std::size_t> expected_calls(escapes, 0);
  // resize fills just the new places, which gives all the zeros followed by all the ones.
  // Comparing with this list proves the order, and that no other index was played.
  expected_calls.resize(escapes + kicks, 1);
  EXPECT_EQ(played, expected_calls);
  std::vector<std::string> expected_lines(escapes, "Keyboard: \x1B");
  // Built from the same counts, so each play must have its own printed line.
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
        // Shared by the three waits below. Its negation serves for the held state, so both
        // conditions look at the same pixel.
        const auto shadowed = [&](const Image& shot) {
          return !(shot.at(middle, shadow_row) == kWhite);
        };
        server_->move_pointer(window, middle, inside);
        EXPECT_TRUE(shadowed(capture_until(*server_, window, shadowed))) << "hovered";

        // Presses at the current pointer position, so the move onto the button has to come first.
        server_->press_button();
        const auto held = capture_until(*server_, window, std::not_fn(shadowed));
        EXPECT_EQ(held.at(middle, shadow_row), kWhite) << "a shadow under the held button";
        EXPECT_EQ(held.at(middle, inside), kButtonFill);
        // The held button must keep its place and size: a shadow still drawn would make the first
        // band one row longer than expected.
        EXPECT_EQ(bands_in_column(held, middle), expected_bands(2));

        server_->release_button();
        clicked_calls = next_calls(calls, 1);
        // The pointer has not moved since the press, so the shadow has to come back without a new
        // motion.
        EXPECT_TRUE(shadowed(capture_until(*server_, window, shadowed))) << "hovered again";
      });
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().debug();
  EXPECT_EQ(clicked_calls, std::vector<std::size_t>{0});
  EXPECT_EQ(calls_until_released(calls), std::vector<std::size_t>{});
}

// Works on its by-value parameter and returns it, so the caller's bank stays as it was. Inside,
// the parameter hides the helper function of the same name.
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
        // Three calls cover the whole sequence. Had the repeats played the bank again, further
        // \"play 0\" entries would sit before the release and push \"play 1\" out of the first
        // three.
        made = next_calls(actions, 3);
      },
      std::move(release));
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().debug();
  EXPECT_EQ(made, (std::vector<std::string>{"play 0", "release 0", "play 1"}));
  EXPECT_EQ(calls_until_released(actions), std::vector<std::string>{});
  // A repeat of a hold bank's key prints nothing either: one line for \"k\" although the key was
  // down for 1500 ms.
  EXPECT_EQ(outcome.out_lines, (std::vector<std::string>{"Keyboard: k", "Keyboard: j"}));
}

TEST_F(WindowTest, AHoldBankIsReleasedWhenTheWindowLosesTheFocusWithItsKeyDown) {
  auto [play, release, actions] = action_recording();
  std::vector<std::string> made;
  const auto outcome = run_driven(
      config_of({holding(bank("Drone", U'k'))}), std::move(play),
      [&](WindowId window) {
        server_->key_down(window, "k");
        // The play has to have arrived before the focus goes; otherwise the window might lose it
        // before it handled the key.
        made = next_calls(actions, 1);
        server_->take_focus_away();
        // Waited for while the key is still down, so the release can come from nothing but the
        // loss of focus.
        const auto released = next_calls(actions, 1);
        made.insert(made.end(), released.begin(), released.end());
        // Lifts the key so that it does not stay pressed on the shared server for the tests that
        // follow. The later check for leftover actions also shows that this does not release the
        // bank a second time.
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
        // Still within the window but over no button, so the release that follows cannot depend on
        // the button being hovered.
        server_->move_pointer(window, kWindowWidth - 20, kWindowHeight - 20);  // off the button
        server_->release_button();
        released = next_calls(actions, 1);
        // Kick does not hold, so a full click gives one play and no release. A stray \"release 1\"
        // would show up in `clicked` or in the final drain.
        server_->click(window, middle, kFirstButtonTop + kRowPitch + kButtonHeight / 2);
        clicked = next_calls(actions, 1);
      },
      std::move(release));
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().debug();
  EXPECT_EQ(pressed, std::vector<std::string>{"play 0"});
  EXPECT_EQ(released, std::vector<std::string>{"release 0"});
  EXPECT_EQ(clicked, std::vector<std::string>{"play 1"});
  EXPECT_EQ(calls_until_released(actions), std::vector<std::string>{});
  // Playing by mouse prints nothing; the \"Keyboard:\" lines belong to typed characters.
  EXPECT_EQ(outcome.out_lines, std::vector<std::string>{});
}

std::vector<BankConfig> forty_banks() {
  std::vector<BankConfig> banks;
  for (int i = 0; i < 40; ++i) banks.push_back(bank("Bank " + std::to_string(i)));
  // Among these banks the last, index 39, is the one given a key, so typing 'z' asks for the row
  // farthest from the initial view.
  banks.back().key = U'z';
  return banks;
}

// With the column scrolled to its end, the last button sits the column's padding and its row's
// above the bottom edge.
constexpr int kLastButtonBottomAtEnd = kWindowHeight - 20 - 5 - 1;

// Tells the end position from the start: before scrolling, the last visible band is the 19th row,
// cut off at kWindowHeight - 1, which is below the value compared here. The empty check protects
// back().
bool last_band_ends_at_the_end(const Image& shot) {
  const auto bands = bands_in_column(shot, kWindowWidth / 2);
  return !bands.empty() && bands.back().bottom == kLastButtonBottomAtEnd;
}

TEST_F(WindowTest, RowsThatDoNotFitScrollIntoViewAndTheLastPlaysOnAClick) {
  auto [callback, calls] = recording();
  const auto outcome =
      run_driven(config_of(forty_banks()), std::move(callback), [&](WindowId window) {
        server_->move_pointer(window, 10, kWindowHeight / 2);  // beside the rows
        const auto expected = expected_bands(40);
        // Guards the test's own premise: if the layout changed so that the rows fitted, there
        // would be nothing to scroll. ASSERT leaves just this lambda, and the driver then closes
        // the window.
        ASSERT_EQ(expected.size(), 19u);  // 18 whole rows and the top of the 19th
        const auto top = capture_until(*server_, window, [&](const Image& shot) {
          return bands_in_column(shot, kWindowWidth / 2) == expected;
        });
        EXPECT_EQ(bands_in_column(top, kWindowWidth / 2), expected);
        // Sampled 4 pixels from the right edge, in the margin beside the buttons, where anything
        // other than white has to be the scrollbar.
        EXPECT_NE(top.at(kWindowWidth - 4, kWindowHeight / 2), kWhite) << "no scrollbar";

        server_->scroll(window, 10, kWindowHeight / 2, 40);
        const auto end = capture_until(*server_, window, last_band_ends_at_the_end);
        ASSERT_TRUE(last_band_ends_at_the_end(end)) << "the column did not scroll to its end";
        // The position comes from the screenshot because the formula of expected_bands holds just
        // for a column that is not scrolled. The ASSERT before it ensures that there is a last
        // band.
        const auto last = bands_in_column(end, kWindowWidth / 2).back();
        server_->click(window, kWindowWidth / 2, (last.top + last.bottom) / 2);
        EXPECT_EQ(next_calls(calls, 1), std::vector<std::size_t>{39});
      });
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().debug();
  EXPECT_EQ(calls_until_released(calls), std::vector<std::size_t>{});
}

TEST_F(WindowTest, AKeyScrollsTheRowOfTheBankItPlaysIntoView) {
  auto [callback, calls] = recording();
  const auto outcome =
      run_driven(config_of(forty_banks()), std::move(callback), [&](WindowId window) {
        server_->move_pointer(window, 10, kWindowHeight / 2);
        // Waits for the unscrolled column first, so that reaching the end later can be put down to
        // the key. The image itself is not needed.
        capture_until(*server_, window, [&](const Image& shot) {
          return bands_in_column(shot, kWindowWidth / 2) == expected_bands(40);
        });
        server_->type(window, "z");
        EXPECT_EQ(next_calls(calls, 1), std::vector<std::size_t>{39});
        // A separate wait, because the play callback may run before a frame with the new scroll
        // position is on the screen.
        const auto end = capture_until(*server_, window, last_band_ends_at_the_end);
        EXPECT_TRUE(last_band_ends_at_the_end(end)) << "the row of the bank played is not in view";
      });
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().debug();
  EXPECT_EQ(outcome.out_lines, std::vector<std::string>{"Keyboard: z"});
}

// Where the ink of `shot` lies: the dark pixels (text) within the rows [top, bottom], and every
// pixel that is not white below them.
struct Ink {
  int dark_in_rows = 0;
  int marked_below = 0;
};

// Sorts each pixel by its row; both ends of [top, bottom] are inclusive and rows above `top` count
// for nothing. With 20 and 44, row 44 is still text and row 45 counts as below.
Ink ink_of(const Image& shot, int top, int bottom) {
  Ink ink;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const Rgb pixel = shot.at(x, y);
      // Red below 128 stands for dark, which skips the light edge pixels of smoothed text. The
      // count below the rows is stricter and takes everything that is not white.
      if (y >= top && y <= bottom) ink.dark_in_rows += pixel.r < 128 ? 1 : 0;
      if (y > bottom) ink.marked_below += pixel == kWhite ? 0 : 1;
    }
  }
  return ink;
}

TEST_F(WindowTest, EmptyBankListShowsOneLineOnHowToAddBanksAndStillPrintsTypedCharacters) {
  auto [callback, calls] = recording();
  const auto outcome = run_driven(config_of({}), std::move(callback), [&](WindowId window) {
    server_->move_pointer(window, 10, kWindowHeight - 10);
    // One line of text inside the column's padding of 20, where the first row would be.
    const auto one_line = [](const Image& shot) {
      const Ink ink = ink_of(shot, 20, 20 + 24);
      // Both halves are needed: the first rejects a blank window, the second a text that runs on
      // to another line or a button further down.
      return ink.dark_in_rows > 300 && ink.marked_below == 0;
    };
    const Ink ink = ink_of(capture_until(*server_, window, one_line), 20, 20 + 24);
    EXPECT_GT(ink.dark_in_rows, 300) << "the window is blank";
    EXPECT_EQ(ink.marked_below, 0) << "more than one line";
    server_->type(window, "q");  // processed before the close request that follows it
  });
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().debug();
  EXPECT_EQ(calls_until_released(calls), std::vector<std::size_t>{});
  EXPECT_EQ(outcome.out_lines, std::vector<std::string>{"Keyboard: q"});
}

class WindowSignalTest : public WindowTest, public ::testing::WithParamInterface<int> {};

// Does not use run_driven, which would close the window itself; here the signal has to be what
// ends run_window.
TEST_P(WindowSignalTest, SignalClosesTheWindowLikeTheCloseButton) {
  auto [callback, calls] = recording();
  const testing::ConsoleCapture capture;
  std::thread driver([] {
    // Waiting for the window matters: by default SIGINT and SIGTERM end the process, so the signal
    // must not arrive before run_window is ready for it. It is sent even if the window was not
    // found, so that run_window does not go on without end.
    if (!server_->find_window(kWindowTitle)) ADD_FAILURE() << "the window did not appear";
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
                           // Gives each instance a readable name in place of its index. Test names
                           // are limited to letters and digits here, which both strings respect.
                           return std::string(signal_info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

TEST_F(WindowTest, WithoutDisplayTheWindowFails) {
  // Not put back at the end; SetUp sets the variable again before the next test.
  unsetenv("DISPLAY");
  auto [callback, calls] = recording();
  // No driver thread is needed, because the call fails while it creates the window and returns by
  // itself.
  const auto result =
      run_window(config_of({bank("Kick", U'a')}), std::move(callback), no_releases());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is<LaunchError::WindowFailed>());
  EXPECT_EQ(result.error().display(), "the application window could not be created");
  EXPECT_EQ(result.error().debug(),
            "WindowFailed(GlfwError { code: PlatformError, description: \"X11: The DISPLAY "
            "environment variable is missing\" })");
  // An ASSERT, since the next line dereferences the pointer.
  ASSERT_NE(result.error().source(), nullptr);
  EXPECT_EQ(result.error().source()->display(), "X11: The DISPLAY environment variable is missing");
  // The callback has to be destroyed on the failure path too, before any window existed.
  EXPECT_EQ(calls_until_released(calls), std::vector<std::size_t>{});
}

TEST_F(WindowTest, WithoutOpenGlThereIsNoGraphicsAdapter) {
  // A second server, local to this test, beside the shared one. Its GLX extension is turned off,
  // so X connects but OpenGL cannot be set up.
  XServer without_glx({.width = 1280, .height = 1024, .extra_arguments = {"-extension", "GLX"}});
  setenv("DISPLAY", without_glx.display().c_str(), 1);
  auto [callback, calls] = recording();
  const auto result =
      run_window(config_of({bank("Kick", U'a')}), std::move(callback), no_releases());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is<LaunchError::NoGraphicsAdapter>());
  EXPECT_EQ(result.error().display(), "a suitable graphics adapter or device could not be found");
  EXPECT_EQ(result.error().debug(), "NoGraphicsAdapter");
  // Unlike WindowFailed, this error carries no underlying cause.
  EXPECT_EQ(result.error().source(), nullptr);
  EXPECT_EQ(calls_until_released(calls), std::vector<std::size_t>{});
}

constexpr Rgb kLitFill{184, 214, 250};     // 0.72, 0.84, 0.98
constexpr Rgb kProgressBar{41, 107, 204};  // 0.16, 0.42, 0.80

// How many pixels of `image` in the rectangle have `colour`.
int count_colour(const Image& image, int left, int top, int right, int bottom, Rgb colour) {
  // All four bounds are inclusive: a rectangle from 25 to kWindowWidth - 26 covers the full width
  // of a button.
  int found = 0;
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) found += image.at(x, y) == colour ? 1 : 0;
  }
  return found;
}

// Pixels of the right end of a row's button (where a hint goes) that are not its fill.
int marks_at_the_right_end(const Image& image, int row) {
  // Leaves out three rows at the top and at the bottom of the button, so neither its edges nor the
  // progress bar in its last three rows count as marks.
  const int top = kFirstButtonTop + row * kRowPitch + 3;
  const int right = kWindowWidth - 25 - 6;
  int marks = 0;
  for (int y = top; y < top + kButtonHeight - 6; ++y) {
    for (int x = right - 120; x <= right; ++x) {
      const Rgb pixel = image.at(x, y);
      // Both fills count as background, so a lit button without a hint gives 0 as well.
      marks += pixel == kButtonFill || pixel == kLitFill ? 0 : 1;
    }
  }
  return marks;
}

// Kick and Snare have keys and Pad has none, so one window covers buttons with and without a hint.
Config hints_config(bool hints) {
  auto config = config_of({bank("Kick", U'a'), bank("Snare", U's'), bank("Pad")});
  config.hints = hints;
  return config;
}

TEST_F(WindowTest, WithHintsEachButtonShowsItsKeyAtItsRightEndAndWithoutThemNothing) {
  for (const bool hints : {false, true}) {
    auto [callback, calls] = recording();
    const auto outcome = run_driven(hints_config(hints), std::move(callback), [&](WindowId window) {
      server_->move_pointer(window, 10, kWindowHeight - 10);
      const auto image = capture_until(*server_, window, [&](const Image& shot) {
        return bands_in_column(shot, 100) == expected_bands(3);
      });
      // Compares \"has marks\" with `hints` itself, so one line checks both passes: marks must be
      // there when hints are on and absent when they are off.
      EXPECT_EQ(marks_at_the_right_end(image, 0) > 0, hints) << "Kick, hints " << hints;
      EXPECT_EQ(marks_at_the_right_end(image, 1) > 0, hints) << "Snare, hints " << hints;
      EXPECT_EQ(marks_at_the_right_end(image, 2), 0) << "Pad has no key";
    });
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().debug();
  }
}

TEST_F(WindowTest, WithHintsTheButtonOfWhatSoundsIsLitWithAGrowingBarUntilItEnds) {
  auto [callback, calls] = recording();
  // The sending end stays with the test and the receiving end goes into run_window, in the place
  // that the sound worker's reports take.
  auto [reports, reports_in] = make_sound_reports();
  const auto outcome = run_driven(
      hints_config(true), std::move(callback),
      [&](WindowId window) {
        server_->move_pointer(window, 10, kWindowHeight - 10);
        capture_until(*server_, window, [&](const Image& shot) {
          return bands_in_column(shot, 100) == expected_bands(3);
        });
        const int row_top = kFirstButtonTop + kRowPitch;  // Snare's
        const auto lit_pixels = [&](const Image& shot) {
          return count_colour(shot, 30, row_top + 2, kWindowWidth - 30, row_top + 20, kLitFill);
        };
        // Covers the bottom three rows over the button's whole width, so each column that the bar
        // advances adds up to three pixels.
        const auto bar_pixels = [&](const Image& shot) {
          return count_colour(shot, 25, row_top + kButtonHeight - 3, kWindowWidth - 26,
                              row_top + kButtonHeight - 1, kProgressBar);
        };
        // Just the start is reported. The window has to work out the bar's progress, and the
        // moment the sound ends, from `at` and `length`. Both screenshots of the growing bar have
        // to fit into these 1500 ms.
        reports.report({.kind = SoundReport::Kind::Started,
                        .bank_index = 1,
                        .at = SoundReport::Clock::now(),
                        .length = 1500ms});
        const auto early = capture_until(*server_, window, [&](const Image& shot) {
          return lit_pixels(shot) > 0 && bar_pixels(shot) > 0;
        });
        ASSERT_GT(lit_pixels(early), 0) << "Snare is not lit";
        const auto later = capture_until(*server_, window, [&](const Image& shot) {
          // Three rows times 200 columns: the bar must have advanced by about 200 pixels, far more
          // than one frame's worth of rounding.
          return bar_pixels(shot) > bar_pixels(early) + 3 * 200;
        });
        EXPECT_GT(bar_pixels(later), bar_pixels(early)) << "the bar did not grow";
        EXPECT_EQ(count_colour(later, 30, kFirstButtonTop + 2, kWindowWidth - 30,
                               kFirstButtonTop + 20, kLitFill),
                  0)
            << "Kick is lit";
        const auto ended = capture_until(*server_, window, [&](const Image& shot) {
          return lit_pixels(shot) == 0 && bar_pixels(shot) == 0;
        });
        EXPECT_EQ(lit_pixels(ended), 0) << "Snare is still lit after its sound ended";
        EXPECT_EQ(bar_pixels(ended), 0);
      },
      no_releases(), std::move(reports_in));
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().debug();
}

TEST_F(WindowTest, TheLineTheSoundWorkerEndedWithShowsAboveTheButtons) {
  auto [callback, calls] = recording();
  auto [reports, reports_in] = make_sound_reports();
  // 0.70 times 255 is 178.5, which becomes 179, and 0.05 gives 12.75, which becomes 13.
  constexpr Rgb kNoticeRed{179, 13, 13};  // 0.70, 0.05, 0.05
  const auto outcome = run_driven(
      config_of({bank("Kick", U'a'), bank("Snare")}), std::move(callback),
      [&](WindowId window) {
        server_->move_pointer(window, 10, kWindowHeight - 10);
        const auto before = capture_until(*server_, window, [&](const Image& shot) {
          return bands_in_column(shot, kWindowWidth / 2) == expected_bands(2);
        });
        // The first half of a before-and-after pair: without it, red that was there from the start
        // could pass for the notice.
        EXPECT_EQ(count_colour(before, 0, 0, kWindowWidth - 1, kFirstButtonTop - 1, kNoticeRed), 0);
        reports.report({.kind = SoundReport::Kind::WorkerEnded,
                        .line = "SoundThread: Failed to read sample: not a sound file (file: "
                                "/samples/kick.wav)"});
        const auto after = capture_until(*server_, window, [&](const Image& shot) {
          // Exact matches come from the solid inside of the letters, as smoothed edges have
          // blended colours. The threshold of 50 asks for real text, not a few stray pixels.
          return count_colour(shot, 0, 0, kWindowWidth - 1, 60, kNoticeRed) > 50;
        });
        EXPECT_GT(count_colour(after, 0, 0, kWindowWidth - 1, 60, kNoticeRed), 50)
            << "no line above the buttons";
        // Column 100 can also cross the notice's own text and give bands for it, so just the last
        // band, Snare's button, is used below.
        const auto bands = bands_in_column(after, 100);
        ASSERT_FALSE(bands.empty());
        // The buttons moved down below the line: the notice, 10 of gap, then the rows.
        EXPECT_GT(bands.back().top, kFirstButtonTop + kRowPitch + 20);
      },
      no_releases(), std::move(reports_in));
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().debug();
  EXPECT_EQ(calls_until_released(calls), std::vector<std::size_t>{});
}

// The dark pixels of the first button's label: the shape of its text.
std::vector<int> label_shape(const Image& image) {
  std::vector<int> dark;
  for (int y = kFirstButtonTop + 3; y < kFirstButtonTop + kButtonHeight - 3; ++y) {
    for (int x = 27; x < 200; ++x) {
      const Rgb pixel = image.at(x, y);
      // Packs the position into one number, unique because x stays below kWindowWidth. Two labels
      // are equal when the same pixels are dark, so vectors can be compared directly.
      if (pixel.r < 128) dark.push_back(y * kWindowWidth + x);
    }
  }
  return dark;
}

// DejaVu Sans has no Han characters: they come from another installed font (fonts-wqy-microhei
// on a test machine), and do not show as the "?" of a missing glyph.
TEST_F(WindowTest, ATitleInAScriptTheWindowsFontLacksDrawsFromTheSystemsFonts) {
  // Opens a window of its own for each title, so both labels are drawn at the same place, in the
  // first button, and their shapes can be compared.
  const auto label_shape_of = [](const std::string& title) {
    std::vector<int> shape;
    auto [callback, calls] = recording();
    const auto outcome =
        run_driven(config_of({bank(title)}), std::move(callback), [&](WindowId window) {
          server_->move_pointer(window, 10, kWindowHeight - 10);
          const auto image = capture_until(
              *server_, window, [](const Image& shot) { return !label_shape(shot).empty(); });
          shape = label_shape(image);
        });
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void and
    // this lambda returns the shape.
    EXPECT_TRUE(outcome.result.has_value());
    return shape;
  };
  const auto han = label_shape_of("和太鼓");
  // The reference for missing glyphs: the same number of characters, so a title drawn as three
  // \"?\" would give the same shape.
  const auto missing = label_shape_of("???");
  EXPECT_FALSE(han.empty());
  EXPECT_NE(han, missing) << "the characters were drawn as missing glyphs";
  EXPECT_GT(han.size(), missing.size()) << "three Han characters have more ink than three ?";
}

// Dark pixels just below the first button, where a tooltip opens under the pointer.
int dark_below_first_button(const Image& image) {
  int dark = 0;
  // Starts four rows below the row just under the button, which keeps the hover shadow out of the
  // count. The test has a single bank, so no second button lies in this area.
  for (int y = kFirstButtonTop + kButtonHeight + 4; y < kFirstButtonTop + kButtonHeight + 40; ++y) {
    for (int x = 0; x < kWindowWidth; ++x) {
      const Rgb pixel = image.at(x, y);
      // All three channels must be dark, which leaves out coloured pixels that are dark in just
      // one of them.
      dark += pixel.r < 60 && pixel.g < 60 && pixel.b < 60 ? 1 : 0;
    }
  }
  return dark;
}

TEST_F(WindowTest, ATitleTooLongForItsButtonShowsWholeInATooltipOverIt) {
  for (const bool long_title : {false, true}) {
    std::string title = "Applause";
    if (long_title) {
      // Twelve times 13 characters on top of the 8 of \"Applause\" make 164, too many for the
      // button's width.
      for (int i = 0; i < 12; ++i) title += " and cheering";
    }
    auto [callback, calls] = recording();
    // -1 fails both checks at the end, so a driver that never took its measurement cannot pass for
    // \"no tooltip\".
    int dark = -1;
    const auto outcome =
        run_driven(config_of({bank(title)}), std::move(callback), [&](WindowId window) {
          server_->move_pointer(window, 10, kWindowHeight - 10);
          capture_until(*server_, window, [](const Image& shot) {
            return bands_in_column(shot, kWindowWidth / 2) == expected_bands(1);
          });
          // Rests on the first button, near its bottom edge: a tooltip opens below the pointer.
          server_->move_pointer(window, 300, kFirstButtonTop + kButtonHeight - 4);
          // A tooltip that should appear can be waited for, but its absence has no event to wait
          // for, hence the two ways of measuring.
          if (long_title) {
            dark = dark_below_first_button(capture_until(*server_, window, [](const Image& image) {
              return dark_below_first_button(image) > 500;
            }));
          } else {
            std::this_thread::sleep_for(1s);  // none comes: wait a while, then look
            dark = dark_below_first_button(server_->capture(window));
          }
        });
    ASSERT_TRUE(outcome.result.has_value());
    if (long_title) {
      EXPECT_GT(dark, 500) << "no tooltip under the pointer";
    } else {
      EXPECT_EQ(dark, 0) << "a title that fits has no tooltip";
    }
  }
}

// Not a check: reports the processor time an idle open window uses. Run with
// --gtest_also_run_disabled_tests --gtest_filter='*IdleCpu*'.
TEST_F(WindowTest, DISABLED_ReportsIdleCpu) {
  auto [callback, calls] = recording();
  const auto outcome = run_driven(
      config_of({bank("Kick", U'a'), bank("Snare")}), std::move(callback), [&](WindowId) {
        std::this_thread::sleep_for(2s);  // let the first frames settle
        // Adds user and system time for all threads of this process. The X server is a process of
        // its own and is not counted, and the driver thread sleeps meanwhile.
        const auto cpu_seconds = [] {
          rusage usage{};
          getrusage(RUSAGE_SELF, &usage);
          return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        };
        const double before = cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(10s);
        // Used time over elapsed time gives the share of one core: 0.05 s within 10 s would print
        // as 0.5 %.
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
        // Built from the source directory, so the image lands in the source tree wherever the test
        // is started from.
        server_->save_screenshot(window, std::string(TOLVA_SOURCE_DIR) + "/docs/window.png");
      });
  EXPECT_TRUE(outcome.result.has_value());
}

}  // namespace
}  // namespace tolva

namespace tolva {
namespace {

// Not a check: writes docs/window-hints.png, the look with `hints: true` while Bells sounds. Run
// with --gtest_also_run_disabled_tests --gtest_filter='*HintsScreenshot*'.
TEST_F(WindowTest, DISABLED_SavesHintsScreenshotForTheDocumentation) {
  auto [callback, calls] = recording();
  auto [reports, reports_in] = make_sound_reports();
  // The order matters: the code below sets bindings by index (0 Drums, 3 Pads, 5 Applause), and
  // the report names Bells as 2. The titles include other scripts and one too long for its button.
  auto banks = std::vector<BankConfig>{bank("Drums", U'd'),
                                       bank("Kick", U'k'),
                                       bank("Bells", U'b'),
                                       bank("Pads", U'p'),
                                       bank("和太鼓 ♪ Taiko", U't'),
                                       bank("Applause, cheering and a long standing ovation at "
                                            "the end of the evening, with whistles and stamping",
                                            U' ')};
  banks[0].gamepad =
      Gamepad{.device = std::nullopt, .button = "South", .button_id = GamepadButton::South};
  // Pads sets no channel and the last bank sets 10, so the picture has both forms of a MIDI note.
  banks[3].midi = MidiNote{.note = 48, .channel = std::nullopt};
  banks[5].midi = MidiNote{.note = 42, .channel = 10};
  auto config = config_of(std::move(banks));
  config.hints = true;
  const auto outcome = run_driven(
      config, std::move(callback),
      [&](WindowId window) {
        server_->move_pointer(window, kWindowWidth - 10, kWindowHeight - 10);
        // Dated 1200 ms back, so the first lit frame already shows the bar at about 1200 / 3000,
        // or 40 %. That leaves some 1800 ms to take the picture before the light goes out.
        reports.report({.kind = SoundReport::Kind::Started,
                        .bank_index = 2,
                        .at = SoundReport::Clock::now() - 1200ms,
                        .length = 3000ms});
        // Taken once Bells is lit, some way into its sound.
        capture_until(*server_, window, [](const Image& shot) {
          return shot.at(kWindowWidth / 2, kFirstButtonTop + 2 * kRowPitch + 10) == kLitFill;
        });
        server_->save_screenshot(window, std::string(TOLVA_SOURCE_DIR) + "/docs/window-hints.png");
      },
      no_releases(), std::move(reports_in));
  EXPECT_TRUE(outcome.result.has_value());
}

}  // namespace
}  // namespace tolva
