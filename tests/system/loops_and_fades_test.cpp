// Loops, fades and toggles through the whole program: the sampler under a real X server, driven
// by keys typed in its window, its sound recorded at the sound server's null sink. What is heard
// is tested on both servers a desktop runs, PulseAudio and PipeWire.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// A stretch of the same thing heard, as runs of 20 ms windows.
struct HeardRun {
  Heard heard;
  std::size_t windows;
};

// The recording as runs; a window that is neither silence nor the tone (where a sound starts,
// stops or fades) joins the run before it, so that a tone that fades reads as one run.
std::vector<HeardRun> runs_of(const std::vector<Heard>& heard) {
  std::vector<HeardRun> runs;
  for (const Heard h : heard) {
    const Heard as = (h == Heard::Other && !runs.empty()) ? runs.back().heard : h;
    if (runs.empty() || runs.back().heard != as) {
      runs.push_back({as, 1});
    } else {
      ++runs.back().windows;
    }
  }
  return runs;
}

// `heard` with each short silence between sounds (a block a busy machine dropped, at most five
// windows) heard as sound.
std::vector<Heard> without_dropouts(std::vector<Heard> heard) {
  for (std::size_t i = 0; i < heard.size();) {
    std::size_t end = i;
    while (end < heard.size() && heard[end] == Heard::Silence) ++end;
    if (end > i && i > 0 && end < heard.size() && end - i <= 5) {
      std::fill(heard.begin() + static_cast<std::ptrdiff_t>(i),
                heard.begin() + static_cast<std::ptrdiff_t>(end), Heard::Other);
    }
    i = std::max(end, i + 1);
  }
  return heard;
}

// The stretches that sound (the tone or anything else), in windows.
std::vector<std::size_t> sounding_stretches(const std::vector<Heard>& heard) {
  std::vector<std::size_t> stretches;
  bool in_sound = false;
  for (const Heard h : heard) {
    const bool sound = h != Heard::Silence;
    if (sound && !in_sound) stretches.push_back(0);
    if (sound) ++stretches.back();
    in_sound = sound;
  }
  return stretches;
}

class LoopsAndFadesAtServer : public ::testing::TestWithParam<ServerKind>,
                              protected SamplerSession {
 protected:
  void SetUp() override {
    auto started = start_server(GetParam());
    ASSERT_TRUE(started) << started.error();
    const auto tones = write_long_and_short_tones();
    ASSERT_TRUE(tones) << tones.error();
    write_config(config_text(
        {{.title = "Loop", .key = "l", .files = {"short.wav"}, .more = {"loop: true"}},
         {.title = "Pad", .key = "p", .files = {"long.flac"}, .more = {"fade_out: 500"}},
         {.title = "Rain",
          .key = "r",
          .files = {"short.wav"},
          .more = {"loop: true", "toggle: true"}},
         {.title = "Stop", .key = "\x1b"}}));
  }

  std::string played(const char* bank, const char* file) const {
    return std::string("Playing from bank ") + bank + ", the sample " + sample(file) + "\n";
  }
};

INSTANTIATE_TEST_SUITE_P(Servers, LoopsAndFadesAtServer,
                         ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         [](const auto& server) { return server_name(server.param); });

// A sample of 0.3 s with `loop: true` sounds on, without a gap, for the three seconds until the
// next key, which stops it.
TEST_P(LoopsAndFadesAtServer, ALoopingBankSoundsWithoutAGapUntilTheNextKey) {
  auto capture = server->capture(kCaptureRate, kCaptureChannels);
  auto sampler = start(options());
  ASSERT_TRUE(window);
  x.type(*window, "l");
  ASSERT_TRUE(sampler->wait_for_out(played("Loop", "short.wav"))) << sampler->err();
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + 3 * kCaptureRate));
  x.press_keys(*window, {"Escape"});
  ASSERT_TRUE(sampler->wait_for_out("Keyboard: \x1B\n"));
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + kCaptureRate));
  EXPECT_EQ(close(*sampler), 0);

  const auto heard = listen(capture->finish());
  const auto first =
      std::find_if(heard.begin(), heard.end(), [](Heard h) { return h != Heard::Silence; });
  const auto last = std::find_if(heard.rbegin(), heard.rend(), [](Heard h) {
                      return h != Heard::Silence;
                    }).base();
  ASSERT_LT(first, last) << describe(heard);
  const std::vector<Heard> stretch(first, last);
  // A gap at the seam would come back at each of the ten seams; a busy machine may drop a
  // block of the stream now and then (PulseAudio through SDL, whose thread is not a realtime
  // one, up to a tenth of a second), and distort a window or two, which still sound.
  const auto runs = runs_of(stretch);
  const auto gaps = std::count_if(runs.begin(), runs.end(), [](const HeardRun& run) {
    return run.heard == Heard::Silence && run.windows <= 5;
  });
  const auto silences = std::count_if(
      runs.begin(), runs.end(), [](const HeardRun& run) { return run.heard == Heard::Silence; });
  EXPECT_EQ(gaps, silences) << "a silence, not a dropout: " << describe(heard);
  EXPECT_LE(gaps, 2) << "gaps in the loop: " << describe(heard);
  EXPECT_GE(std::count(stretch.begin(), stretch.end(), Heard::High), 50)
      << "the tone was not heard: " << describe(heard);
  // Three seconds are 150 windows; more, from the play to the first capture frame waited for.
  EXPECT_GE(stretch.size(), 145u) << describe(heard);
  EXPECT_LT(stretch.size(), 250u) << "the next key stopped it: " << describe(heard);
  EXPECT_EQ(heard.back(), Heard::Silence);
  EXPECT_EQ(sampler->out(),
            opening_lines() + "Keyboard: l\n" + played("Loop", "short.wav") + "Keyboard: \x1B\n");
  EXPECT_EQ(sampler->err(), "");
}

// The level, in 10 ms windows of the recording's left channel, as RMS.
std::vector<double> levels_of(const std::vector<std::int16_t>& values) {
  constexpr std::size_t kWindow = kCaptureRate / 100;
  std::vector<double> levels;
  const std::size_t frames = values.size() / kCaptureChannels;
  for (std::size_t start = 0; start + kWindow <= frames; start += kWindow) {
    double sum = 0;
    for (std::size_t f = start; f < start + kWindow; ++f) {
      const double v = values[f * kCaptureChannels];
      sum += v * v;
    }
    levels.push_back(std::sqrt(sum / kWindow));
  }
  return levels;
}

// `fade_out: 500` on a bank, cut by a stop: its level falls over about half a second, along the
// raised cosine: from 95 % to 5 % of it in 0.71 of the fade, 356 ms; a cut without a fade-out
// falls within one window.
TEST_P(LoopsAndFadesAtServer, AStopFadesABankOutOverItsFadeOut) {
  auto capture = server->capture(kCaptureRate, kCaptureChannels);
  auto sampler = start(options());
  ASSERT_TRUE(window);
  x.type(*window, "p");
  ASSERT_TRUE(sampler->wait_for_out(played("Pad", "long.flac"))) << sampler->err();
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + kCaptureRate));
  x.press_keys(*window, {"Escape"});
  ASSERT_TRUE(sampler->wait_for_out("Keyboard: \x1B\n"));
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + 2 * kCaptureRate));
  EXPECT_EQ(close(*sampler), 0);

  const auto values = capture->finish();
  const auto levels = levels_of(values);
  const auto loudest = std::max_element(levels.begin(), levels.end());
  ASSERT_NE(loudest, levels.end());
  ASSERT_GT(*loudest, 3000.0) << describe(listen(values));
  const double full = *loudest;
  // From the last window at full level (95 %) to the first under 5 %, and on to silence.
  std::size_t last_full = 0;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (levels[i] >= 0.95 * full) last_full = i;
  }
  std::size_t under_5 = last_full;
  while (under_5 < levels.size() && levels[under_5] >= 0.05 * full) ++under_5;
  std::size_t silent = under_5;
  while (silent < levels.size() && levels[silent] >= 30.0) ++silent;
  const std::size_t falling_ms = (under_5 - last_full) * 10;
  EXPECT_GE(falling_ms, 300u) << "the level fell too fast: " << describe(listen(values));
  EXPECT_LE(falling_ms, 420u) << "the level fell too slowly: " << describe(listen(values));
  EXPECT_LE((silent - last_full) * 10, 560u) << "silent once the fade ends";
  for (std::size_t i = silent; i < levels.size(); ++i) {
    ASSERT_LT(levels[i], 30.0) << "sound after the fade, at " << i * 10 << " ms";
  }
  EXPECT_EQ(sampler->err(), "");
}

// `toggle: true`: the second play of a bank that still sounds silences it and plays nothing; the
// third plays it again.
TEST_P(LoopsAndFadesAtServer, ASecondPlayOfAToggleBankSilencesItAndAThirdPlaysItAgain) {
  auto capture = server->capture(kCaptureRate, kCaptureChannels);
  auto sampler = start(options());
  ASSERT_TRUE(window);
  const std::string first = "Keyboard: r\n" + played("Rain", "short.wav");
  x.type(*window, "r");
  ASSERT_TRUE(sampler->wait_for_out(first)) << sampler->err();
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + kCaptureRate));
  x.type(*window, "r");
  ASSERT_TRUE(sampler->wait_for_out(first + "Keyboard: r\n"));
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + 3 * kCaptureRate / 2));
  x.type(*window, "r");
  ASSERT_TRUE(sampler->wait_for_out(first + "Keyboard: r\n" + first));
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + kCaptureRate));
  EXPECT_EQ(close(*sampler), 0);

  const auto heard = without_dropouts(listen(capture->finish()));
  const auto runs = runs_of(heard);
  ASSERT_EQ(sounding_stretches(heard).size(), 2u) << "on, off, on again: " << describe(heard);
  // The silence between: from the second play to the third, a second and a half at the least.
  std::size_t longest_silence = 0;
  for (std::size_t i = 1; i + 1 < runs.size(); ++i) {
    if (runs[i].heard == Heard::Silence)
      longest_silence = std::max(longest_silence, runs[i].windows);
  }
  EXPECT_GE(longest_silence, 70u) << describe(heard);
  EXPECT_GE(std::count(heard.begin(), heard.end(), Heard::High), 30)
      << "the tone was not heard: " << describe(heard);
  EXPECT_EQ(sampler->out(), opening_lines() + first + "Keyboard: r\n" + first);
  EXPECT_EQ(sampler->err(), "");
}

}  // namespace
}  // namespace tolva::testing
