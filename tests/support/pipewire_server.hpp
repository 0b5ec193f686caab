#pragma once
// A private PipeWire server as Debian's desktop runs it: pipewire, the WirePlumber session
// manager (on a session bus of its own) and pipewire-pulse, PipeWire's PulseAudio service. Its
// own runtime and home directories, a graph fixed at one rate (48 kHz unless told another), one
// null sink `out` (the default).
// Native clients reach it through XDG_RUNTIME_DIR, PulseAudio clients through PULSE_SERVER; the
// client environment names no SDL driver, so the program chooses its way as on a desktop.

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "process.hpp"
#include "pulse_server.hpp"

namespace tolva::testing {

class PipeWireServer final : public SoundServer {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<PipeWireServer>, std::string> start(
      const SoundServerOptions& options = {});
  // Ends every process, the bus last, and removes the directories.
  ~PipeWireServer() override;

  [[nodiscard]] ServerKind kind() const override { return ServerKind::PipeWire; }
  // Ends pipewire-pulse, WirePlumber and PipeWire; the bus stays.
  void stop() override;
  [[nodiscard]] std::expected<void, std::string> restart() override;
  // PipeWire, WirePlumber and pipewire-pulse.
  [[nodiscard]] std::vector<int> pids() const override;

  // Starts only PipeWire and pipewire-pulse, without the session manager that links streams
  // to sinks (after stop()).
  [[nodiscard]] std::expected<void, std::string> restart_without_session_manager();
  // Makes the sink `name` the default, once the session manager has seen it.
  [[nodiscard]] std::expected<void, std::string> make_default_sink(const std::string& name);
  // Starts the session manager beside a graph started without it; it links the streams that
  // waited, and makes `out` the default sink.
  [[nodiscard]] std::expected<void, std::string> start_session_manager();

 private:
  PipeWireServer(std::filesystem::path root, SoundServerOptions options);
  [[nodiscard]] std::expected<void, std::string> start_graph(bool session_manager);

  std::filesystem::path root_;
  SoundServerOptions options_;
  std::map<std::string, std::string> server_environment_;
  std::unique_ptr<Process> bus_;
  std::unique_ptr<Process> pipewire_;
  std::unique_ptr<Process> session_manager_;
  std::unique_ptr<Process> pulse_service_;
};

}  // namespace tolva::testing
