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

#include "config_text.hpp"
#include "pipewire_server.hpp"
#include "sample_files.hpp"
#include "sampler_session.hpp"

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
  SamplerSession session;
  const auto started = session.start_server(GetParam());
  ASSERT_TRUE(started) << started.error();
  const auto& pulse = *session.server;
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

  ASSERT_TRUE(write_tone(session.dir.path() / "tone.wav", SampleFormat::Wav, 880, 0.5, 48000, 2));
  session.write_config(config_text({{.title = "Tone", .key = "t", .files = {"tone.wav"}}}));
  ProcessOptions options = session.options();
  options.set_env[GetParam() == ServerKind::PipeWire ? "PIPEWIRE_NODE" : "PULSE_SINK"] = "sampler";

  auto microphone = pulse.capture(48000, 2, "sampler_mic");
  auto speakers = pulse.capture(48000, 2, "out.monitor");
  auto sampler = session.start(options);
  ASSERT_TRUE(session.window) << "no window; stderr: " << sampler->err();
  session.x.type(*session.window, "t");
  ASSERT_TRUE(sampler->wait_for_out("Playing from bank Tone")) << sampler->err();
  ASSERT_TRUE(microphone->wait_for_frames(microphone->frames() + 48000));
  ASSERT_TRUE(speakers->wait_for_frames(speakers->frames() + 48000));
  EXPECT_EQ(session.close(*sampler), 0);
  EXPECT_EQ(sampler->err(), "");

  // The tone's amplitude is half of full scale.
  EXPECT_GT(peak(microphone->finish()), 8000);
  EXPECT_LT(peak(speakers->finish()), 100);
}

INSTANTIATE_TEST_SUITE_P(Servers, SoundRouting,
                         ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         [](const auto& server) { return server_name(server.param); });

}  // namespace
}  // namespace tolva::testing
