// The whole program played with a gamepad: the executable runs against a real X server and a real
// sound server, and the gamepad preload puts one of SDL's virtual controllers into it, whose
// buttons the test presses and releases like a player would. What the program prints and what
// reaches the sound server's null sink are checked.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "config_text.hpp"
#include "preloaded_gamepad.hpp"
#include "sample_files.hpp"
#include "sampler_session.hpp"
#include "tone_listener.hpp"

namespace tolva::testing {
namespace {

using namespace std::chrono_literals;

// One bank for South on every gamepad, one for East on the test's gamepad only.
std::string two_pad_banks(std::size_t gamepad_number) {
  return config_text(
      {{.title = "Every pad", .files = {"low.wav"}, .more = {"gamepad: {button: South}"}},
       {.title = "This pad",
        .files = {"high.wav"},
        .more = {"gamepad: {button: East, device: " + std::to_string(gamepad_number) + "}"}}});
}

struct Release {
  const char* name;        // of the case, in the test's name
  const char* sdl_button;  // the controller button, by SDL's name
  const char* button;      // the same button, as the program names it
  const char* bank;        // the bank that plays; nullptr for none
  const char* sample;      // its only sample
  Heard tone;              // the sample's tone
};

const Release kReleases[] = {
    {"SouthPlaysTheBankBoundOnEveryGamepad", "a", "South", "Every pad", "low.wav", Heard::Low},
    {"EastPlaysTheBankBoundOnThisGamepadsNumber", "b", "East", "This pad", "high.wav", Heard::High},
    {"AnUnboundButtonPlaysNothing", "y", "North", nullptr, nullptr, Heard::Silence},
};

// The case's name in failure messages.
void PrintTo(const Release& release, std::ostream* out) {
  *out << release.name;
}

class GamepadEndToEnd : public ::testing::TestWithParam<Release>, protected SamplerSession {
 protected:
  void SetUp() override {
    auto started = start_server();
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(write_tone(dir.path() / "low.wav", SampleFormat::Wav, 440, 1.0, 48000, 2));
    ASSERT_TRUE(write_tone(dir.path() / "high.wav", SampleFormat::Wav, 880, 1.0, 48000, 2));
  }

  // Starts the sampler with a gamepad and waits for its window and for the gamepad. The
  // configuration names the gamepad's number, which SDL hands out only in the running program:
  // a fresh process numbers its first joystick 0, unless the machine's own gamepads come first.
  // Then the program starts again with the number the gamepad got, which the same machine gives
  // it again.
  void start() {
    std::size_t number = 0;
    for (int run = 0; run < 2; ++run) {
      write_config(two_pad_banks(number));
      gamepad_ = std::make_unique<PreloadedGamepad>(dir.path());
      sampler_ = std::make_unique<Process>(
          std::vector<std::string>{TOLVA_EXECUTABLE, config.string()}, options());
      window = x.find_window("Tolva Sampler");
      ASSERT_TRUE(window) << "no window; stderr: " << sampler_->err();
      const auto attached = gamepad_->wait_until_attached();
      ASSERT_TRUE(attached) << attached.error() << "; stderr: " << sampler_->err();
      if (*attached == number) {
        number_ = number;
        return;
      }
      number = *attached;
      ASSERT_EQ(close(), 0);
      sampler_.reset();
      gamepad_.reset();
    }
    FAIL() << "the gamepad's number changed from one run to the next";
  }

  ProcessOptions options() const {
    ProcessOptions options = SamplerSession::options();
    // The preload comes before the sanitizer's runtime, which it would otherwise refuse.
    options.set_env["ASAN_OPTIONS"] += ":verify_asan_link_order=0";
    for (const auto& [name, value] : gamepad_->env()) options.set_env[name] = value;
    return options;
  }

  // Closes the window and returns the exit status.
  int close() { return SamplerSession::close(*sampler_); }

  std::unique_ptr<PreloadedGamepad> gamepad_;
  std::unique_ptr<Process> sampler_;  // goes before the gamepad's pipes
  std::size_t number_ = 0;            // the gamepad's, in the program
};

TEST_P(GamepadEndToEnd, AReleasePrintsItsLineAndPlaysItsBankAtTheSoundServer) {
  const Release& release = GetParam();
  auto capture = server->capture(kCaptureRate, kCaptureChannels);
  ASSERT_NO_FATAL_FAILURE(start());

  const auto clicked = gamepad_->click(release.sdl_button);
  ASSERT_TRUE(clicked) << clicked.error();
  std::string printed = "Gamepad " + std::to_string(number_) + " button: " + release.button + "\n";
  ASSERT_TRUE(sampler_->wait_for_out(printed)) << sampler_->out() << sampler_->err();
  if (release.bank) {
    printed += "Playing from bank " + std::string(release.bank) + ", the sample " +
               (dir.path() / release.sample).string() + "\n";
    ASSERT_TRUE(sampler_->wait_for_out(printed)) << sampler_->out() << sampler_->err();
  }
  // The whole second of tone even when it stutters, or time enough for a sound that should not
  // be there.
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + 2 * kCaptureRate));
  EXPECT_EQ(close(), 0);

  EXPECT_EQ(sampler_->out(), "Using config file: " + config.string() + "\n" +
                                 "Relative path for sample files is " + dir.path().string() + "\n" +
                                 printed);
  EXPECT_EQ(sampler_->err(), "");
  const auto heard = listen(capture->finish());
  const auto windows = [&](Heard kind) {
    return static_cast<std::size_t>(std::count(heard.begin(), heard.end(), kind));
  };
  if (release.bank) {
    // A second of tone: 50 windows of 20 ms. On a busy machine the sound server's stream
    // stutters; the tone then lasts longer, and a window with a gap is neither tone, or the
    // wrong one. So: sound for about the tone's length, and of the windows that are one tone or
    // the other, a clear majority the bank's.
    const Heard other = release.tone == Heard::Low ? Heard::High : Heard::Low;
    EXPECT_GE(heard.size() - windows(Heard::Silence), 45u)
        << "the tone was not heard: " << describe(heard);
    EXPECT_GE(windows(release.tone), 5u) << "the tone was not heard: " << describe(heard);
    EXPECT_GT(windows(release.tone), 4 * windows(other))
        << "the other bank was heard: " << describe(heard);
  } else {
    EXPECT_EQ(windows(Heard::Silence), heard.size()) << "a sound was heard: " << describe(heard);
  }
}

INSTANTIATE_TEST_SUITE_P(Releases, GamepadEndToEnd, ::testing::ValuesIn(kReleases),
                         [](const auto& release) { return std::string(release.param.name); });

}  // namespace
}  // namespace tolva::testing
