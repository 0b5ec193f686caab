// The whole program on a display that holds each buffer swap until its next vertical blank, as a
// GPU driver with vsync does: Xvfb with the vsync preload (60 Hz), a private PulseAudio, keys
// and pointer through xdotool. A pointer that never stops keeps the window drawing frame after
// frame; keys typed meanwhile still all reach the sound worker, in order, and the window goes
// on drawing, plays a clicked button and closes cleanly. (How promptly is measured in
// bench/stack_floor_bench.cpp.)

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config_text.hpp"
#include "emulated_vsync.hpp"
#include "sample_files.hpp"
#include "sampler_session.hpp"

namespace tolva::testing {
namespace {

using namespace std::chrono_literals;

const std::string kKeys = "abcdefgh";
constexpr Rgb kButtonFill{222, 222, 222};
// The first row's button, which the moving pointer never crosses.
constexpr int kFirstButtonX = 200;
constexpr int kFirstButtonY = 40;

// One bank per key of kKeys, titled by its key in capitals, each with a short tone.
std::string bank_per_key() {
  std::vector<BankText> banks;
  for (const char key : kKeys) {
    banks.push_back({.title = "Bank " + std::string(1, static_cast<char>(key - 'a' + 'A')),
                     .key = std::string(1, key),
                     .files = {"tone.wav"}});
  }
  return config_text(banks);
}

class WindowVsyncTest : public ::testing::Test, protected SamplerSession {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    // The preload answers dlsym, and AddressSanitizer's runtime finds the functions it wraps
    // with dlsym(RTLD_NEXT, ...), which through the preload would search after the preload
    // instead of after the runtime. The normal build runs these tests.
    GTEST_SKIP() << "the vsync preload cannot stand beside AddressSanitizer's runtime";
#endif
    auto started = start_server();
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(write_tone(dir.path() / "tone.wav", SampleFormat::Wav, 880, 0.05, 48000, 2));
    write_config(bank_per_key());
  }

  // Starts the sampler under the emulated blank and waits for its window.
  std::unique_ptr<Process> start() {
    ProcessOptions options = SamplerSession::options();
    options.set_env.merge(vsync_.env());
    return SamplerSession::start(std::move(options));
  }

  // Moves the pointer back and forth over the window's lower rows, without a pause, until the
  // returned process is killed.
  std::unique_ptr<Process> keep_pointer_moving() const {
    const std::string id = std::to_string(*window);
    const std::string script = "while :; do xdotool mousemove --window " + id +
                               " 600 200 mousemove --window " + id + " 900 700; done";
    ProcessOptions options;
    options.set_env = x.env();
    return std::make_unique<Process>(std::vector<std::string>{"sh", "-c", script}, options);
  }

  // The "Playing from bank" lines the sampler has printed, by bank title.
  static std::vector<std::string> played(const Process& sampler) {
    std::vector<std::string> titles;
    const std::string prefix = "Playing from bank ";
    for (const auto& line : lines_of(sampler.out())) {
      if (line.starts_with(prefix)) {
        titles.push_back(line.substr(prefix.size(), line.find(',') - prefix.size()));
      }
    }
    return titles;
  }

  EmulatedVsync vsync_{dir.path() / "swaps"};
};

TEST_F(WindowVsyncTest, EverySwapWaitsForABlankOfItsOwn) {
  auto sampler = start();
  ASSERT_TRUE(window);
  // Every change of the pointer draws frames.
  for (int step = 0; step < 10; ++step) x.move_pointer(*window, 600 + 20 * step, 300);
  ASSERT_TRUE(poll_until([&] { return vsync_.swaps().size() >= 4; }))
      << "the program's swaps did not go through the emulated display";
  x.close_window(*window);
  EXPECT_EQ(sampler->wait(30s), 0);

  const auto swaps = vsync_.swaps();
  EXPECT_GE(swaps.size(), 4u);
  EXPECT_TRUE(std::adjacent_find(swaps.begin(), swaps.end(), std::greater_equal<>()) == swaps.end())
      << "two swaps returned at the same blank";
}

TEST_F(WindowVsyncTest, KeysTypedAsThePointerMovesPlayInOrderAndTheWindowDrawsAndTakesClicks) {
  auto sampler = start();
  ASSERT_TRUE(window);
  const auto buttons_shown = [&] {
    return x.capture(*window).at(kFirstButtonX, kFirstButtonY) == kButtonFill;
  };
  ASSERT_TRUE(poll_until(buttons_shown)) << "the buttons were not drawn";

  auto mover = keep_pointer_moving();
  const auto swaps_before = vsync_.swaps().size();
  ASSERT_TRUE(poll_until([&] { return vsync_.swaps().size() >= swaps_before + 10; }))
      << "the moving pointer did not keep the window drawing";

  const std::string roll = kKeys + kKeys + kKeys;
  x.type(*window, roll);
  std::vector<std::string> expected;
  for (const char key : roll) {
    expected.push_back(std::string("Bank ") + static_cast<char>(key - 'a' + 'A'));
  }
  EXPECT_TRUE(poll_until([&] { return played(*sampler).size() >= expected.size(); }))
      << sampler->out() << sampler->err();
  EXPECT_EQ(played(*sampler), expected);

  // Still drawing, and what it draws is whole.
  const auto swaps_after_roll = vsync_.swaps().size();
  EXPECT_TRUE(poll_until([&] { return vsync_.swaps().size() >= swaps_after_roll + 10; }))
      << "the window stopped drawing";
  EXPECT_TRUE(buttons_shown());
  mover.reset();

  // A click plays in the frame that sees its release, which does not wait for the last swap.
  x.click(*window, kFirstButtonX, kFirstButtonY);
  expected.push_back("Bank A");
  EXPECT_TRUE(poll_until([&] { return played(*sampler).size() >= expected.size(); }))
      << sampler->out() << sampler->err();
  EXPECT_EQ(played(*sampler), expected);

  x.close_window(*window);
  EXPECT_EQ(sampler->wait(30s), 0) << "the program did not end after its window was closed";
  EXPECT_EQ(sampler->err(), "");
}

}  // namespace
}  // namespace tolva::testing
