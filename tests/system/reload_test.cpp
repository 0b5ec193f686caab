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

}  // namespace
}  // namespace tolva::testing
