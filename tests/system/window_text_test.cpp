// What the main window writes, read from screenshots of a real X server (Xvfb, started by the
// test): the mark of a key that a later bank takes, a tooltip wrapped to the window's width, and
// the glyphs of titles that a reload brings. run_window runs on this process's main thread while
// a driver thread reloads, points and takes screenshots.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.hpp"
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
using testing::kButtonLeft;
using testing::kButtonRight;
using testing::kFirstButtonTop;
using testing::kLineHeight;
using testing::kRowPitch;
using testing::kWhite;
using testing::kWindowHeight;
using testing::kWindowTitle;
using testing::kWindowWidth;

// The number of buttons in view: the runs of non-white pixels down the middle of the window.
int buttons_in_view(const Image& image) {
  int buttons = 0;
  bool inside = false;
  for (int y = 0; y < image.height; ++y) {
    const bool marked = !(image.at(kWindowWidth / 2, y) == kWhite);
    buttons += marked && !inside ? 1 : 0;
    inside = marked;
  }
  return buttons;
}

// The dark pixels of the first button's label: the shape of its text.
std::vector<int> label_shape(const Image& image) {
  std::vector<int> dark;
  for (int y = kFirstButtonTop + 3; y < kFirstButtonTop + kButtonHeight - 3; ++y) {
    for (int x = kButtonLeft + 2; x < 200; ++x) {
      if (image.at(x, y).r < 128) dark.push_back(y * kWindowWidth + x);
    }
  }
  return dark;
}

// The leftmost pixel of the hint in a row's button: the first that is not its fill, looking from
// the middle of the button to its right end (short titles end well before the middle). None
// for a button without a hint.
std::optional<int> hint_left_edge(const Image& image, int row) {
  const int top = kFirstButtonTop + row * kRowPitch;
  for (int x = kWindowWidth / 2; x < kButtonRight - 2; ++x) {
    for (int y = top + 3; y < top + kButtonHeight - 3; ++y) {
      if (!(image.at(x, y) == kButtonFill)) return x;
    }
  }
  return std::nullopt;
}

// The box of the tooltip's dark background below the first button: [left, right] × [top,
// bottom], or none.
struct Box {
  int left = kWindowWidth;
  int right = -1;
  int top = kWindowHeight;
  int bottom = -1;
  [[nodiscard]] bool empty() const { return right < 0; }
};

Box tooltip_box(const Image& image) {
  Box box;
  for (int y = kFirstButtonTop + kButtonHeight + 2; y < kWindowHeight; ++y) {
    for (int x = 0; x < kWindowWidth; ++x) {
      const Rgb pixel = image.at(x, y);
      if (pixel.r >= 60 || pixel.g >= 60 || pixel.b >= 60) continue;
      box = {std::min(box.left, x), std::max(box.right, x), std::min(box.top, y),
             std::max(box.bottom, y)};
    }
  }
  return box;
}

class WindowTextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new XServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { setenv("DISPLAY", server_->display().c_str(), 1); }

  // Runs the window on this thread, with the sets sent on `reloads` (the reports' bell rings
  // for each), while `drive` gets the window's id on another thread; closes it afterwards.
  static void run_driven(const Config& config, std::function<void(WindowId)> drive,
                         Receiver<Config>* reloads = nullptr,
                         std::optional<SoundReportReceiver> reports = std::nullopt) {
    std::thread driver([drive = std::move(drive)] {
      const auto window = server_->find_window(kWindowTitle);
      if (!window) {
        ADD_FAILURE() << "the window did not appear";
        kill(getpid(), SIGTERM);  // a close request for a window that is not visible
        return;
      }
      drive(*window);
      server_->close_window(*window);
    });
    const auto result = run_window(
        config, [](std::size_t) {}, [](std::size_t) {}, {}, {}, std::move(reports), reloads);
    driver.join();
    EXPECT_TRUE(result.has_value()) << result.error().debug();
  }

  // The label shape of the first button of a window started with `config`.
  static std::vector<int> label_shape_at_start(const Config& config) {
    std::vector<int> shape;
    run_driven(config, [&](WindowId window) {
      server_->move_pointer(window, 10, kWindowHeight - 10);
      shape = label_shape(capture_until(*server_, window, [&](const Image& shot) {
        return buttons_in_view(shot) == static_cast<int>(config.banks.size()) &&
               !label_shape(shot).empty();
      }));
    });
    return shape;
  }

  static XServer* server_;
};

XServer* WindowTextTest::server_ = nullptr;

TEST_F(WindowTextTest, WithHintsAKeyThatALaterBankTakesIsMarkedOnTheBankThatLosesIt) {
  // Kick and Clap share `a`, which plays Clap; Snare's `s` is a hint as wide as a lone `a`.
  for (const bool hints : {false, true}) {
    std::optional<int> kick, snare, clap;
    run_driven(config_of({bank("Kick", U'a'), bank("Snare", U's'), bank("Clap", U'a')}, hints),
               [&](WindowId window) {
                 server_->move_pointer(window, 10, kWindowHeight - 10);
                 const auto image = capture_until(*server_, window, [](const Image& shot) {
                   return buttons_in_view(shot) == 3;
                 });
                 kick = hint_left_edge(image, 0);
                 snare = hint_left_edge(image, 1);
                 clap = hint_left_edge(image, 2);
               });
    if (!hints) {
      EXPECT_EQ(kick, std::nullopt) << "without hints a button shows its title alone";
      EXPECT_EQ(snare, std::nullopt);
      EXPECT_EQ(clap, std::nullopt);
      continue;
    }
    ASSERT_TRUE(kick && snare && clap) << "a key without its hint";
    EXPECT_LT(*kick, *snare - 60) << "Kick's `a` is not marked as taken";
    EXPECT_NEAR(*clap, *snare, 3) << "Clap, which `a` plays, shows its key as any other";
  }
}

TEST_F(WindowTextTest, ATooltipWrapsToTheWindowsWidth) {
  std::string title = "Applause";
  for (int i = 0; i < 30; ++i) title += " and cheering";
  Box box;
  run_driven(config_of({bank(title)}), [&](WindowId window) {
    server_->move_pointer(window, 10, kWindowHeight - 10);
    capture_until(*server_, window, [](const Image& shot) { return buttons_in_view(shot) == 1; });
    // Rests on the first button, near its bottom edge: a tooltip opens below the pointer.
    server_->move_pointer(window, 300, kFirstButtonTop + kButtonHeight - 4);
    box = tooltip_box(capture_until(*server_, window, [](const Image& shot) {
      const Box seen = tooltip_box(shot);
      return !seen.empty() && seen.bottom - seen.top + 1 >= 3 * kLineHeight;
    }));
  });
  ASSERT_FALSE(box.empty()) << "no tooltip under the pointer";
  // Some 3 300 pixels of text: four lines within the window's 1 024.
  EXPECT_GE(box.bottom - box.top + 1, 3 * kLineHeight) << "the tooltip is one line";
  EXPECT_GT(box.left, 0) << "the tooltip runs past the window's left edge";
  EXPECT_LT(box.right, kWindowWidth - 1) << "the tooltip runs past the window's right edge";
}

// DejaVu Sans has neither kana nor kanji: they come from another installed font
// (fonts-wqy-microhei on a test machine), and the window's font gets them when a reload brings
// them, not only at start.
TEST_F(WindowTextTest, AJapaneseTitleThatAReloadBringsDrawsItsGlyphs) {
  const std::string japanese = "さくらの音";
  const auto missing = label_shape_at_start(config_of({bank("?????")}));
  const auto at_start = label_shape_at_start(config_of({bank(japanese)}));
  ASSERT_FALSE(missing.empty());
  ASSERT_NE(at_start, missing) << "the title does not draw even at start";

  auto [reloads_out, reloads] = make_channel<Config>();
  auto [reports, reports_in] = make_sound_reports();
  std::vector<int> reloaded;
  run_driven(
      config_of({bank("Kick")}),
      [&](WindowId window) {
        server_->move_pointer(window, 10, kWindowHeight - 10);
        capture_until(*server_, window,
                      [](const Image& shot) { return buttons_in_view(shot) == 1; });
        ASSERT_TRUE(reloads_out.send(config_of({bank(japanese), bank("Snare")})));
        reports.bell.ring();
        // Two buttons: the reload has come; then the label as drawn.
        reloaded = label_shape(capture_until(*server_, window, [&](const Image& shot) {
          return buttons_in_view(shot) == 2 && label_shape(shot) == at_start;
        }));
      },
      &reloads, std::move(reports_in));
  EXPECT_NE(reloaded, missing) << "the reloaded title draws as missing glyphs";
  EXPECT_EQ(reloaded, at_start) << "the reloaded title draws unlike the same title at start";
}

}  // namespace
}  // namespace tolva
