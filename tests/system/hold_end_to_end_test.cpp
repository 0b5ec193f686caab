// Banks with `hold` in the whole program, against a real X server and a real sound server: a long
// tone sounds while its key is down (xdotool keydown), through the key's repeats, and stops once
// the key comes up; `tolva-sampler-ctl play` and `release` do the same from outside. What is heard
// is recorded at the sound server's null sink, on both servers a desktop runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config_text.hpp"
#include "sample_files.hpp"
#include "sampler_session.hpp"
#include "tone_listener.hpp"

namespace tolva::testing {
namespace {

using namespace std::chrono_literals;

// Drone holds a four-second tone on the key a; Short plays on b as every bank always has.
std::string a_bank_that_holds() {
  return config_text(
      {{.title = "Drone", .key = "a", .files = {"long.flac"}, .more = {"hold: true"}},
       {.title = "Short", .key = "b", .files = {"short.wav"}}});
}

class HoldEndToEnd : public ::testing::TestWithParam<ServerKind>, protected SamplerSession {
 protected:
  void SetUp() override {
    auto started = start_server(GetParam());
    ASSERT_TRUE(started) << started.error();
    const auto tones = write_long_and_short_tones();
    ASSERT_TRUE(tones) << tones.error();
    write_config(a_bank_that_holds());
  }

  std::string played(const char* bank, const char* file) const {
    return std::string("Playing from bank ") + bank + ", the sample " + sample(file) + "\n";
  }

  Finished ctl(std::vector<std::string> args) const {
    args.insert(args.begin(), TOLVA_CTL);
    return run_to_end(std::move(args), options(), 20s);
  }

  // The tone was heard, and ended well before its four seconds were over.
  static void expect_heard_and_cut_short(const std::vector<Heard>& heard) {
    const auto sounding =
        std::count_if(heard.begin(), heard.end(), [](Heard h) { return h != Heard::Silence; });
    EXPECT_NE(std::find(heard.begin(), heard.end(), Heard::Low), heard.end()) << describe(heard);
    // Four seconds of tone are 200 windows of 20 ms; it was held for about one.
    EXPECT_LT(sounding, 150) << "the tone went on after its release: " << describe(heard);
    EXPECT_EQ(heard.back(), Heard::Silence) << describe(heard);
  }
};

INSTANTIATE_TEST_SUITE_P(Servers, HoldEndToEnd,
                         ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         [](const auto& server) { return server_name(server.param); });

TEST_P(HoldEndToEnd, AHoldBankSoundsWhileItsKeyIsDownAndStopsWhenItComesUp) {
  auto capture = server->capture(kCaptureRate, kCaptureChannels);
  auto sampler = start(options());
  ASSERT_TRUE(window);
  x.key_down(*window, "a");
  const std::string first = "Keyboard: a\n" + played("Drone", "long.flac");
  ASSERT_TRUE(sampler->wait_for_out(first)) << sampler->out() << sampler->err();
  // Held past the server's key repeat (after 660 ms), which must not start it again.
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + kCaptureRate));
  x.key_up("a");
  // Long enough for the rest of the four-second tone, had the release not ended it.
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + 4 * kCaptureRate));
  EXPECT_EQ(close(*sampler), 0);

  expect_heard_and_cut_short(listen(capture->finish()));
  EXPECT_EQ(sampler->out(), opening_lines() + first);
  EXPECT_EQ(sampler->err(), "");
}

TEST_P(HoldEndToEnd, PlayAndReleaseFromOutsideHoldTheBankBetweenThem) {
  auto capture = server->capture(kCaptureRate, kCaptureChannels);
  auto sampler = start(options());
  ASSERT_TRUE(window);
  ASSERT_TRUE(control_socket_appears()) << sampler->err();
  const auto play = ctl({"play", "Drone"});
  EXPECT_EQ(play.status, 0) << play.err;
  const std::string first = "Control: play Drone\n" + played("Drone", "long.flac");
  ASSERT_TRUE(sampler->wait_for_out(first)) << sampler->out() << sampler->err();
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + kCaptureRate));
  const auto release = ctl({"release", "Drone"});
  EXPECT_EQ(release.status, 0) << release.err;
  EXPECT_EQ(release.out + release.err, "");
  ASSERT_TRUE(sampler->wait_for_out(first + "Control: release Drone\n")) << sampler->out();
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + 4 * kCaptureRate));
  EXPECT_EQ(close(*sampler), 0);

  expect_heard_and_cut_short(listen(capture->finish()));
  EXPECT_EQ(sampler->out(), opening_lines() + first + "Control: release Drone\n");
  EXPECT_EQ(sampler->err(), "");
}

}  // namespace
}  // namespace tolva::testing
