// The whole program against a real X server and a real sound server: the executable is started
// with a generated configuration, driven with xdotool like a user would, its sound recorded at
// the sound server's null sink, and its window closed with WM_DELETE_WINDOW. What is heard is
// tested on both servers a desktop runs, PulseAudio and PipeWire.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config_text.hpp"
#include "pipewire_server.hpp"
#include "sample_files.hpp"
#include "sampler_session.hpp"
#include "tone_listener.hpp"

namespace tolva::testing {
namespace {

using namespace std::chrono_literals;

// Row i of the window's button column has its centre at y = 40 + 40 * i.
constexpr int kButtonX = 200;
int button_y(int row) {
  return 40 + 40 * row;
}

// Long and Short on the keys a and b, and Stop (no samples) on Escape.
std::string three_banks() {
  return config_text({{.title = "Long", .key = "a", .files = {"long.flac"}},
                      {.title = "Short", .key = "b", .files = {"short.wav"}},
                      {.title = "Stop", .key = "\x1b"}});
}

// Pixels in the colour of the window's notice line (red 0.70, 0.05, 0.05) in its top rows.
int notice_pixels(const Image& image) {
  int found = 0;
  for (int y = 0; y < std::min(image.height, 60); ++y) {
    for (int x = 0; x < image.width; ++x) found += image.at(x, y) == Rgb{179, 13, 13} ? 1 : 0;
  }
  return found;
}

std::size_t count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

class EndToEnd : public ::testing::Test, protected SamplerSession {
 protected:
  // The sound server these tests run against.
  [[nodiscard]] virtual ServerKind server_kind() const { return ServerKind::PulseAudio; }

  void SetUp() override {
    auto started = start_server(server_kind());
    ASSERT_TRUE(started) << started.error();
    const auto tones = write_long_and_short_tones();
    ASSERT_TRUE(tones) << tones.error();
    write_config(three_banks());
  }
};

class EndToEndAtServer : public EndToEnd, public ::testing::WithParamInterface<ServerKind> {
 protected:
  [[nodiscard]] ServerKind server_kind() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Servers, EndToEndAtServer,
                         ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         [](const auto& server) { return server_name(server.param); });

TEST_P(EndToEndAtServer, TypedKeyPlaysItsBankAndTheToneReachesTheSoundServer) {
  auto capture = server->capture(kCaptureRate, kCaptureChannels);
  auto sampler = start(options());
  ASSERT_TRUE(window);
  x.type(*window, "x");
  ASSERT_TRUE(sampler->wait_for_out("Keyboard: x\n"));
  x.type(*window, "b");
  const std::string played = "Playing from bank Short, the sample " + sample("short.wav") + "\n";
  ASSERT_TRUE(sampler->wait_for_out(played)) << sampler->out() << sampler->err();
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + kCaptureRate));
  EXPECT_EQ(close(*sampler), 0);

  const auto heard = listen(capture->finish());
  // 0.3 s of tone: 15 windows of 20 ms, of which the edges may be cut by the recording.
  EXPECT_GE(std::count(heard.begin(), heard.end(), Heard::High), 8)
      << "the tone was not heard: " << describe(heard);
  EXPECT_EQ(sampler->out(), opening_lines() + "Keyboard: x\nKeyboard: b\n" + played);
  EXPECT_EQ(sampler->err(), "");
}

// A few seconds after the last sound has ended the sampler's output goes quiet, but a stream of
// it keeps running, so that the server does not suspend the sink and the next key waits for no
// resume; the next key is heard.
TEST_P(EndToEndAtServer, AQuietSamplerKeepsAStreamRunningAndTheNextKeyIsHeard) {
  auto sampler = start(options());
  ASSERT_TRUE(window);
  // The stream opens once the window shows its buttons.
  EXPECT_TRUE(poll_until([&] { return server->streams() == 1; })) << "no stream was opened";
  x.type(*window, "b");
  const std::string played = "Playing from bank Short, the sample " + sample("short.wav") + "\n";
  ASSERT_TRUE(sampler->wait_for_out(played)) << sampler->out() << sampler->err();
  std::this_thread::sleep_for(7s);  // past the 5 s after the last sound in which it carries sound
  EXPECT_EQ(server->streams(), 1u) << "no stream runs while quiet";

  auto capture = server->capture(kCaptureRate, kCaptureChannels);
  x.type(*window, "b");
  const std::string twice = "Keyboard: b\n" + played + "Keyboard: b\n" + played;
  ASSERT_TRUE(sampler->wait_for_out(twice)) << sampler->out() << sampler->err();
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + kCaptureRate));
  EXPECT_EQ(close(*sampler), 0);
  const auto heard = listen(capture->finish());
  EXPECT_GE(std::count(heard.begin(), heard.end(), Heard::High), 8)
      << "the tone was not heard: " << describe(heard);
  EXPECT_EQ(sampler->out(), opening_lines() + twice);
  EXPECT_EQ(sampler->err(), "");
}

TEST_P(EndToEndAtServer, ControlKeysPrintTheirCharactersAndAnEmptyBankOnEscapeStopsTheSound) {
  auto capture = server->capture(kCaptureRate, kCaptureChannels);
  auto sampler = start(options());
  ASSERT_TRUE(window);
  x.type(*window, "a");
  ASSERT_TRUE(sampler->wait_for_out("Playing from bank Long"));
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + kCaptureRate / 2));
  x.press_keys(*window, {"Return", "Tab", "BackSpace", "Escape", "Delete", "ctrl+a"});
  ASSERT_TRUE(sampler->wait_for_out("Keyboard: \x01\n")) << sampler->out();
  // Long enough for the rest of the four-second tone, had it not been cut off.
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + 4 * kCaptureRate));
  EXPECT_EQ(close(*sampler), 0);

  const auto heard = listen(capture->finish());
  // The tone fills 200 windows of 20 ms when it plays to its end; cut off by Escape, it sounds
  // for about a second. Sound that a busy machine distorts still counts as sound.
  const auto sounding =
      std::count_if(heard.begin(), heard.end(), [](Heard h) { return h != Heard::Silence; });
  EXPECT_NE(std::find(heard.begin(), heard.end(), Heard::Low), heard.end())
      << "the tone was not heard: " << describe(heard);
  EXPECT_LT(sounding, 100) << "Escape did not stop the tone: " << describe(heard);
  EXPECT_EQ(heard.back(), Heard::Silence);
  // The empty bank plays nothing and so prints nothing.
  EXPECT_EQ(sampler->out(), opening_lines() + "Keyboard: a\nPlaying from bank Long, the sample " +
                                sample("long.flac") +
                                "\nKeyboard: \r\nKeyboard: \t\nKeyboard: \b\nKeyboard: \x1B\n"
                                "Keyboard: \x7F\nKeyboard: \x01\n");
  EXPECT_EQ(sampler->err(), "");
}

TEST_P(EndToEndAtServer, ClickPlaysTheBankAndTheNextRequestCutsItOff) {
  auto capture = server->capture(kCaptureRate, kCaptureChannels);
  auto sampler = start(options());
  ASSERT_TRUE(window);
  x.click(*window, kButtonX, button_y(0));
  ASSERT_TRUE(sampler->wait_for_out("Playing from bank Long"));
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + kCaptureRate / 2));
  x.click(*window, kButtonX, button_y(1));
  ASSERT_TRUE(sampler->wait_for_out("Playing from bank Short"));
  // Long enough for the rest of the four-second tone, had it not been cut off.
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + 4 * kCaptureRate));
  EXPECT_EQ(close(*sampler), 0);

  const auto heard = listen(capture->finish());
  const auto first_high = std::find(heard.begin(), heard.end(), Heard::High);
  ASSERT_NE(first_high, heard.end()) << "the second sound was not heard";
  EXPECT_NE(std::find(heard.begin(), first_high, Heard::Low), first_high)
      << "the first sound was not heard";
  EXPECT_EQ(std::find(first_high, heard.end(), Heard::Low), heard.end())
      << "the first sound went on after the second request: " << describe(heard);
  EXPECT_EQ(heard.back(), Heard::Silence);
  EXPECT_EQ(sampler->err(), "");
}

TEST_F(EndToEnd, ClosingTheWindowEndsWithStatusZeroAndNothingMore) {
  auto sampler = start(options());
  ASSERT_TRUE(window);
  EXPECT_EQ(close(*sampler), 0);
  EXPECT_EQ(lines_of(sampler->out()).size(), 2u) << sampler->out();
  EXPECT_EQ(sampler->err(), "");
}

TEST_F(EndToEnd, InterruptSignalShutsDownNormally) {
  auto sampler = start(options());
  ASSERT_TRUE(window);
  x.type(*window, "a");
  ASSERT_TRUE(sampler->wait_for_out("Playing from bank Long"));
  sampler->signal(SIGINT);
  EXPECT_EQ(sampler->wait(30s), 0);
  EXPECT_EQ(sampler->err(), "");
}

// Types `key` until the send error shows that the sound worker has ended, then checks that
// every further attempt reports the error again.
void expect_every_play_fails(const XServer& x, WindowId window, const Process& sampler) {
  const std::string error = "Error sending play_bank to sound thread sending on a closed channel";
  bool ended = false;
  for (int attempt = 0; attempt < 20 && !ended; ++attempt) {
    x.type(window, "a");
    ended = sampler.wait_for_err(error, 1s);
  }
  ASSERT_TRUE(ended) << sampler.err();
  const auto before = count(lines_of(sampler.err()), error);
  x.type(window, "ab");
  x.click(window, kButtonX, button_y(1));
  const auto expected = before + 3;
  poll_until([&] { return count(lines_of(sampler.err()), error) >= expected; }, 5s);
  EXPECT_EQ(count(lines_of(sampler.err()), error), expected) << sampler.err();
  EXPECT_EQ(sampler.out().find("Playing from bank"), std::string::npos);
}

// The last two lines: the sound worker's stop request could not be delivered.
void expect_reported_send(const Process& sampler) {
  const auto err = lines_of(sampler.err());
  ASSERT_GE(err.size(), 2u);
  EXPECT_EQ(err[err.size() - 2], "Unexpected error: SoundThread: Failed to send message to thread");
  EXPECT_EQ(err.back(), "Error: Send");
}

// How many lines of standard error start with `start`.
std::size_t lines_starting_with(const Process& sampler, std::string_view start) {
  const auto lines = lines_of(sampler.err());
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(),
                    [&](const std::string& line) { return line.starts_with(start); }));
}

TEST_F(EndToEnd, UnreadableSampleKeepsTheWindowAndReportsSendAtClose) {
  std::filesystem::remove(dir.path() / "short.wav");
  auto sampler = start(options());
  ASSERT_TRUE(window);
  // The worker names its failure while the window is open, once.
  const std::string failure =
      "SoundThread: Failed to read sample: Failed to read sample from file: No such file or "
      "directory (os error 2) (file: " +
      sample("short.wav") + ")";
  EXPECT_TRUE(sampler->wait_for_err(failure + "\n")) << sampler->err();
  // The window says so too, in a line above the buttons.
  EXPECT_TRUE(poll_until([&] { return notice_pixels(x.capture(*window)) > 50; }))
      << "the window does not show the line";
  expect_every_play_fails(x, *window, *sampler);
  EXPECT_EQ(close(*sampler), 1);
  expect_reported_send(*sampler);
  EXPECT_EQ(count(lines_of(sampler->err()), failure), 1) << sampler->err();
}

// With `hints: true` the button of the bank that sounds is lit while it sounds, and only then.
TEST_F(EndToEnd, WithHintsTheButtonOfTheBankThatSoundsIsLitUntilItsSoundEnds) {
  write_config("hints: true\n" + three_banks());
  auto sampler = start(options());
  ASSERT_TRUE(window);
  constexpr Rgb kLit{184, 214, 250};
  const auto long_is_lit = [&] { return x.capture(*window).at(500, button_y(0)) == kLit; };
  x.move_pointer(*window, 10, 700);
  EXPECT_FALSE(long_is_lit());
  x.type(*window, "a");
  EXPECT_TRUE(poll_until(long_is_lit)) << "the button of what sounds is not lit";
  // The sample lasts 4 s.
  EXPECT_TRUE(poll_until([&] { return !long_is_lit(); })) << "still lit after the sound";
  EXPECT_TRUE(sampler->wait_for_out("Playing from bank Long"));
  EXPECT_EQ(close(*sampler), 0);
  EXPECT_EQ(sampler->err(), "");
}

// Forty banks are more than the window shows: the wheel scrolls to the last one, which a click
// plays.
TEST_F(EndToEnd, TheLastOfFortyBanksPlaysOnAClickAfterAScroll) {
  std::vector<BankText> banks;
  for (int i = 0; i < 40; ++i) {
    banks.push_back({.title = "Bank " + std::to_string(i), .files = {"short.wav"}});
  }
  write_config(config_text(banks));
  auto sampler = start(options());
  ASSERT_TRUE(window);
  x.scroll(*window, 10, 384, 40);
  // Scrolled to its end, the last button's middle lies 20 + 5 + 15 above the bottom edge.
  const std::string played = "Playing from bank Bank 39, the sample " + sample("short.wav") + "\n";
  // (Its bottom edge is then 20 + 5 above the window's.)
  EXPECT_TRUE(poll_until([&] {
    const auto shot = x.capture(*window);
    return shot.at(kButtonX, 768 - 26) != Rgb{255, 255, 255} &&
           shot.at(kButtonX, 768 - 25) == Rgb{255, 255, 255};
  })) << "the column did not scroll to its end";
  x.click(*window, kButtonX, 768 - 40);
  EXPECT_TRUE(sampler->wait_for_out(played)) << sampler->out();
  EXPECT_EQ(close(*sampler), 0);
  EXPECT_EQ(sampler->err(), "");
}

// A FIFO listed as a sample would hold the sound worker in `open` for good, and the process alive
// after its window closed, were it opened for reading: it is refused at once, named, and the
// program ends.
TEST_F(EndToEnd, AFifoAsASampleIsRefusedAndTheProgramStillEnds) {
  std::filesystem::remove(dir.path() / "short.wav");
  ASSERT_EQ(mkfifo((dir.path() / "short.wav").c_str(), 0600), 0);
  auto sampler = start(options());
  ASSERT_TRUE(window);
  const std::string failure =
      "SoundThread: Failed to read sample: Failed to read sample from file: not a regular file "
      "(a FIFO) (file: " +
      sample("short.wav") + ")";
  EXPECT_TRUE(sampler->wait_for_err(failure + "\n")) << sampler->err();
  EXPECT_EQ(close(*sampler), 1);
  expect_reported_send(*sampler);
}

// Closing the window while the samples still load ends the program well under a second later,
// however much is left: the bank names thousands of files (hard links to one short Ogg Vorbis
// file, each loaded on its own), which take seconds to load.
TEST_F(EndToEnd, ClosingTheWindowWhileSamplesLoadEndsTheProgramPromptly) {
  const auto first = dir.path() / "0.ogg";
  ASSERT_TRUE(write_tone(first, SampleFormat::OggVorbis, 440, 0.1, 8000, 1));
  std::string text = "banks:\n  - title: Many\n    samples:\n";
  for (int i = 0; i < 20000; ++i) {
    const std::string name = std::to_string(i) + ".ogg";
    if (i > 0) std::filesystem::create_hard_link(first, dir.path() / name);
    text += "      - file: " + name + "\n";
  }
  config = dir.write("config.yaml", text);
  auto sampler = start(options());
  ASSERT_TRUE(window);
  const auto closed = std::chrono::steady_clock::now();
  EXPECT_EQ(close(*sampler), 0) << sampler->err();
  EXPECT_LT(std::chrono::steady_clock::now() - closed, 1s);
  EXPECT_EQ(sampler->out(), opening_lines());
  EXPECT_EQ(sampler->err(), "");
}

// Standard output is a pipe that nobody reads while hundreds of keys are typed, far more lines
// than the pipe holds: the window keeps taking keys and the last one is heard. Once the pipe is
// read, every line comes, and the program ends normally.
TEST_F(EndToEnd, AConsoleThatStopsReadingHoldsUpNeitherKeysNorSounds) {
  // A long file name makes long lines, so that a few hundred plays fill the pipe many times.
  const std::string long_name = std::string(200, 's') + ".wav";
  std::filesystem::rename(dir.path() / "short.wav", dir.path() / long_name);
  config = dir.write("config.yaml",
                     "banks:\n  - {title: Long, key: a, samples: [{file: long.flac}]}\n"
                     "  - {title: Short, key: b, samples: [{file: " +
                         long_name + "}]}\n");
  const auto gate = dir.path() / "gate";
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  auto capture = server->capture(kCaptureRate, kCaptureChannels);
  // The sampler's standard output goes into a pipe whose reader waits at the gate.
  auto sampler = std::make_unique<Process>(
      std::vector<std::string>{"bash", "-c",
                               "set -o pipefail; \"$0\" \"$1\" | { read -r go < \"$2\"; cat; }",
                               TOLVA_EXECUTABLE, config.string(), gate.string()},
      options());
  window = x.find_window("Tolva Sampler");
  ASSERT_TRUE(window) << sampler->err();
  constexpr int kPresses = 300;  // some 80 KiB of lines, more than a pipe holds
  x.type(*window, std::string(kPresses, 'b'));
  const auto before_last = capture->frames();
  x.type(*window, "a");
  ASSERT_TRUE(capture->wait_for_frames(before_last + 2 * kCaptureRate));
  const auto heard = listen(capture->finish());
  const auto last_part =
      std::vector<Heard>(heard.end() - std::min<std::size_t>(heard.size(), 80), heard.end());
  EXPECT_NE(std::find(last_part.begin(), last_part.end(), Heard::Low), last_part.end())
      << "the key typed while the console was not reading was not heard: " << describe(last_part);

  std::ofstream(gate) << "go\n";  // the console reads again
  const std::string last = "Playing from bank Long, the sample " + sample("long.flac") + "\n";
  EXPECT_TRUE(sampler->wait_for_out(last, 30s));
  EXPECT_EQ(close(*sampler), 0);
  const auto lines = lines_of(sampler->out());
  EXPECT_EQ(count(lines, "Keyboard: b"), static_cast<std::size_t>(kPresses));
  EXPECT_EQ(count(lines, "Playing from bank Short, the sample " + sample(long_name.c_str())),
            static_cast<std::size_t>(kPresses));
  EXPECT_EQ(count(lines, "Keyboard: a"), 1u);
  EXPECT_EQ(lines.size(), 2u + 2u * kPresses + 2u);
  EXPECT_TRUE(sampler->out().starts_with(opening_lines()));
  EXPECT_EQ(sampler->err(), "");
}

TEST_F(EndToEnd, NoAudioServerKeepsTheWindowAndReportsSendAtClose) {
  ProcessOptions no_server = options();
  no_server.set_env["PULSE_SERVER"] = "unix:" + (dir.path() / "no-such-socket").string();
  auto sampler = start(no_server);
  ASSERT_TRUE(window);
  x.type(*window, "x");
  ASSERT_TRUE(sampler->wait_for_out("Keyboard: x\n"));
  expect_every_play_fails(x, *window, *sampler);
  EXPECT_EQ(close(*sampler), 1);
  expect_reported_send(*sampler);
  EXPECT_EQ(lines_starting_with(*sampler, "SoundThread: Failed to open sound stream: "), 1u)
      << sampler->err();
}

TEST_P(EndToEndAtServer, SampleFileDeletedAfterStartStillPlays) {
  auto capture = server->capture(kCaptureRate, kCaptureChannels);
  auto sampler = start(options());
  ASSERT_TRUE(window);
  x.type(*window, "b");
  const std::string played = "Playing from bank Short, the sample " + sample("short.wav") + "\n";
  ASSERT_TRUE(sampler->wait_for_out(played));
  std::filesystem::remove(dir.path() / "short.wav");
  std::filesystem::remove(dir.path() / "long.flac");
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + kCaptureRate / 2));
  x.type(*window, "b");
  ASSERT_TRUE(sampler->wait_for_out("Keyboard: b\n" + played + "Keyboard: b\n" + played));
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + kCaptureRate / 2));
  EXPECT_EQ(close(*sampler), 0);
  const auto heard = listen(capture->finish());
  // Two plays of 0.3 s each: about 30 windows of 20 ms in all.
  EXPECT_GE(std::count(heard.begin(), heard.end(), Heard::High), 20) << describe(heard);
  EXPECT_EQ(sampler->err(), "");
}

TEST_P(EndToEndAtServer, SoundServerStoppedWhileRunningKeepsTheWindowWorking) {
  auto sampler = start(options());
  ASSERT_TRUE(window);
  x.type(*window, "b");
  ASSERT_TRUE(sampler->wait_for_out("Playing from bank Short"));
  // The server's directory holds the sampler's XDG_RUNTIME_DIR: the listener opens its socket
  // there before it goes, so that standard error carries only the sound worker's lines.
  ASSERT_TRUE(control_socket_appears()) << sampler->err();
  server.reset();  // the server ends
  const std::string failed = "Failed to create sink: ";
  bool reported = false;
  for (int attempt = 0; attempt < 20 && !reported; ++attempt) {
    x.type(*window, "b");
    reported = sampler->wait_for_err(failed, 1s);
  }
  EXPECT_TRUE(reported) << sampler->err();
  // The window still takes characters.
  x.type(*window, "x");
  EXPECT_TRUE(sampler->wait_for_out("Keyboard: x\n"));
  EXPECT_EQ(close(*sampler), 0) << sampler->err();
  for (const auto& line : lines_of(sampler->err())) EXPECT_EQ(line, failed + "NoDevice");
}

TEST_P(EndToEndAtServer, SoundComesBackWhenTheSoundServerStartsAgain) {
  auto sampler = start(options());
  ASSERT_TRUE(window);
  const std::string played = "Playing from bank Short, the sample " + sample("short.wav");
  const std::string failed = "Failed to create sink: NoDevice";
  x.type(*window, "b");
  ASSERT_TRUE(sampler->wait_for_out(played));
  server->stop();
  bool reported = false;
  for (int attempt = 0; attempt < 20 && !reported; ++attempt) {
    x.type(*window, "b");
    reported = sampler->wait_for_err(failed + "\n", 1s);
  }
  ASSERT_TRUE(reported) << sampler->err();

  // The same socket, a new server: the sampler has to connect afresh.
  const auto restarted = server->restart();
  ASSERT_TRUE(restarted) << restarted.error();
  auto capture = server->capture(kCaptureRate, kCaptureChannels);
  // A failed attempt to reopen the output is not repeated for half a second.
  std::this_thread::sleep_for(600ms);
  // A press just after the server ended may still have reached the old output.
  const auto plays = [&] { return count(lines_of(sampler->out()), played); };
  const auto plays_before = plays();
  x.type(*window, "b");
  ASSERT_TRUE(poll_until([&] { return plays() == plays_before + 1; }, 10s))
      << sampler->out() << sampler->err();
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + kCaptureRate));
  EXPECT_EQ(close(*sampler), 0) << sampler->err();

  const auto heard = listen(capture->finish());
  EXPECT_GE(std::count(heard.begin(), heard.end(), Heard::High), 8)
      << "the tone was not heard: " << describe(heard);
  for (const auto& line : lines_of(sampler->err())) EXPECT_EQ(line, failed);
}

TEST_F(EndToEnd, NoDisplayReportsTheLaunchErrorWithoutWaitingForTheWorkers) {
  // Forty thousand samples (hard links to one short Ogg Vorbis file, each loaded on its own)
  // keep the sound worker loading for far longer than the bound below, so the program can only
  // end within it if it does not wait for the worker. (A FIFO served for this before it was
  // refused at once.)
  const auto first = dir.path() / "0.ogg";
  ASSERT_TRUE(write_tone(first, SampleFormat::OggVorbis, 440, 0.1, 8000, 1));
  std::string text = "banks:\n  - title: Many\n    samples:\n";
  for (int i = 0; i < 40000; ++i) {
    const std::string name = std::to_string(i) + ".ogg";
    if (i > 0) std::filesystem::create_hard_link(first, dir.path() / name);
    text += "      - file: " + name + "\n";
  }
  config = dir.write("config.yaml", text);
  ProcessOptions no_display = options();
  no_display.set_env.erase("DISPLAY");
  no_display.unset_env.push_back("DISPLAY");
  no_display.unset_env.push_back("WAYLAND_DISPLAY");
  const auto started = std::chrono::steady_clock::now();
  const auto finished = run_to_end({TOLVA_EXECUTABLE, config.string()}, no_display, 20s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(finished.status, 1);
  const auto err = lines_of(finished.err);
  ASSERT_EQ(err.size(), 2u) << finished.err;
  EXPECT_EQ(err[0], "Unexpected error: the application window could not be created");
  EXPECT_TRUE(err[1].starts_with("Error: WindowFailed(")) << err[1];
  EXPECT_EQ(lines_of(finished.out).size(), 2u);
}

}  // namespace
}  // namespace tolva::testing
