// The configuration read again while the sampler runs: the real executable under a private X
// server and sound server, its file saved in the ways editors and users save it (written in
// place, renamed over, a symbolic link swapped, deleted and written anew), and
// `tolva-sampler-ctl reload`. The status line's numbers show which samples were decoded anew.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config_text.hpp"
#include "sample_files.hpp"
#include "sampler_session.hpp"
#include "tone_listener.hpp"
#include "x_server.hpp"

namespace tolva::testing {
namespace {

using namespace std::chrono_literals;

std::string one_bank() {
  return config_text({{.title = "Long", .key = "a", .files = {"long.flac"}}});
}

std::string two_banks() {
  return config_text({{.title = "Long", .key = "a", .files = {"long.flac"}},
                      {.title = "Short", .key = "b", .files = {"short.wav"}}});
}

class Reload : public ::testing::Test, protected SamplerSession {
 protected:
  void SetUp() override {
    auto started = start_server();
    ASSERT_TRUE(started) << started.error();
    const auto tones = write_long_and_short_tones();
    ASSERT_TRUE(tones) << tones.error();
    write_config(one_bank());
  }

  std::string played(const char* bank, const char* file) const {
    return std::string("Playing from bank ") + bank + ", the sample " + sample(file) + "\n";
  }

  std::string reloaded(int banks, int loaded, int reused) const {
    return "Reloaded " + config.string() + ": " + std::to_string(banks) + " banks, " +
           std::to_string(loaded) + " samples loaded, " + std::to_string(reused) +
           " reused, 0 failed\n";
  }

  // Writes the file in place: truncated, written, closed.
  void write_in_place(const std::filesystem::path& path, const std::string& text) const {
    std::ofstream(path, std::ios::trunc) << text;
  }

  // Writes a new file beside it and renames it over, as most editors save.
  void write_and_rename(const std::filesystem::path& path, const std::string& text) const {
    const auto temporary = path.parent_path() / ".config.yaml.new";
    std::ofstream(temporary) << text;
    std::filesystem::rename(temporary, path);
  }

  // The new bank's key plays it: the window's key map is the new one.
  void expect_b_plays(Process& sampler) {
    x.type(*window, "b");
    EXPECT_TRUE(sampler.wait_for_out("Keyboard: b\n" + played("Short", "short.wav")))
        << sampler.out() << sampler.err();
  }

  Finished ctl(std::vector<std::string> args) const {
    args.insert(args.begin(), TOLVA_CTL);
    return run_to_end(std::move(args), options(), 20s);
  }
};

TEST_F(Reload, AFileWrittenInPlaceIsReadAgainAndItsNewBankPlays) {
  auto sampler = start(options());
  ASSERT_TRUE(window);
  write_in_place(config, two_banks());
  ASSERT_TRUE(sampler->wait_for_out(reloaded(2, 1, 1))) << sampler->out() << sampler->err();
  expect_b_plays(*sampler);
  EXPECT_EQ(close(*sampler), 0);
  EXPECT_EQ(sampler->err(), "");
}

TEST_F(Reload, AFileRenamedOverTheOldOneIsReadAgainOnce) {
  auto sampler = start(options());
  ASSERT_TRUE(window);
  write_and_rename(config, two_banks());
  ASSERT_TRUE(sampler->wait_for_out(reloaded(2, 1, 1))) << sampler->out() << sampler->err();
  expect_b_plays(*sampler);
  // One save, one reload.
  const std::string out = sampler->out();
  EXPECT_EQ(out.find("Reloaded "), out.rfind("Reloaded ")) << out;
  EXPECT_EQ(close(*sampler), 0);
}

TEST_F(Reload, ASwappedSymbolicLinkIsReadAgain) {
  const auto first = dir.path() / "first.yaml";
  const auto second = dir.path() / "second.yaml";
  write_in_place(first, one_bank());
  write_in_place(second, two_banks());
  const auto link = dir.path() / "live.yaml";
  std::filesystem::create_symlink("first.yaml", link);
  config = link;
  auto sampler = start(options());
  ASSERT_TRUE(window);
  const auto swapping = dir.path() / "live.yaml.new";
  std::filesystem::create_symlink("second.yaml", swapping);
  std::filesystem::rename(swapping, link);
  ASSERT_TRUE(sampler->wait_for_out(reloaded(2, 1, 1))) << sampler->out() << sampler->err();
  expect_b_plays(*sampler);
  // A save of the file the link leads to is a save too.
  write_in_place(second, one_bank());
  EXPECT_TRUE(sampler->wait_for_out(played("Short", "short.wav") + reloaded(1, 0, 1)))
      << sampler->out() << sampler->err();
  EXPECT_EQ(close(*sampler), 0);
}

TEST_F(Reload, AnErrorIsSaidAsAtStartAndTheSetThatPlaysStaysUntilTheFix) {
  auto sampler = start(options());
  ASSERT_TRUE(window);
  write_in_place(config, "banks:\n  - title: [\n");
  ASSERT_TRUE(sampler->wait_for_err("Reload: Unexpected error: ")) << sampler->err();
  ASSERT_TRUE(sampler->wait_for_err("Reload: Error: ")) << sampler->err();
  x.type(*window, "a");
  ASSERT_TRUE(sampler->wait_for_out("Keyboard: a\n" + played("Long", "long.flac")))
      << sampler->out();
  write_in_place(config, two_banks());
  ASSERT_TRUE(sampler->wait_for_out(reloaded(2, 1, 1))) << sampler->out() << sampler->err();
  expect_b_plays(*sampler);
  EXPECT_EQ(close(*sampler), 0);
}

TEST_F(Reload, ASetWithASampleThatFailsIsRefusedAsAWhole) {
  auto sampler = start(options());
  ASSERT_TRUE(window);
  write_in_place(config, config_text({{.title = "Long", .key = "a", .files = {"long.flac"}},
                                      {.title = "Gone", .key = "b", .files = {"gone.wav"}}}));
  ASSERT_TRUE(sampler->wait_for_err("Reload: SoundThread: Failed to read sample: "))
      << sampler->err();
  ASSERT_TRUE(sampler->wait_for_err("(file: " + sample("gone.wav") + ")\n")) << sampler->err();
  x.type(*window, "b");
  x.type(*window, "a");
  ASSERT_TRUE(sampler->wait_for_out("Keyboard: b\nKeyboard: a\n" + played("Long", "long.flac")))
      << sampler->out();
  EXPECT_EQ(close(*sampler), 0);
}

TEST_F(Reload, ADeletedFileWrittenAnewIsReadAgain) {
  auto sampler = start(options());
  ASSERT_TRUE(window);
  std::filesystem::remove(config);
  write_in_place(config, two_banks());
  ASSERT_TRUE(sampler->wait_for_out(reloaded(2, 1, 1))) << sampler->out() << sampler->err();
  expect_b_plays(*sampler);
  EXPECT_EQ(close(*sampler), 0);
}

TEST_F(Reload, OnlyAChangedSampleIsDecodedAgain) {
  write_config(two_banks());
  auto sampler = start(options());
  ASSERT_TRUE(window);
  ASSERT_TRUE(write_tone(dir.path() / "short.wav", SampleFormat::Wav, 880, 0.5, 48000, 2));
  write_and_rename(config, two_banks());
  ASSERT_TRUE(sampler->wait_for_out(reloaded(2, 1, 1))) << sampler->out() << sampler->err();
  EXPECT_EQ(close(*sampler), 0);
}

TEST_F(Reload, TheCommandReloadsAndEverySampleIsReused) {
  write_config(two_banks());
  auto sampler = start(options());
  ASSERT_TRUE(window);
  ASSERT_TRUE(control_socket_appears()) << sampler->err();
  const auto reload = ctl({"reload"});
  EXPECT_EQ(reload.status, 0) << reload.err;
  EXPECT_EQ(reload.out + reload.err, "");
  EXPECT_TRUE(sampler->wait_for_out("Control: reload\n" + reloaded(2, 0, 2)))
      << sampler->out() << sampler->err();
  EXPECT_EQ(close(*sampler), 0);
}

TEST_F(Reload, TheCommandPlaysTheTitlesOfTheReloadedSet) {
  auto sampler = start(options());
  ASSERT_TRUE(window);
  ASSERT_TRUE(control_socket_appears()) << sampler->err();
  write_and_rename(config, two_banks());
  ASSERT_TRUE(sampler->wait_for_out(reloaded(2, 1, 1))) << sampler->out() << sampler->err();
  const auto play = ctl({"play", "Short"});
  EXPECT_EQ(play.status, 0) << play.err;
  EXPECT_TRUE(sampler->wait_for_out("Control: play Short\n" + played("Short", "short.wav")))
      << sampler->out();
  const auto list = ctl({"list"});
  EXPECT_EQ(list.out, "Long\ta\t\nShort\tb\t\n");
  EXPECT_EQ(close(*sampler), 0);
}

TEST_F(Reload, TheSoundThatPlaysGoesOnThroughAReload) {
  auto capture = server->capture(kCaptureRate, kCaptureChannels);
  auto sampler = start(options());
  ASSERT_TRUE(window);
  x.type(*window, "a");
  ASSERT_TRUE(sampler->wait_for_out(played("Long", "long.flac"))) << sampler->out();
  const std::size_t start = capture->frames();
  write_and_rename(config, two_banks());
  ASSERT_TRUE(sampler->wait_for_out(reloaded(2, 1, 1))) << sampler->out() << sampler->err();
  ASSERT_TRUE(capture->wait_for_frames(start + 5 * kCaptureRate));
  const auto heard = listen(capture->finish());
  // Four seconds of the tone are 200 windows of 20 ms; a cut at the reload would end it within
  // the first second, a restart would add the windows played before it. The windows that sound
  // are counted, not the span from the first to the last: a loaded machine may insert silence
  // into the recording, which lengthens the span but adds no window of the tone.
  const auto sounding =
      std::count_if(heard.begin(), heard.end(), [](Heard h) { return h != Heard::Silence; });
  ASSERT_GT(sounding, 0) << "nothing was heard";
  EXPECT_GT(sounding, 180) << describe(heard);
  EXPECT_LT(sounding, 260) << describe(heard);
  EXPECT_EQ(close(*sampler), 0);
}

// The warning colour of the window's notice, the line above the buttons.
int notice_pixels(const Image& image) {
  int found = 0;
  for (int y = 0; y < std::min(image.height, 60); ++y) {
    for (int x = 0; x < image.width; ++x) found += image.at(x, y) == Rgb{179, 13, 13} ? 1 : 0;
  }
  return found;
}

TEST_F(Reload, ARefusedSaveShowsItsFirstLineInTheWindow) {
  auto sampler = start(options());
  ASSERT_TRUE(window);
  x.move_pointer(*window, 10, 700);
  EXPECT_EQ(notice_pixels(x.capture(*window)), 0);
  write_in_place(config, "banks:\n  - title: [\n");
  ASSERT_TRUE(sampler->wait_for_err("Reload: Error: ")) << sampler->err();
  EXPECT_TRUE(poll_until([&] { return notice_pixels(x.capture(*window)) > 50; }))
      << "the window does not show the refusal";
  EXPECT_EQ(close(*sampler), 0);
}

// The first line of standard error that starts with `start`, with its line end.
std::string line_starting_with(const std::string& text, const std::string& start) {
  const auto at = text.find(start);
  if (at == std::string::npos) return {};
  return text.substr(at, text.find('\n', at) + 1 - at);
}

TEST_F(Reload, TheCommandSaysWhyNothingWasReloadedAndFails) {
  auto sampler = start(options());
  ASSERT_TRUE(window);
  ASSERT_TRUE(control_socket_appears()) << sampler->err();
  write_in_place(config, "banks:\n  - title: [\n");
  ASSERT_TRUE(sampler->wait_for_err("Reload: Error: ")) << sampler->err();
  const std::string refusal = line_starting_with(sampler->err(), "Reload: Unexpected error: ");
  ASSERT_FALSE(refusal.empty()) << sampler->err();
  const auto reload = ctl({"reload"});
  EXPECT_EQ(reload.status, 1);
  EXPECT_EQ(reload.out, "");
  EXPECT_EQ(reload.err,
            "tolva-sampler-ctl: the sampler refused the request: nothing was reloaded: " + refusal);
  EXPECT_EQ(close(*sampler), 0);
}

TEST_F(Reload, AToggledBankStaysToggledAcrossAnUnrelatedSave) {
  const auto rain_and = [](std::vector<BankText> more) {
    more.insert(more.begin(), {.title = "Rain",
                               .key = "r",
                               .files = {"short.wav"},
                               .more = {"loop: true", "toggle: true"}});
    return config_text(more);
  };
  write_config(rain_and({}));
  auto sampler = start(options());
  ASSERT_TRUE(window);
  const std::string rain = "Keyboard: r\n" + played("Rain", "short.wav");
  x.type(*window, "r");
  ASSERT_TRUE(sampler->wait_for_out(rain)) << sampler->err();
  write_and_rename(config, rain_and({{.title = "Long", .key = "a", .files = {"long.flac"}}}));
  ASSERT_TRUE(sampler->wait_for_out(reloaded(2, 1, 1))) << sampler->out() << sampler->err();
  // The second press stops the music; the third starts it again.
  x.type(*window, "r");
  x.type(*window, "r");
  EXPECT_TRUE(sampler->wait_for_out(rain + reloaded(2, 1, 1) + "Keyboard: r\n" + rain))
      << sampler->out();
  EXPECT_EQ(close(*sampler), 0);
  EXPECT_EQ(sampler->err(), "");
}

// A sample that fails at start ends the sound worker; the file saved with the sample mended
// brings the sound back, and the program then ends as after any normal close.
struct BadSample {
  const char* name;
  const char* file;
  std::string (*make)(const std::filesystem::path& dir);  // writes it (or not); its error
};

void PrintTo(const BadSample& bad, std::ostream* out) {
  *out << bad.name;
}

class ReloadAfterABadSample : public Reload, public ::testing::WithParamInterface<BadSample> {};

TEST_P(ReloadAfterABadSample, TheMendedFileSavedBringsTheSoundBack) {
  const std::string error = GetParam().make(dir.path());
  write_config(config_text({{.title = "Long", .key = "a", .files = {GetParam().file}}}));
  auto capture = server->capture(kCaptureRate, kCaptureChannels);
  auto sampler = start(options());
  ASSERT_TRUE(window);
  ASSERT_TRUE(control_socket_appears()) << sampler->err();
  const std::string failure =
      "SoundThread: Failed to read sample: " + error + " (file: " + sample(GetParam().file) + ")\n";
  ASSERT_TRUE(sampler->wait_for_err(failure)) << sampler->err();
  // Nothing to reload from: the command says so and fails.
  const auto reload = ctl({"reload"});
  EXPECT_EQ(reload.status, 1);
  EXPECT_EQ(reload.err,
            "tolva-sampler-ctl: the sampler refused the request: nothing was reloaded: Reload: " +
                failure);
  write_in_place(config, one_bank());
  // A new sound worker loads the set and opens the output, which a loaded machine under a
  // sanitizer may take seconds to do: the bound is generous, the line is what counts.
  ASSERT_TRUE(sampler->wait_for_out("Reloaded " + config.string() +
                                        ": the sound starts again: 1 banks, 1 samples loaded, 0 "
                                        "failed\n",
                                    30s))
      << sampler->out() << sampler->err();
  x.type(*window, "a");
  ASSERT_TRUE(sampler->wait_for_out("Keyboard: a\n" + played("Long", "long.flac"), 30s))
      << sampler->out() << sampler->err();
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + 2 * kCaptureRate));
  EXPECT_EQ(close(*sampler), 0);
  const auto heard = listen(capture->finish());
  EXPECT_GE(std::count(heard.begin(), heard.end(), Heard::Low), 30)
      << "the tone was not heard: " << describe(heard);
  // The start's line, once; the refused reload's, once.
  EXPECT_EQ(sampler->err(), failure + "Reload: " + failure) << sampler->err();
}

INSTANTIATE_TEST_SUITE_P(
    Samples, ReloadAfterABadSample,
    ::testing::Values(
        BadSample{.name = "Missing",
                  .file = "gone.wav",
                  .make = [](const std::filesystem::path&) -> std::string {
                    return "Failed to read sample from file: No such file or directory (os "
                           "error 2)";
                  }},
        BadSample{.name = "TextNamedWav",
                  .file = "notes.wav",
                  .make = [](const std::filesystem::path& dir) -> std::string {
                    std::ofstream(dir / "notes.wav") << "Bring the tambourine.\n";
                    return "Failed to decode sample: Unrecognized format";
                  }}),
    [](const auto& bad) { return std::string(bad.param.name); });

}  // namespace
}  // namespace tolva::testing
