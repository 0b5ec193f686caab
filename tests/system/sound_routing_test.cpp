// The README's recipes for streaming, on both sound servers: the sampler's sound sent to a null
// sink of its own (by PULSE_SINK on PulseAudio, by PIPEWIRE_NODE on PipeWire, where the sampler
// is a native client), and recorded from that sink's monitor remapped as a microphone, while the
// default output stays silent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pipewire_server.hpp"
#include "process.hpp"
#include "pulse_server.hpp"
#include "sample_files.hpp"
#include "temp_dir.hpp"
#include "x_server.hpp"

namespace tolva::testing {
namespace {

using namespace std::chrono_literals;

int peak(const std::vector<std::int16_t>& values) {
  int loudest = 0;
  for (const auto value : values) loudest = std::max(loudest, std::abs(static_cast<int>(value)));
  return loudest;
}

class SoundRouting : public ::testing::TestWithParam<ServerKind> {};

TEST_P(SoundRouting, TheServersVariableSendsTheSoundToANullSinkWhoseRemappedMonitorRecordsIt) {
  auto server = SoundServer::start(GetParam());
  ASSERT_TRUE(server) << server.error();
  const auto& pulse = **server;
  ProcessOptions pactl_options;
  pactl_options.set_env = pulse.client_environment();
  for (const std::vector<std::string>& command : {
           std::vector<std::string>{"pactl", "load-module", "module-null-sink", "sink_name=sampler",
                                    "sink_properties=device.description=Sampler"},
           std::vector<std::string>{"pactl", "load-module", "module-remap-source",
                                    "master=sampler.monitor", "source_name=sampler_mic"},
       }) {
    const auto loaded = run_to_end(command, pactl_options);
    ASSERT_EQ(loaded.status, 0) << loaded.err;
  }

  TempDir dir;
  ASSERT_TRUE(write_tone(dir.path() / "tone.wav", SampleFormat::Wav, 880, 0.5, 48000, 2));
  const auto config = dir.write(
      "config.yaml", "banks:\n  - title: Tone\n    key: t\n    samples: [{file: tone.wav}]\n");
  XServer x;
  ProcessOptions options = testing::sampler_options();
  for (const auto& [name, value] : pulse.client_environment()) options.set_env[name] = value;
  options.set_env[GetParam() == ServerKind::PipeWire ? "PIPEWIRE_NODE" : "PULSE_SINK"] = "sampler";
  options.set_env["DISPLAY"] = x.display();

  auto microphone = pulse.capture(48000, 2, "sampler_mic");
  auto speakers = pulse.capture(48000, 2, "out.monitor");
  Process sampler({TOLVA_EXECUTABLE, config.string()}, options);
  const auto window = x.find_window("Tolva Sampler");
  ASSERT_TRUE(window) << "no window; stderr: " << sampler.err();
  x.type(*window, "t");
  ASSERT_TRUE(sampler.wait_for_out("Playing from bank Tone")) << sampler.err();
  ASSERT_TRUE(microphone->wait_for_frames(microphone->frames() + 48000));
  ASSERT_TRUE(speakers->wait_for_frames(speakers->frames() + 48000));
  x.close_window(*window);
  EXPECT_EQ(sampler.wait(30s), 0);
  EXPECT_EQ(sampler.err(), "");

  // The tone's amplitude is half of full scale.
  EXPECT_GT(peak(microphone->finish()), 8000);
  EXPECT_LT(peak(speakers->finish()), 100);
}

INSTANTIATE_TEST_SUITE_P(Servers, SoundRouting,
                         ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         [](const auto& server) { return server_name(server.param); });

}  // namespace
}  // namespace tolva::testing
