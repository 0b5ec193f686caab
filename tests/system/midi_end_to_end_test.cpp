// The whole program played from MIDI on a private PipeWire: a standard MIDI file written here is
// played into the sampler's node with `pw-midiplay --target`; the notes' lines and what reaches
// the sound server's null sink are checked.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config_text.hpp"
#include "sample_files.hpp"
#include "sampler_session.hpp"
#include "tone_listener.hpp"

namespace tolva::testing {
namespace {

using namespace std::chrono_literals;

// A MIDI message at a time in ticks (96 to a beat, at 120 beats a minute: 5.2 ms a tick).
struct TimedMessage {
  std::uint32_t tick;
  std::vector<std::uint8_t> bytes;
};

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A variable-length quantity of a standard MIDI file.
void put_vlq(std::vector<std::uint8_t>& out, std::uint32_t value) {
  std::vector<std::uint8_t> groups = {static_cast<std::uint8_t>(value & 0x7F)};
  for (value >>= 7; value > 0; value >>= 7) {
    groups.push_back(static_cast<std::uint8_t>(0x80 | (value & 0x7F)));
  }
  out.insert(out.end(), groups.rbegin(), groups.rend());
}

// A standard MIDI file of format 0 holding `messages` in order.
std::vector<std::uint8_t> midi_file(const std::vector<TimedMessage>& messages) {
  std::vector<std::uint8_t> track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};  // 120 bpm
  std::uint32_t now = 0;
  for (const auto& message : messages) {
    put_vlq(track, message.tick - now);
    now = message.tick;
    track.insert(track.end(), message.bytes.begin(), message.bytes.end());
  }
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});  // end of track
  std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd'};
  put_u32(file, 6);
  file.insert(file.end(), {0, 0, 0, 1, 0, 96});
  file.insert(file.end(), {'M', 'T', 'r', 'k'});
  put_u32(file, static_cast<std::uint32_t>(track.size()));
  file.insert(file.end(), track.begin(), track.end());
  return file;
}

std::string fmt_line(int note, int velocity) {
  return "MIDI: note " + std::to_string(note) + " channel 1 velocity " + std::to_string(velocity) +
         "\n";
}

class MidiEndToEnd : public ::testing::Test, protected SamplerSession {
 protected:
  void SetUp() override {
    auto started = start_server(ServerKind::PipeWire);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(write_tone(dir.path() / "low.wav", SampleFormat::Wav, 440, 1.0, 48000, 2));
    ASSERT_TRUE(write_tone(dir.path() / "high.wav", SampleFormat::Wav, 880, 1.0, 48000, 2));
  }

  ProcessOptions tool_options() const {
    ProcessOptions tool;
    tool.set_env = server->client_environment();
    return tool;
  }

  // Waits until the sampler's MIDI port is in the graph.
  bool wait_for_midi_port() const {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const auto ports = run_to_end({"pw-link", "--input"}, tool_options());
      if (ports.out.find("tolva-sampler-midi:input") != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  std::string write_midi(const std::string& name, const std::vector<TimedMessage>& messages) {
    const auto bytes = midi_file(messages);
    const auto path = dir.path() / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  // Starts the test's own MIDI source node, once the sampler's port is there, and waits until
  // the sampler has linked it.
  void start_source() {
    const auto pipe = dir.path() / "source-commands";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    source_ = std::make_unique<Process>(
        std::vector<std::string>{TOLVA_TEST_MIDI_SOURCE, pipe.string()}, tool_options());
    commands_.open(pipe);  // waits for the source to open its end
    ASSERT_TRUE(source_->wait_for_out("ready\n")) << source_->err();
    bool linked = false;
    for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
      const auto links = run_to_end({"pw-link", "--links"}, tool_options());
      linked = links.out.find("tolva-test-midi-source:output\n  |-> tolva-sampler-midi:input") !=
               std::string::npos;
      if (!linked) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(linked) << "the sampler did not link the new source";
  }

  // Sends a command to the source and waits until it has left in a graph cycle.
  void send(const std::string& command) {
    commands_ << command << "\n" << std::flush;
    if (command == "flood") return;
    sent_ += "sent\n";
    ASSERT_TRUE(source_->wait_for_out(sent_)) << source_->err();
  }

  // Sends a note-on until the sampler says `line`: a link is in the graph a moment before the
  // first cycle carries data over it.
  void note_on_until(const std::string& command, const Process& sampler, const std::string& line) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      ASSERT_NO_FATAL_FAILURE(send(command));
      if (sampler.wait_for_out(line, 1s)) return;
    }
    FAIL() << "the sampler never said " << line << sampler.out() << sampler.err();
  }

  std::size_t windows(const std::vector<Heard>& heard, Heard kind) {
    return static_cast<std::size_t>(std::count(heard.begin(), heard.end(), kind));
  }

  std::unique_ptr<Process> source_;
  std::ofstream commands_;
  std::string sent_;
};

TEST_F(MidiEndToEnd, ANoteOnTheBanksChannelPlaysItAndOneOnAnotherChannelDoesNot) {
  write_config(config_text(
      {{.title = "Kick", .files = {"low.wav"}, .more = {"midi: {note: C2, channel: 10}"}},
       {.title = "Bell", .files = {"high.wav"}, .more = {"midi: {note: 40, channel: 10}"}}}));
  auto capture = server->capture(kCaptureRate, kCaptureChannels);
  auto sampler = start(options());
  ASSERT_TRUE(window) << "no window; stderr: " << sampler->err();
  ASSERT_TRUE(wait_for_midi_port()) << sampler->err();

  // Note 40 on channel 1 plays nothing; note 36 on channel 10 plays Kick.
  const auto file = write_midi(
      "notes.mid",
      {{0, {0x90, 40, 90}}, {10, {0x80, 40, 0}}, {20, {0x99, 36, 100}}, {30, {0x89, 36, 0}}});
  const auto played =
      run_to_end({"pw-midiplay", "--target", "tolva-sampler-midi", file}, tool_options());
  ASSERT_EQ(played.status, 0) << played.err;
  std::string printed =
      "MIDI: note 36 channel 10 velocity 100\nPlaying from bank Kick, the sample " +
      sample("low.wav") + "\n";
  ASSERT_TRUE(sampler->wait_for_out(printed)) << sampler->out() << sampler->err();
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + 2 * kCaptureRate));
  EXPECT_EQ(close(*sampler), 0);

  EXPECT_EQ(sampler->out(), opening_lines() + printed);
  EXPECT_EQ(sampler->err(), "");
  const auto heard = listen(capture->finish());
  EXPECT_GE(windows(heard, Heard::Low), 5u) << "the tone was not heard: " << describe(heard);
  EXPECT_GT(windows(heard, Heard::Low), 4 * windows(heard, Heard::High))
      << "the other bank was heard: " << describe(heard);
}

TEST_F(MidiEndToEnd, ANoteIgnoredOnOneChannelLeavesTheSameNoteOnTheBanksChannelPlaying) {
  write_config(config_text(
      {{.title = "Tom", .files = {"low.wav"}, .more = {"midi: {note: 62, channel: 10}"}},
       {.title = "Bell", .files = {"high.wav"}, .more = {"midi: {note: 60, channel: 1}"}}}));
  auto sampler = start(options());
  ASSERT_TRUE(window) << "no window; stderr: " << sampler->err();
  ASSERT_TRUE(wait_for_midi_port()) << sampler->err();

  // Three files, one after the other: note 62 on channel 1, which no bank plays; the same note
  // on channel 10, which plays Tom; note 60 on channel 1, which plays Bell. Each note comes a
  // moment after its file starts: what pw-midiplay sends before the sampler's link to it carries
  // data reaches no one.
  const auto play = [&](const std::string& name, std::uint8_t channel, std::uint8_t note) {
    const auto file =
        write_midi(name, {{20, {static_cast<std::uint8_t>(0x90 | (channel - 1)), note, 100}},
                          {30, {static_cast<std::uint8_t>(0x80 | (channel - 1)), note, 0}}});
    const auto played =
        run_to_end({"pw-midiplay", "--target", "tolva-sampler-midi", file}, tool_options());
    ASSERT_EQ(played.status, 0) << played.err;
  };
  ASSERT_NO_FATAL_FAILURE(play("other-channel.mid", 1, 62));
  ASSERT_NO_FATAL_FAILURE(play("banks-channel.mid", 10, 62));
  std::string printed =
      "MIDI: note 62 channel 10 velocity 100\nPlaying from bank Tom, the sample " +
      sample("low.wav") + "\n";
  ASSERT_TRUE(sampler->wait_for_out(printed)) << sampler->out() << sampler->err();
  ASSERT_NO_FATAL_FAILURE(play("another-note.mid", 1, 60));
  printed += "MIDI: note 60 channel 1 velocity 100\nPlaying from bank Bell, the sample " +
             sample("high.wav") + "\n";
  ASSERT_TRUE(sampler->wait_for_out(printed)) << sampler->out() << sampler->err();
  EXPECT_EQ(close(*sampler), 0);
  EXPECT_EQ(sampler->out(), opening_lines() + printed);
  EXPECT_EQ(sampler->err(), "");
}

TEST_F(MidiEndToEnd, ASourceThatAppearsAfterTheStartIsLinkedAndItsNotesPlay) {
  write_config(config_text({{.title = "Kick", .files = {"low.wav"}, .more = {"midi: 36"}}}));
  auto sampler = start(options());
  ASSERT_TRUE(window) << "no window; stderr: " << sampler->err();
  ASSERT_TRUE(wait_for_midi_port()) << sampler->err();
  ASSERT_NO_FATAL_FAILURE(start_source());

  const std::string printed =
      "MIDI: note 36 channel 3 velocity 90\nPlaying from bank Kick, the sample " +
      sample("low.wav") + "\n";
  ASSERT_NO_FATAL_FAILURE(note_on_until("on 3 36 90", *sampler, printed));
  ASSERT_NO_FATAL_FAILURE(send("off 3 36 0"));
  EXPECT_EQ(close(*sampler), 0);
  EXPECT_EQ(sampler->out(), opening_lines() + printed);
  EXPECT_EQ(sampler->err(), "");
}

TEST_F(MidiEndToEnd, ASourceLinkedByHandToAnotherPortIsNotLinkedTwiceAndEachNotePlaysOnce) {
  write_config(config_text({{.title = "Kick", .files = {"low.wav"}, .more = {"midi: 36"}}}));
  auto sampler = start(options());
  ASSERT_TRUE(window) << "no window; stderr: " << sampler->err();
  ASSERT_TRUE(wait_for_midi_port()) << sampler->err();
  ASSERT_NO_FATAL_FAILURE(start_source());

  const auto linked = run_to_end(
      {"pw-link", "tolva-test-midi-source:output", "tolva-sampler-midi:input-16"}, tool_options());
  ASSERT_EQ(linked.status, 0) << linked.err;
  // The sampler lets its own link go: the source reaches the node by the one made by hand.
  const std::string only_by_hand =
      "tolva-test-midi-source:output\n  |-> tolva-sampler-midi:input-16\n";
  bool once = false;
  for (int attempt = 0; attempt < 100 && !once; ++attempt) {
    const auto links = run_to_end({"pw-link", "--links"}, tool_options()).out;
    const std::string into = "|<- tolva-test-midi-source:output";
    const auto first = links.find(into);
    once = links.find(only_by_hand) != std::string::npos && first != std::string::npos &&
           links.find(into, first + 1) == std::string::npos;
    if (!once) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(once) << run_to_end({"pw-link", "--links"}, tool_options()).out;

  const std::string printed =
      "MIDI: note 36 channel 1 velocity 90\nPlaying from bank Kick, the sample " +
      sample("low.wav") + "\n";
  ASSERT_NO_FATAL_FAILURE(note_on_until("on 1 36 90", *sampler, printed));
  ASSERT_NO_FATAL_FAILURE(send("off 1 36 0"));
  EXPECT_EQ(close(*sampler), 0);
  EXPECT_EQ(sampler->out(), opening_lines() + printed);
  EXPECT_EQ(sampler->err(), "");
}

TEST_F(MidiEndToEnd, AKeyAndANoteStillPlayWhileASourceFloodsTheInput) {
  write_config(config_text(
      {{.title = "Kick", .files = {"low.wav"}, .more = {"midi: {note: 36, channel: 10}"}},
       {.title = "Bell", .key = "k", .files = {"high.wav"}}}));
  auto capture = server->capture(kCaptureRate, kCaptureChannels);
  auto sampler = start(options());
  ASSERT_TRUE(window) << "no window; stderr: " << sampler->err();
  ASSERT_TRUE(wait_for_midi_port()) << sampler->err();
  ASSERT_NO_FATAL_FAILURE(start_source());
  // Linked first: a note that came through before the flood proves the flood is what passes.
  const std::string kick =
      "MIDI: note 36 channel 10 velocity 100\nPlaying from bank Kick, the sample " +
      sample("low.wav") + "\n";
  ASSERT_NO_FATAL_FAILURE(note_on_until("on 10 36 100", *sampler, kick));
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + 2 * kCaptureRate));
  ASSERT_NO_FATAL_FAILURE(send("flood"));

  x.type(*window, "k");
  const std::string bell =
      "Keyboard: k\nPlaying from bank Bell, the sample " + sample("high.wav") + "\n";
  ASSERT_TRUE(sampler->wait_for_out(kick + bell)) << sampler->out() << sampler->err();
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + 2 * kCaptureRate));
  // Sent again if a cycle of the graph loses it: a server under load may drop a cycle's buffer,
  // which is not the sampler's doing; a note the flood held back would still fail here.
  ASSERT_NO_FATAL_FAILURE(note_on_until("on 10 36 100", *sampler, kick + bell + kick));
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + 2 * kCaptureRate));
  EXPECT_EQ(close(*sampler), 0);

  EXPECT_EQ(sampler->out(), opening_lines() + kick + bell + kick);
  EXPECT_EQ(sampler->err(), "");
  const auto heard = listen(capture->finish());
  EXPECT_GE(windows(heard, Heard::High), 5u) << "the key was not heard: " << describe(heard);
  EXPECT_GE(windows(heard, Heard::Low), 10u) << "the notes were not heard: " << describe(heard);
}

TEST_F(MidiEndToEnd, AVelocityBankSoundsByTheSquareLawAndAnotherAtItsOwnLevel) {
  ASSERT_TRUE(write_tone(dir.path() / "tone.wav", SampleFormat::Wav, 440, 0.5, 48000, 1, 0.5));
  write_config(
      config_text({{.title = "Pad", .files = {"tone.wav"}, .more = {"midi: 36", "velocity: true"}},
                   {.title = "Flat", .files = {"tone.wav"}, .more = {"midi: 38"}}}));
  auto capture = server->capture(kCaptureRate, kCaptureChannels);
  auto sampler = start(options());
  ASSERT_TRUE(window) << "no window; stderr: " << sampler->err();
  ASSERT_TRUE(wait_for_midi_port()) << sampler->err();
  ASSERT_NO_FATAL_FAILURE(start_source());

  const auto line = [&](int note, int velocity, const char* bank) {
    return fmt_line(note, velocity) + "Playing from bank " + bank + ", the sample " +
           sample("tone.wav") + "\n";
  };
  std::string printed = line(36, 127, "Pad");
  ASSERT_NO_FATAL_FAILURE(note_on_until("on 1 36 127", *sampler, printed));
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + kCaptureRate));
  for (const auto& [command, expected] : {std::pair{"on 1 36 64", line(36, 64, "Pad")},
                                          std::pair{"on 1 38 64", line(38, 64, "Flat")}}) {
    ASSERT_NO_FATAL_FAILURE(send(command));
    printed += expected;
    ASSERT_TRUE(sampler->wait_for_out(printed)) << sampler->out() << sampler->err();
    ASSERT_TRUE(capture->wait_for_frames(capture->frames() + kCaptureRate));
  }
  EXPECT_EQ(close(*sampler), 0);
  EXPECT_EQ(sampler->out(), opening_lines() + printed);
  EXPECT_EQ(sampler->err(), "");

  const auto values = capture->finish();
  const auto stretches = sounding_stretches(values);
  ASSERT_EQ(stretches.size(), 3u) << describe(listen(values));
  const double full = rms_of(values, stretches[0]);
  ASSERT_GT(full, 1000.0);
  // 40 · log10(64 / 127) = -11.9 dB; the bank without `velocity` plays 64 as loud as 127.
  EXPECT_NEAR(20.0 * std::log10(rms_of(values, stretches[1]) / full), -11.9, 0.5);
  EXPECT_NEAR(20.0 * std::log10(rms_of(values, stretches[2]) / full), 0.0, 0.5);
}

}  // namespace
}  // namespace tolva::testing
