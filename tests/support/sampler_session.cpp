/*
 * Drives one run of the sampler from configuration to exit status. The order matters: write_config
 * sets the path that start passes on the command line, and start sets the window that close acts
 * on. The sound server must be running before options is called if its environment is to reach the
 * sampler.
 */
#include "sampler_session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "sample_files.hpp"

namespace tolva::testing {

std::expected<void, std::string> SamplerSession::start_server(ServerKind kind) {
  auto started = SoundServer::start(kind);
  if (!started) return std::unexpected(started.error());
  server = std::move(*started);
  return {};
}

ProcessOptions SamplerSession::options() const {
  ProcessOptions options = sampler_options();
  for (const auto& [name, value] : x.env()) options.set_env[name] = value;
  if (server) {
    // Applied last, so the sound server's value wins where both environments set the same name.
    for (const auto& [name, value] : server->client_environment()) options.set_env[name] = value;
  }
  return options;
}

std::expected<void, std::string> SamplerSession::write_long_and_short_tones() const {
  if (auto long_tone = write_tone(dir.path() / "long.flac", SampleFormat::Flac, 440, 4.0, 44100, 1);
      !long_tone) {
    return long_tone;
  }
  return write_tone(dir.path() / "short.wav", SampleFormat::Wav, 880, 0.3, 48000, 2);
}

const std::filesystem::path& SamplerSession::write_config(std::string_view text) {
  config = dir.write("config.yaml", text);
  return config;
}

std::unique_ptr<Process> SamplerSession::start(ProcessOptions process_options) {
  auto process = std::make_unique<Process>(
      std::vector<std::string>{TOLVA_EXECUTABLE, config.string()}, std::move(process_options));
  window = x.find_window("Tolva Sampler");
  // A non-fatal check, so the caller still receives the process and can pass it to close.
  EXPECT_TRUE(window) << "no window; stderr: " << process->err();
  return process;
}

int SamplerSession::close(Process& process) {
  using namespace std::chrono_literals;
  // Without a window nothing asks the program to end, and the wait simply runs for up to 30 s.
  if (window) x.close_window(*window);
  const auto status = process.wait(30s);
  EXPECT_TRUE(status) << "the program did not end after its window was closed";
  return status.value_or(-1);
}

std::filesystem::path SamplerSession::control_socket() const {
  // Needs a started server: the pointer is dereferenced unchecked, and at() throws if the variable
  // is absent.
  return std::filesystem::path(server->client_environment().at("XDG_RUNTIME_DIR")) /
         "tolva-sampler" / "control";
}

bool SamplerSession::control_socket_appears() const {
  const auto socket = control_socket();
  return poll_until([&] { return std::filesystem::exists(socket); });
}

std::string SamplerSession::sample(std::string_view name) const {
  return (dir.path() / name).string();
}

std::string SamplerSession::opening_lines() const {
  return "Using config file: " + config.string() + "\nRelative path for sample files is " +
         dir.path().string() + "\n";
}

}  // namespace tolva::testing
