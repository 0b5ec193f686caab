// The sound worker: its error texts, what it plays (through SDL's disk driver, whose file holds
// exactly what the mixer produced), the order of requests, and how stop reports its ending.

#include "sound_thread/sound_thread.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>

#include "bounded_wait.hpp"
#include "console_capture.hpp"
#include "disk_audio.hpp"
#include "heap.hpp"
#include "mix/mixer.hpp"
#include "process.hpp"
#include "sample_files.hpp"
#include "sound_thread/live_output.hpp"
#include "sound_thread/sound_worker.hpp"
#include "temp_dir.hpp"
#include "worker/start_gate.hpp"

namespace tolva {
namespace {

using testing::poll_until;
using testing::SampleFormat;
using testing::TempDir;

TEST(SoundThreadError, TextsAndDebugForms) {
  auto boom = [] {
    try {
      panic("boom \"x\"");
    } catch (...) {
      return FailurePayload{std::current_exception()};
    }
  }();
  const struct {
    SoundThreadError error;
    std::size_t place;  // in the variant
    const char* display;
    const char* debug;
    bool has_source;
  } cases[] = {
      {SoundThreadError(
           SoundThreadError::SampleLoad{SampleLoadError(SampleLoadError::Decode{DecoderError{}})}),
       0, "SoundThread: Failed to read sample: Failed to decode sample: Unrecognized format",
       "SampleLoad { source: Decode { source: UnrecognizedFormat } }", true},
      {SoundThreadError(SoundThreadError::SampleLoad{
           SampleLoadError(SampleLoadError::IO{IoError::from_errno(2)})}),
       0,
       "SoundThread: Failed to read sample: Failed to read sample from file: No such file or "
       "directory (os error 2)",
       R"(SampleLoad { source: IO { source: Os { code: 2, kind: NotFound, message: "No such file or directory" } } })",
       true},
      {SoundThreadError(
           SoundThreadError::OpenSoundStream{AudioOutputError(AudioOutputError::NoDevice{})}),
       1, "SoundThread: Failed to open sound stream: NoDevice",
       "OpenSoundStream { source: NoDevice }", true},
      {SoundThreadError(SoundThreadError::OpenSoundStream{
           AudioOutputError(AudioOutputError::BackendSpecific{"gone"})}),
       1, "SoundThread: Failed to open sound stream: A backend-specific error has occurred: gone",
       R"(OpenSoundStream { source: BackendSpecific { description: "gone" } })", true},
      {SoundThreadError(SoundThreadError::Recv{RecvError{}}), 2,
       "SoundThread: Failed to recv() (sender went away?): receiving on a closed channel",
       "Recv { source: RecvError }", true},
      {SoundThreadError(SoundThreadError::Send{}), 3,
       "SoundThread: Failed to send message to thread", "Send", false},
      {SoundThreadError(SoundThreadError::JoinPanic{panic_text(boom), boom}), 4,
       "SoundThread: The thread panicked: panic from thread: [exception]: [boom \"x\"]",
       R"(JoinPanic { join_error_str: "panic from thread: [exception]: [boom \"x\"]", join_error: Any })",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.variant().index(), c.place);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(c.error.source() != nullptr, c.has_source) << c.debug;
  }
}

// A configuration in a temporary directory; sample files are synthesised on demand.
class SoundWorkerTest : public ::testing::Test {
 protected:
  std::filesystem::path tone(const char* name, double frequency, double seconds, int rate = 48000,
                             int channels = 1) {
    const auto path = dir_.path() / name;
    EXPECT_TRUE(
        testing::write_tone(path, SampleFormat::Wav, frequency, seconds, rate, channels, 0.4));
    return path;
  }

  void add_bank(std::string title, const std::vector<std::filesystem::path>& files) {
    BankConfig bank;
    bank.title = std::move(title);
    for (const auto& file : files) bank.samples.push_back({file.filename(), file});
    config_.banks.push_back(std::move(bank));
  }

  static std::vector<float> as_floats(const std::filesystem::path& wav) {
    auto sample = load_sample(wav);
    EXPECT_TRUE(sample);
    std::vector<float> values;
    for (auto value : sample->audio->values) values.push_back(value / 32768.0f);
    return values;
  }

  // Waits until the output has sounded.
  static void wait_for_sound(const testing::DiskAudio& disk) {
    ASSERT_TRUE(poll_until([&] { return disk.frames_from_first_sound() > 0; }));
  }

  // Plays a long tone, cuts it and checks what the output wrote (defined below).
  void expect_cut_silences(const std::function<void(SoundThread&, std::size_t)>& cut);
  // Layers three tones, cuts them and checks that all went silent (defined below).
  void expect_layers_cut(const std::function<void(SoundThread&, std::size_t)>& cut);

  TempDir dir_;
  Config config_;
};

// How long `written` matches `expected` from `at` on.
std::size_t matching(const std::vector<float>& written, std::size_t at,
                     const std::vector<float>& expected) {
  std::size_t n = 0;
  while (at + n < written.size() && n < expected.size() && written[at + n] == expected[n]) ++n;
  return n;
}

// Whether everything written from the first sound on is `expected` from its beginning.
bool follows(const std::vector<float>& written, const std::vector<float>& expected) {
  const std::size_t start = testing::first_sound(written);
  return matching(written, start, expected) == std::min(written.size() - start, expected.size());
}

TEST_F(SoundWorkerTest, EachRequestCutsTheSoundBeforeAndPlaysFromTheBeginning) {
  testing::DiskAudio disk(48000, 1);
  const auto long_tone = tone("long.wav", 300.0, 3.0);
  const auto short_tone = tone("short.wav", 700.0, 0.3);
  add_bank("Long", {long_tone});
  add_bank("Short", {short_tone});
  config_.sample_dir = dir_.path();
  const auto first = as_floats(long_tone);
  const auto second = as_floats(short_tone);

  const testing::ConsoleCapture capture;
  auto thread = SoundThread::start(config_);
  send_play_bank(thread.sender(), 0);
  wait_for_sound(disk);
  ASSERT_TRUE(poll_until([&] { return disk.frames() > 48000 / 4; }));
  send_play_bank(thread.sender(), 1);
  // Served once the output no longer follows the first sample, three seconds long.
  ASSERT_TRUE(poll_until([&] { return !follows(disk.values(), first); }));
  const auto cut_at = disk.frames();
  ASSERT_TRUE(poll_until([&] { return disk.frames() > cut_at + 48000 / 2; }));
  ASSERT_TRUE(std::move(thread).stop());
  EXPECT_EQ(capture.out(), (std::vector<std::string>{
                               "Playing from bank Long, the sample " + long_tone.string(),
                               "Playing from bank Short, the sample " + short_tone.string()}));

  const auto written = disk.values();
  const std::size_t start = testing::first_sound(written);
  const std::size_t played = matching(written, start, first);
  ASSERT_GE(played, 48000u / 8) << "the first sample from its beginning";
  ASSERT_LT(played, first.size()) << "the first sample was cut";
  // The second starts at most a few values before the first stops matching (where their values
  // happen to agree); for a few audio blocks both may sound together, then the first fades out
  // under its own level on top of the second, which goes on alone, exactly.
  auto second_from = [&](std::size_t at) {
    std::size_t k = 0;
    while (k < second.size() && k < 4096 && at + k < written.size() &&
           written[at + k] == first[at - start + k] + second[k]) {
      ++k;  // both together
    }
    const std::size_t fade_end = k + audio::release_fade_frames(48000);
    while (k < second.size() && k < fade_end && at + k < written.size() &&
           std::fabs(written[at + k] - second[k]) <= std::fabs(first[at - start + k]) + 1e-6f) {
      ++k;  // the first fading
    }
    while (k < second.size() && at + k < written.size() && written[at + k] == second[k]) ++k;
    return k == second.size();
  };
  std::size_t second_start = start + played;
  for (std::size_t back = 0; back < 16 && back < played; ++back) {
    if (second_from(start + played - back)) {
      second_start = start + played - back;
      break;
    }
  }
  ASSERT_TRUE(second_from(second_start)) << "the second sample whole, near " << second_start;
  for (std::size_t i = second_start + second.size(); i < written.size(); ++i) {
    ASSERT_EQ(written[i], 0.0f) << "nothing after the second sample, at " << i;
  }
}

// Plays the long tone, cuts it with `cut` (given the thread and the index of an empty bank) and
// checks that it fades out at once and silence follows.
void SoundWorkerTest::expect_cut_silences(
    const std::function<void(SoundThread&, std::size_t)>& cut) {
  testing::DiskAudio disk(48000, 1);
  const auto long_tone = tone("long.wav", 300.0, 3.0);
  add_bank("Long", {long_tone});
  add_bank("Nothing", {});

  const testing::ConsoleCapture capture;
  auto thread = SoundThread::start(config_);
  send_play_bank(thread.sender(), 0);
  wait_for_sound(disk);
  ASSERT_TRUE(poll_until([&] { return disk.frames() > 48000 / 4; }));
  cut(thread, 1);
  // Served once the output has gone silent: the long tone alone would sound for three seconds.
  ASSERT_TRUE(poll_until([&] {
    const auto values = disk.values();
    constexpr std::size_t kTenth = 48000 / 10;
    return values.size() > kTenth &&
           std::all_of(values.end() - kTenth, values.end(), [](float v) { return v == 0.0f; });
  }));
  const auto cut_at = disk.frames();
  ASSERT_TRUE(poll_until([&] { return disk.frames() > cut_at + 48000 / 4; }));
  ASSERT_TRUE(std::move(thread).stop());
  EXPECT_EQ(capture.out(),
            std::vector<std::string>{"Playing from bank Long, the sample " + long_tone.string()});

  const auto written = disk.values();
  const auto first = as_floats(long_tone);
  const std::size_t start = testing::first_sound(written);
  const std::size_t played = matching(written, start, first);
  ASSERT_GE(played, 48000u / 8);
  ASSERT_LT(played, first.size());
  // The empty bank sounds nothing: the long tone fades out under its own level, then silence
  // to the end.
  const std::size_t fade = audio::release_fade_frames(48000);
  for (std::size_t i = 0; i < fade && start + played + i < written.size(); ++i) {
    ASSERT_LE(std::fabs(written[start + played + i]), std::fabs(first[played + i]))
        << "louder than the tone in its fade, at " << start + played + i;
  }
  for (std::size_t i = start + played + fade; i < written.size(); ++i) {
    ASSERT_EQ(written[i], 0.0f) << "sound after the cut, at " << i;
  }
}

TEST_F(SoundWorkerTest, AnEmptyBankCutsTheSoundAndPlaysNothing) {
  expect_cut_silences([](SoundThread& thread, std::size_t empty_bank) {
    send_play_bank(thread.sender(), empty_bank);
  });
}

TEST_F(SoundWorkerTest, ACutRequestSilencesTheSoundAsAnEmptyBankDoes) {
  expect_cut_silences([](SoundThread& thread, std::size_t) {
    ASSERT_TRUE(thread.sender().send(SoundRequest::cut()));
  });
}

// The level of `frequency` in `values` (mono, 48 kHz): the amplitude of that sine component.
double level_at(const std::vector<float>& values, double frequency) {
  double re = 0, im = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double phase = 2.0 * 3.14159265358979 * frequency * static_cast<double>(i) / 48000.0;
    re += values[i] * std::cos(phase);
    im += values[i] * std::sin(phase);
  }
  return 2.0 * std::hypot(re, im) / static_cast<double>(values.size());
}

// Plays three banks, the last two layered, then cuts them all with `cut` (given the thread and
// the index of an empty bank) and checks that everything goes silent long before the tones end.
void SoundWorkerTest::expect_layers_cut(const std::function<void(SoundThread&, std::size_t)>& cut) {
  testing::DiskAudio disk(48000, 1);
  add_bank("Low", {tone("low.wav", 300.0, 3.0)});
  add_bank("High", {tone("high.wav", 700.0, 3.0)});
  config_.banks.back().overlap = true;
  add_bank("Higher", {tone("higher.wav", 1100.0, 3.0)});
  config_.banks.back().overlap = true;
  add_bank("Stop", {});
  constexpr std::size_t kTenth = 48000 / 10;
  auto last_tenth = [&] {
    const auto values = disk.values();
    return std::vector<float>(values.end() - static_cast<std::ptrdiff_t>(kTenth), values.end());
  };

  const testing::ConsoleCapture capture;
  auto thread = SoundThread::start(config_);
  send_play_bank(thread.sender(), 0);
  wait_for_sound(disk);
  ASSERT_TRUE(poll_until([&] { return disk.frames() > 48000 / 4; }));
  send_play_bank(thread.sender(), 1);
  send_play_bank(thread.sender(), 2);
  // All three together, each at its own level (0.4): nothing was cut.
  ASSERT_TRUE(poll_until([&] {
    const auto tenth = last_tenth();
    return level_at(tenth, 300.0) > 0.3 && level_at(tenth, 700.0) > 0.3 &&
           level_at(tenth, 1100.0) > 0.3;
  }));
  cut(thread, 3);
  std::size_t silent_at = 0;
  ASSERT_TRUE(poll_until([&] {
    silent_at = disk.frames();
    const auto tenth = last_tenth();
    return std::all_of(tenth.begin(), tenth.end(), [](float v) { return v == 0.0f; });
  }));
  // Silent long before the first tone, three seconds long, would have ended by itself.
  EXPECT_LT(silent_at, 48000u * 2);
  ASSERT_TRUE(std::move(thread).stop());
  EXPECT_EQ(capture.out().size(), 3u);
}

TEST_F(SoundWorkerTest, ALayeredBankSoundsOverWhatPlaysAndAnyOtherPlayCutsThemAll) {
  expect_layers_cut([](SoundThread& thread, std::size_t empty_bank) {
    send_play_bank(thread.sender(), empty_bank);
  });
}

TEST_F(SoundWorkerTest, ACutRequestSilencesLayeredBanksAsAnEmptyBankDoes) {
  expect_layers_cut([](SoundThread& thread, std::size_t) {
    ASSERT_TRUE(thread.sender().send(SoundRequest::cut()));
  });
}

TEST_F(SoundWorkerTest, RequestsSentWhileLoadingAreServedInOrder) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "tone" + std::to_string(i) + ".wav";
    files.push_back(tone(name.c_str(), 200.0 + 100 * i, 2.0, 44100, 2));
    add_bank("Bank " + std::to_string(i), {files.back()});
  }
  const std::size_t order[] = {2, 0, 1, 1, 0, 2, 2};
  std::vector<std::string> expected;
  for (auto index : order) {
    expected.push_back("Playing from bank Bank " + std::to_string(index) + ", the sample " +
                       files[index].string());
  }
  const testing::ConsoleCapture capture;
  auto thread = SoundThread::start(config_);
  for (auto index : order) send_play_bank(thread.sender(), index);
  // A quit sent while loading would end it there (see QuitWhileLoading...): wait for the plays.
  EXPECT_TRUE(poll_until([&] { return capture.out().size() == expected.size(); }));
  const auto stopped = std::move(thread).stop();
  EXPECT_EQ(capture.out(), expected);
  EXPECT_TRUE(stopped) << stopped.error().display();
}

// The voices are seen in the heap: each one resamples (44.1 kHz onto 48 kHz) and so holds a
// converter's state, far larger than anything else a play leaves behind.
// The samples are prepared for the output once; a play then takes a voice from the output's
// pool and queues a prepared sound, so five hundred of them leave nothing behind on the heap,
// and the voices of the released ones come back to the pool for the next.
TEST_F(SoundWorkerTest, ABurstOfPlaysLeavesNothingBehindOnTheHeap) {
  testing::DiskAudio disk(48000, 2);
  add_bank("Burst", {tone("burst.wav", 300.0, 1.0, 44100, 2)});
  // 500 lines the test does not read; kept, they would be counted as heap.
  struct Discard final : console::Sink {
    Discard() : previous(console::replace_sink(this)) {}
    ~Discard() { console::replace_sink(previous); }
    void line(console::Stream, std::string_view) override {}
    console::Sink* previous;
  } discard;
  auto thread = SoundThread::start(config_);
  const auto sender = thread.sender();
  ASSERT_TRUE(poll_until([&] { return disk.frames() > 0; }));  // the output runs, voiceless
  send_play_bank(sender, 0);
  wait_for_sound(disk);
  const std::size_t one_play = testing::heap_in_use();
  for (int i = 1; i < 500; ++i) send_play_bank(sender, 0);
  ASSERT_TRUE(poll_until([&] { return sender.queued() == 0; }));
  constexpr std::size_t kSlack = 16 * 1024;  // the channel's and the console's own pieces
  EXPECT_TRUE(poll_until([&] { return testing::heap_in_use() < one_play + kSlack; }))
      << testing::heap_in_use() - one_play << " bytes more than after one play";
  EXPECT_TRUE(std::move(thread).stop());
}

TEST_F(SoundWorkerTest, AnIndexOutsideTheBanksIsReportedAndIgnored) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const auto file = tone("a.wav", 440.0, 0.1);
  add_bank("A", {file});
  add_bank("B", {});
  const testing::ConsoleCapture capture;
  auto thread = SoundThread::start(config_);
  send_play_bank(thread.sender(), 2);
  send_play_bank(thread.sender(), 0);
  EXPECT_TRUE(poll_until([&] { return !capture.out().empty(); }));  // loaded and served
  const auto stopped = std::move(thread).stop();
  EXPECT_EQ(capture.err(),
            std::vector<std::string>{
                "SoundThread: Ignoring play_bank 2: there is no bank with that index"});
  EXPECT_EQ(capture.out(),
            std::vector<std::string>{"Playing from bank A, the sample " + file.string()});
  EXPECT_TRUE(stopped);
}

// Closing the window while the samples load sends quit: loading ends at the next file, and the
// worker at once, with success. The bank names thousands of hard links to one short Ogg Vorbis
// file (a decoder that takes a while to set up): each is a file of its own, so loading them all
// takes seconds.
TEST_F(SoundWorkerTest, QuitWhileLoadingEndsTheWorkerAtTheNextFile) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const auto first = dir_.path() / "0.ogg";
  ASSERT_TRUE(testing::write_tone(first, SampleFormat::OggVorbis, 440.0, 0.1, 8000, 1));
  BankConfig bank;
  bank.title = "Many";
  for (int i = 0; i < 5000; ++i) {
    const auto link = dir_.path() / (std::to_string(i) + ".ogg");
    if (i > 0) std::filesystem::create_hard_link(first, link);
    bank.samples.push_back({link.filename(), link});
  }
  config_.banks.push_back(std::move(bank));

  const testing::ConsoleCapture capture;
  auto thread = SoundThread::start(config_);
  send_play_bank(thread.sender(), 0);  // waits behind the loading, and is dropped with it
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto asked = std::chrono::steady_clock::now();
  const auto stopped = testing::returns_within("stop", [&] { return std::move(thread).stop(); });
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_TRUE(stopped) << stopped.error().display();
  EXPECT_LT(took, std::chrono::milliseconds(500));
  EXPECT_EQ(capture.out(), std::vector<std::string>{});
  EXPECT_EQ(capture.err(), std::vector<std::string>{});
}

// A FIFO among the samples, which an open for reading would wait on for a writer, is refused at
// once, named in the line the worker writes.
TEST_F(SoundWorkerTest, AFifoAmongTheSamplesIsRefusedWithoutWaitingForAWriter) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const auto fifo = dir_.path() / "slow.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  add_bank("A", {tone("a.wav", 440.0, 0.1), fifo});
  const testing::ConsoleCapture capture;
  auto thread = SoundThread::start(config_);
  ASSERT_TRUE(poll_until([&] { return !capture.err().empty(); }));
  EXPECT_EQ(capture.err(),
            std::vector<std::string>{"SoundThread: Failed to read sample: Failed to read sample "
                                     "from file: not a regular file (a FIFO) (file: " +
                                     fifo.string() + ")"});
  const auto stopped = std::move(thread).stop();
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is<SoundThreadError::Send>());
}

// Nobody asked the worker to stop, so nobody would learn why it ended: it writes the failure
// itself, at once, naming the file; stop later reports only that it could not deliver quit.
TEST_F(SoundWorkerTest, AWorkerThatEndedEarlyWritesItsFailureAndStopsWithSend) {
  add_bank("A", {dir_.path() / "missing.wav"});
  const testing::ConsoleCapture failure;
  auto thread = SoundThread::start(config_);
  const SoundSender probe = thread.sender();
  // Sends succeed until the worker has ended and let go of its receiving end.
  ASSERT_TRUE(poll_until([&] { return !probe.send(SoundRequest::play_bank(0)); }));
  const std::vector<std::string> written{
      "SoundThread: Failed to read sample: Failed to read sample from file: No such file or "
      "directory (os error 2) (file: " +
      (dir_.path() / "missing.wav").string() + ")"};
  EXPECT_TRUE(poll_until([&] { return !failure.err().empty(); }));
  EXPECT_EQ(failure.err(), written);
  const auto stopped = std::move(thread).stop();
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is<SoundThreadError::Send>());
  EXPECT_EQ(stopped.error().display(), "SoundThread: Failed to send message to thread");

  const testing::ConsoleCapture capture;
  send_play_bank(probe, 0);
  send_play_bank(probe, 0);
  const std::string error = "Error sending play_bank to sound thread sending on a closed channel";
  EXPECT_EQ(capture.err(), (std::vector<std::string>{error, error}));
  EXPECT_EQ(failure.err(), written) << "the failure is written once";
}

// Start-up keeps the output shut until the window is on screen; the samples load meanwhile,
// and a request sent before then is played once the output is open.
TEST_F(SoundWorkerTest, TheOutputOpensOnlyOnceItsGateOpensAndEarlierRequestsArePlayedThen) {
  testing::DiskAudio disk(48000, 1);
  const auto beep = tone("beep.wav", 440.0, 0.2);
  add_bank("Beep", {beep});
  GateOpener opener;
  const testing::ConsoleCapture capture;
  auto thread = SoundThread::start(config_, opener.gate());
  send_play_bank(thread.sender(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(std::filesystem::exists(disk.file())) << "the output was opened before its gate";
  EXPECT_EQ(capture.out(), std::vector<std::string>{});

  opener.open();
  wait_for_sound(disk);
  ASSERT_TRUE(std::move(thread).stop());
  EXPECT_EQ(capture.out(),
            std::vector<std::string>{"Playing from bank Beep, the sample " + beep.string()});
  EXPECT_TRUE(follows(disk.values(), as_floats(beep)));
}

// Only the output waits: a sample that cannot be read is reported at start, gate or not.
TEST_F(SoundWorkerTest, ASampleThatCannotBeReadIsWrittenWithoutWaitingForTheGate) {
  add_bank("A", {dir_.path() / "missing.wav"});
  GateOpener opener;
  const testing::ConsoleCapture capture;
  auto thread = SoundThread::start(config_, opener.gate());
  const SoundSender probe = thread.sender();
  ASSERT_TRUE(poll_until([&] { return !probe.send(SoundRequest::play_bank(0)); }))
      << "the worker should end while its gate is closed";
  ASSERT_TRUE(poll_until([&] { return !capture.err().empty(); }));
  EXPECT_TRUE(capture.err()[0].starts_with("SoundThread: Failed to read sample: "))
      << capture.err()[0];
  EXPECT_FALSE(std::move(thread).stop());
}

TEST_F(SoundWorkerTest, AnOutputThatCannotOpenIsWrittenAtOnce) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  add_bank("A", {tone("a.wav", 440.0, 0.1)});
  const testing::ConsoleCapture capture;
  auto thread = SoundThread::start(config_);
  EXPECT_TRUE(poll_until([&] { return !capture.err().empty(); }));
  EXPECT_EQ(capture.err(),
            std::vector<std::string>{"SoundThread: Failed to open sound stream: NoDevice"});
  EXPECT_FALSE(std::move(thread).stop());
}

// A worker whose senders are all gone was let go by start-up, which reports its own error: the
// worker's ending adds nothing.
TEST(SoundThread, AWorkerLetGoWritesNothing) {
  auto [done_sender, done] = make_channel<int>();  // closes when the worker's thread is over
  const testing::ConsoleCapture capture;
  {
    auto thread = SoundThread::start_with([keep = std::move(done_sender)](SoundReceiver& requests)
                                              -> std::expected<void, SoundThreadError> {
      return std::unexpected(SoundThreadError(SoundThreadError::Recv{requests.recv().error()}));
    });
  }
  const auto over = done.recv_timeout(std::chrono::seconds(10));
  ASSERT_FALSE(over);
  ASSERT_TRUE(over.error().is<RecvTimeoutError::Disconnected>()) << "the worker never ended";
  EXPECT_EQ(capture.err(), std::vector<std::string>{});
}

TEST(SoundThread, APanicAfterQuitIsJoinPanicWithItsText) {
  const struct {
    std::function<void()> raise;
    const char* display;
  } cases[] = {
      {[] { panic("boom"); },
       "SoundThread: The thread panicked: panic from thread: [exception]: [boom]"},
      {[] { throw 42; }, "SoundThread: The thread panicked: panic from thread: [exception]: [???]"},
  };
  for (const auto& c : cases) {
    auto thread = SoundThread::start_with(
        [raise = c.raise](SoundReceiver& requests) -> std::expected<void, SoundThreadError> {
          (void)requests.recv();
          raise();
          return {};
        });
    const testing::ConsoleCapture capture;
    const auto stopped = std::move(thread).stop();
    const auto report = capture.err();
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().is<SoundThreadError::JoinPanic>());
    EXPECT_EQ(stopped.error().display(), c.display);
    const auto* panicked = stopped.error().get_if<SoundThreadError::JoinPanic>();
    ASSERT_NE(panicked, nullptr);
    EXPECT_NE(panicked->join_error.exception, nullptr);
    ASSERT_EQ(report.size(), 1u) << ::testing::PrintToString(report);
    EXPECT_TRUE(report[0].starts_with("thread '<unnamed>' panicked at ")) << report[0];
  }
}

TEST_F(SoundWorkerTest, NoOutputDeviceIsOpenSoundStreamAfterLoading) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  add_bank("A", {tone("a.wav", 440.0, 0.1)});
  auto [sender, receiver] = make_channel<SoundRequest>();
  const auto result = run_sound_worker(config_, receiver);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().debug(), "OpenSoundStream { source: NoDevice }");
  EXPECT_EQ(result.error().display(), "SoundThread: Failed to open sound stream: NoDevice");
}

TEST_F(SoundWorkerTest, SampleLoadComesBeforeOpeningTheOutput) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  add_bank("A", {dir_.write("text.wav", "words")});
  auto [sender, receiver] = make_channel<SoundRequest>();
  const auto result = run_sound_worker(config_, receiver);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().debug(), "SampleLoad { source: Decode { source: UnrecognizedFormat } }");
}

TEST_F(SoundWorkerTest, EverySenderGoneIsRecv) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  add_bank("Empty", {});
  auto [sender, receiver] = make_channel<SoundRequest>();
  { auto gone = std::move(sender); }
  const auto result = run_sound_worker(config_, receiver);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().debug(), "Recv { source: RecvError }");
}

// ---- Loops, hold and toggle --------------------------------------------------------------------

// The last tenth of a second the output wrote (mono, 48 kHz).
std::vector<float> last_tenth(const testing::DiskAudio& disk) {
  const auto values = disk.values();
  const std::size_t tenth = std::min<std::size_t>(values.size(), 48000 / 10);
  return std::vector<float>(values.end() - static_cast<std::ptrdiff_t>(tenth), values.end());
}

bool silent(const std::vector<float>& values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return v == 0.0f; });
}

// The tone at `frequency` sounds in the output's last tenth of a second, at its level (0.4).
bool sounding_at(const testing::DiskAudio& disk, double frequency) {
  return level_at(last_tenth(disk), frequency) > 0.3;
}

TEST_F(SoundWorkerTest, ALoopingSoundKeepsTheStreamSoundingSeamlesslyPastTheQuietTime) {
  testing::DiskAudio disk(48000, 1);
  const auto drone = tone("drone.wav", 500.0, 0.1);  // fifty whole periods
  add_bank("Drone", {drone});
  config_.banks.back().loop = true;
  const auto once = as_floats(drone);

  const testing::ConsoleCapture capture;
  auto thread = SoundThread::start(config_);
  send_play_bank(thread.sender(), 0);
  wait_for_sound(disk);
  // Past the stream's quiet time after the sample's own end, the loop still sounds.
  const auto beyond = std::chrono::duration_cast<std::chrono::milliseconds>(
                          LiveOutput::kQuietAfter + std::chrono::seconds(1))
                          .count();
  ASSERT_TRUE(poll_until([&] { return disk.frames_from_first_sound() > 48 * beyond; },
                         std::chrono::milliseconds(beyond) + std::chrono::seconds(10)));
  EXPECT_TRUE(sounding_at(disk, 500.0));
  ASSERT_TRUE(std::move(thread).stop());
  EXPECT_EQ(capture.out(),
            std::vector<std::string>{"Playing from bank Drone, the sample " + drone.string()});

  // The sample over and over, value for value, with no gap at any seam.
  const auto written = disk.values();
  const std::size_t start = testing::first_sound(written);
  std::size_t repeats = 0;
  for (std::size_t at = start; at + once.size() <= written.size() && repeats < 50;
       at += once.size(), ++repeats) {
    ASSERT_EQ(matching(written, at, once), once.size()) << "repeat " << repeats;
  }
  EXPECT_EQ(repeats, 50u);
}

TEST_F(SoundWorkerTest, AReleaseEndsTheSoundOfAHoldBankAndNoOther) {
  testing::DiskAudio disk(48000, 1);
  add_bank("Held", {tone("held.wav", 300.0, 0.2)});
  config_.banks.back().hold = true;
  config_.banks.back().loop = true;
  config_.banks.back().fade_out_ms = 100;
  add_bank("Plain", {tone("plain.wav", 700.0, 3.0)});

  const testing::ConsoleCapture capture;
  auto thread = SoundThread::start(config_);
  send_play_bank(thread.sender(), 0);
  wait_for_sound(disk);
  ASSERT_TRUE(poll_until([&] { return disk.frames_from_first_sound() > 48000 / 2; }));
  // Held for longer than its sample: it goes on.
  ASSERT_TRUE(thread.sender().send(SoundRequest::release(1)));  // not the held bank's
  const auto ignored_at = disk.frames();
  ASSERT_TRUE(poll_until([&] { return disk.frames() > ignored_at + 48000 / 4; }));
  EXPECT_TRUE(sounding_at(disk, 300.0)) << "a release of another bank changes nothing";
  ASSERT_TRUE(thread.sender().send(SoundRequest::release(0)));
  ASSERT_TRUE(poll_until([&] { return silent(last_tenth(disk)); }));

  // A bank without `hold` ignores its release.
  send_play_bank(thread.sender(), 1);
  ASSERT_TRUE(poll_until([&] { return sounding_at(disk, 700.0); }));
  ASSERT_TRUE(thread.sender().send(SoundRequest::release(1)));
  const auto released_at = disk.frames();
  ASSERT_TRUE(poll_until([&] { return disk.frames() > released_at + 48000 / 2; }));
  EXPECT_TRUE(sounding_at(disk, 700.0));
  ASSERT_TRUE(std::move(thread).stop());
  EXPECT_EQ(capture.out().size(), 2u);
  EXPECT_EQ(capture.err(), std::vector<std::string>{});
}

// The fade-out of a released hold bank, in the output: it falls over its 100 ms (4800 frames at
// 48 kHz), under the loop's level, and is silent from then on.
TEST_F(SoundWorkerTest, AReleasedHoldBankFadesOutOverItsFadeOut) {
  testing::DiskAudio disk(48000, 1);
  const auto held = tone("held.wav", 300.0, 0.2);
  add_bank("Held", {held});
  config_.banks.back().hold = true;
  config_.banks.back().loop = true;
  config_.banks.back().fade_out_ms = 100;

  const testing::ConsoleCapture capture;
  auto thread = SoundThread::start(config_);
  send_play_bank(thread.sender(), 0);
  wait_for_sound(disk);
  ASSERT_TRUE(poll_until([&] { return disk.frames_from_first_sound() > 48000 / 2; }));
  ASSERT_TRUE(thread.sender().send(SoundRequest::release(0)));
  ASSERT_TRUE(poll_until([&] { return silent(last_tenth(disk)); }));
  ASSERT_TRUE(std::move(thread).stop());

  // The loop, value for value, until the release; from there to the last sound, the fade's 4800
  // frames (the last of them silent; the first may round to the loop's own value).
  const auto written = disk.values();
  const auto once = as_floats(held);
  std::vector<float> looped;
  while (looped.size() < written.size()) looped.insert(looped.end(), once.begin(), once.end());
  const std::size_t start = testing::first_sound(written);
  const std::size_t fade_start = start + matching(written, start, looped);
  std::size_t last_sound = written.size();
  while (last_sound > 0 && written[last_sound - 1] == 0.0f) --last_sound;
  ASSERT_GT(fade_start, start + 48000 / 2);
  EXPECT_GE(last_sound - fade_start, 4799u - 2u) << "falls over its fade-out";
  EXPECT_LE(last_sound - fade_start, 4799u) << "and is silent from its last frame";
  for (std::size_t i = fade_start; i < last_sound; ++i) {
    ASSERT_LE(std::fabs(written[i]), std::fabs(looped[i - start]) + 1e-7f) << i;
  }
}

TEST_F(SoundWorkerTest, ASecondPlayOfAToggleBankStopsItAndAThirdPlaysItAgain) {
  testing::DiskAudio disk(48000, 1);
  const auto rain = tone("rain.wav", 400.0, 0.25);
  add_bank("Rain", {rain});
  config_.banks.back().toggle = true;
  config_.banks.back().loop = true;

  const testing::ConsoleCapture capture;
  auto thread = SoundThread::start(config_);
  send_play_bank(thread.sender(), 0);
  wait_for_sound(disk);
  ASSERT_TRUE(poll_until([&] { return disk.frames_from_first_sound() > 48000 / 2; }));
  EXPECT_TRUE(sounding_at(disk, 400.0));
  send_play_bank(thread.sender(), 0);
  ASSERT_TRUE(poll_until([&] { return silent(last_tenth(disk)); }));
  const auto stopped_at = disk.frames();
  ASSERT_TRUE(poll_until([&] { return disk.frames() > stopped_at + 48000 / 2; }));
  EXPECT_TRUE(silent(last_tenth(disk))) << "nothing new played";
  send_play_bank(thread.sender(), 0);
  ASSERT_TRUE(poll_until([&] { return sounding_at(disk, 400.0); }));
  ASSERT_TRUE(std::move(thread).stop());
  const std::string line = "Playing from bank Rain, the sample " + rain.string();
  EXPECT_EQ(capture.out(), (std::vector<std::string>{line, line}));
}

// A toggle bank whose sample has played to its end no longer sounds: the next play plays it.
TEST_F(SoundWorkerTest, AToggleBankThatHasEndedPlaysAgainAtTheNextPlay) {
  testing::DiskAudio disk(48000, 1);
  const auto chime = tone("chime.wav", 400.0, 0.1);
  add_bank("Chime", {chime});
  config_.banks.back().toggle = true;

  const testing::ConsoleCapture capture;
  auto thread = SoundThread::start(config_);
  send_play_bank(thread.sender(), 0);
  wait_for_sound(disk);
  ASSERT_TRUE(poll_until([&] { return disk.frames_from_first_sound() > 48000 / 2; }));
  ASSERT_TRUE(silent(last_tenth(disk)));
  send_play_bank(thread.sender(), 0);
  ASSERT_TRUE(poll_until([&] { return capture.out().size() == 2; }));
  ASSERT_TRUE(std::move(thread).stop());
}

}  // namespace
}  // namespace tolva

namespace tolva {
namespace {

// A new set handed to the running worker: loaded beside it, swapped in, and said in one line.
class SoundWorkerReloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    a_ = dir_.path() / "a.wav";
    b_ = dir_.path() / "b.wav";
    ASSERT_TRUE(testing::write_tone(a_, SampleFormat::Wav, 440, 0.1, 48000, 1));
    ASSERT_TRUE(testing::write_tone(b_, SampleFormat::Wav, 880, 0.1, 48000, 1));
  }

  static Config config_of(const std::vector<std::pair<std::string, std::filesystem::path>>& banks) {
    Config config;
    for (const auto& [title, file] : banks) {
      BankConfig bank;
      bank.title = title;
      bank.samples.push_back({file.filename(), file});
      config.banks.push_back(std::move(bank));
    }
    return config;
  }

  // Sends `config` as the file's new content; each swap's bank count arrives on swapped_.
  void reload(SoundThread& thread, Config config) {
    EXPECT_TRUE(thread.reloader().send(
        SetReload{.config = std::move(config),
                  .path = "/set/config.yaml",
                  .on_swapped = [swapped = swapped_.first](const Config& now) {
                    (void)swapped.send(now.banks.size());
                  }}));
  }

  TempDir dir_;
  std::filesystem::path a_, b_;
  std::pair<Sender<std::size_t>, Receiver<std::size_t>> swapped_ = make_channel<std::size_t>();
};

TEST_F(SoundWorkerReloadTest, ANewSetIsSwappedInWithItsUnchangedSamplesReused) {
  const testing::ConsoleCapture capture;
  auto thread = SoundThread::start(config_of({{"A", a_}}));
  send_play_bank(thread.sender(), 0);
  reload(thread, config_of({{"A", a_}, {"B", b_}}));
  ASSERT_EQ(swapped_.second.recv_timeout(std::chrono::seconds(20)).value_or(0), 2u);
  send_play_bank(thread.sender(), 1);
  ASSERT_TRUE(poll_until([&] { return capture.out().size() >= 3; }));
  EXPECT_TRUE(std::move(thread).stop());
  EXPECT_EQ(capture.out(),
            (std::vector<std::string>{
                "Playing from bank A, the sample " + a_.string(),
                "Reloaded /set/config.yaml: 2 banks, 1 samples loaded, 1 reused, 0 failed",
                "Playing from bank B, the sample " + b_.string()}));
  EXPECT_EQ(capture.err(), std::vector<std::string>{});
}

TEST_F(SoundWorkerReloadTest, ASetWithASampleThatFailsIsRefusedAndTheSetBeforeStays) {
  const testing::ConsoleCapture capture;
  auto thread = SoundThread::start(config_of({{"A", a_}}));
  const auto missing = dir_.path() / "missing.wav";
  reload(thread, config_of({{"A", a_}, {"B", missing}}));
  ASSERT_TRUE(poll_until([&] { return !capture.err().empty(); }));
  send_play_bank(thread.sender(), 1);
  send_play_bank(thread.sender(), 0);
  ASSERT_TRUE(poll_until([&] { return !capture.out().empty(); }));
  EXPECT_TRUE(std::move(thread).stop());
  EXPECT_EQ(capture.err(),
            (std::vector<std::string>{
                "Reload: SoundThread: Failed to read sample: Failed to read sample from file: No "
                "such file or directory (os error 2) (file: " +
                    missing.string() + ")",
                "SoundThread: Ignoring play_bank 1: there is no bank with that index"}));
  EXPECT_EQ(capture.out(),
            std::vector<std::string>{"Playing from bank A, the sample " + a_.string()});
}

TEST_F(SoundWorkerReloadTest, TheReloadLinesPrintControlCharactersInPathsAndTitlesEscaped) {
  const testing::ConsoleCapture capture;
  auto thread = SoundThread::start(config_of({{"A", a_}}));
  const auto missing = dir_.path() / "mis\x1B[2Jsing\x07.wav";
  reload(thread, config_of({{"A", a_}, {"B", missing}}));
  ASSERT_TRUE(poll_until([&] { return !capture.err().empty(); }));
  const auto b = dir_.path() / "b\x1B]0;owned\x07.wav";
  std::filesystem::copy_file(b_, b);
  EXPECT_TRUE(
      thread.reloader().send(SetReload{.config = config_of({{"A", a_}, {"B\x1B[2J\x07", b}}),
                                       .path = "/set/con\x1B]0;owned\x07"
                                               "fig.yaml",
                                       .on_swapped = [swapped = swapped_.first](const Config& now) {
                                         (void)swapped.send(now.banks.size());
                                       }}));
  ASSERT_EQ(swapped_.second.recv_timeout(std::chrono::seconds(20)).value_or(0), 2u);
  send_play_bank(thread.sender(), 1);
  ASSERT_TRUE(poll_until([&] { return capture.out().size() >= 2; }));
  EXPECT_TRUE(std::move(thread).stop());
  const std::string escaped_missing = dir_.path().string() + "/mis\\e[2Jsing\\x07.wav";
  EXPECT_EQ(capture.err(),
            (std::vector<std::string>{
                "Reload: SoundThread: Failed to read sample: Failed to read sample from file: No "
                "such file or directory (os error 2) (file: " +
                escaped_missing + ")"}));
  EXPECT_EQ(capture.out(),
            (std::vector<std::string>{
                "Reloaded /set/con\\e]0;owned\\x07fig.yaml: 2 banks, 1 samples loaded, 1 reused, 0 "
                "failed",
                "Playing from bank B\\e[2J\\x07, the sample " + dir_.path().string() +
                    "/b\\e]0;owned\\x07.wav"}));
}

// Sets sent faster than they load: the newest is the one that plays, and those between are
// dropped (at most the first, already loading, and the newest are swapped in).
TEST_F(SoundWorkerReloadTest, ReloadsThatComeWhileOneLoadsAreCoalescedToTheNewest) {
  const testing::ConsoleCapture capture;
  auto thread = SoundThread::start(config_of({{"A", a_}}));
  for (std::size_t banks = 2; banks <= 6; ++banks) {
    std::vector<std::pair<std::string, std::filesystem::path>> list;
    for (std::size_t i = 0; i < banks; ++i) list.emplace_back("A", a_);
    reload(thread, config_of(list));
  }
  std::size_t last = 0;
  int swaps = 0;
  while (last != 6) {
    auto count = swapped_.second.recv_timeout(std::chrono::seconds(20));
    ASSERT_TRUE(count);
    last = *count;
    ++swaps;
  }
  EXPECT_LE(swaps, 2);
  EXPECT_TRUE(std::move(thread).stop());
}

// The next report, or a failure of the test after a while.
std::optional<SoundReport> next_report(SoundReportReceiver& reports) {
  auto report = reports.receiver.recv_timeout(std::chrono::seconds(20));
  EXPECT_TRUE(report) << "no report came";
  if (!report) return std::nullopt;
  return std::move(*report);
}

// What a report says, in a line a test compares: "cut", "started 1 for 300 ms",
// "released 0", "ended: {line}".
std::string said(const std::optional<SoundReport>& report) {
  if (!report) return "nothing";
  switch (report->kind) {
    case SoundReport::Kind::Started:
      if (report->length == SoundReport::Clock::duration::max()) {
        return "started " + std::to_string(report->bank_index) + " until released";
      }
      return "started " + std::to_string(report->bank_index) + " for " +
             std::to_string(std::chrono::round<std::chrono::milliseconds>(report->length).count()) +
             " ms";
    case SoundReport::Kind::Released:
      return "released " + std::to_string(report->bank_index);
    case SoundReport::Kind::Cut:
      return "cut";
    case SoundReport::Kind::WorkerEnded:
      return "ended: " + report->line;
    case SoundReport::Kind::Reloaded:
    case SoundReport::Kind::ReloadRefused:
      return "reload: " + report->line;
  }
  return "?";
}

TEST_F(SoundWorkerTest, TheWindowIsToldWhatStartsForHowLongAndWhatIsReleasedOrCut) {
  testing::DiskAudio disk(48000, 1);
  add_bank("Short", {tone("short.wav", 700.0, 0.3)});
  add_bank("Held", {tone("held.wav", 300.0, 0.2)});
  config_.banks.back().hold = true;
  config_.banks.back().loop = true;
  add_bank("Plain", {tone("plain.wav", 500.0, 0.5)});
  int rings = 0;
  auto [reports_out, reports] = make_sound_reports();
  reports.bell.connect([&rings] { ++rings; });

  const testing::ConsoleCapture capture;
  auto thread = SoundThread::start(config_, {}, std::move(reports_out));
  send_play_bank(thread.sender(), 0);
  EXPECT_EQ(said(next_report(reports)), "cut");
  const auto before = SoundReport::Clock::now();
  const auto started = next_report(reports);
  EXPECT_EQ(said(started), "started 0 for 300 ms");
  ASSERT_TRUE(started);
  EXPECT_LE(started->at, SoundReport::Clock::now());
  EXPECT_GE(started->at + std::chrono::seconds(5), before);

  send_play_bank(thread.sender(), 1);
  EXPECT_EQ(said(next_report(reports)), "cut");
  EXPECT_EQ(said(next_report(reports)), "started 1 until released");
  send_release(thread.sender(), 2);  // Plain has no `hold`: nothing to tell
  send_release(thread.sender(), 1);
  EXPECT_EQ(said(next_report(reports)), "released 1");
  ASSERT_TRUE(thread.sender().send(SoundRequest::cut()));
  EXPECT_EQ(said(next_report(reports)), "cut");
  ASSERT_TRUE(std::move(thread).stop());
  reports.bell.disconnect();
  EXPECT_EQ(rings, 6) << "one ring for each report";
  EXPECT_FALSE(reports.receiver.recv_timeout(std::chrono::seconds(0)));
}

TEST_F(SoundWorkerTest, TheWindowIsToldTheLineTheWorkerEndedWith) {
  add_bank("A", {dir_.path() / "missing.wav"});
  auto [reports_out, reports] = make_sound_reports();
  const testing::ConsoleCapture capture;
  auto thread = SoundThread::start(config_, {}, std::move(reports_out));
  const auto ended = next_report(reports);
  ASSERT_TRUE(poll_until([&] { return !capture.err().empty(); }));
  ASSERT_EQ(capture.err().size(), 1u);
  EXPECT_EQ(said(ended), "ended: " + capture.err()[0]);
  EXPECT_TRUE(capture.err()[0].starts_with("SoundThread: Failed to read sample: "));
  EXPECT_FALSE(std::move(thread).stop());
}

}  // namespace
}  // namespace tolva
