#pragma once
// The sampler executable under test as a user runs it: a private X server, a private sound server,
// a directory holding its configuration and samples, the process, its window, and the close by
// the window's close button. The system tests build their fixtures from it.
//
//   SamplerSession session;
//   ASSERT_TRUE(session.start_server(ServerKind::PipeWire));
//   session.write_config(config_text({...}));
//   auto sampler = session.start(session.options());
//   session.x.type(*session.window, "a");
//   EXPECT_EQ(session.close(*sampler), 0);

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "process.hpp"
#include "pulse_server.hpp"
#include "temp_dir.hpp"
#include "x_server.hpp"

namespace tolva::testing {

class SamplerSession {
 public:
  // Starts the sound server that the sampler will play to; an error text when it cannot.
  [[nodiscard]] std::expected<void, std::string> start_server(
      ServerKind kind = ServerKind::PulseAudio);

  // The sampler's options: sampler_options() with the X server's and the sound server's
  // environment.
  [[nodiscard]] ProcessOptions options() const;

  // Writes the two tones most system tests play into the directory: long.flac (440 Hz, 4 s, mono,
  // 44.1 kHz FLAC) and short.wav (880 Hz, 0.3 s, stereo, 48 kHz WAV: 264 whole periods, so the
  // sample is its own loop).
  [[nodiscard]] std::expected<void, std::string> write_long_and_short_tones() const;

  // Writes config.yaml into the directory and makes it the configuration the sampler starts with.
  const std::filesystem::path& write_config(std::string_view text);

  // Starts the sampler on the configuration and waits for its window (a failure of the test when
  // none appears, with the sampler's standard error).
  [[nodiscard]] std::unique_ptr<Process> start(ProcessOptions process_options);

  // Closes the window as a user does and returns the exit status (-1, and a failure of the test,
  // when the program does not end).
  int close(Process& process);

  // The sampler's control socket. The sound server's environment gives the sampler and the
  // command a private XDG_RUNTIME_DIR, so they meet there and nowhere else.
  [[nodiscard]] std::filesystem::path control_socket() const;

  // Waits until the sampler listens on its control socket: the listener opens it once the window
  // shows its buttons, a little after the window appears.
  [[nodiscard]] bool control_socket_appears() const;

  // The path of a file in the directory, as the sampler prints it.
  [[nodiscard]] std::string sample(std::string_view name) const;

  // The two lines the sampler prints before its window opens.
  [[nodiscard]] std::string opening_lines() const;

  XServer x;
  std::unique_ptr<SoundServer> server;
  TempDir dir;
  std::filesystem::path config;
  std::optional<WindowId> window;
};

}  // namespace tolva::testing
