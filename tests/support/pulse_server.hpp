#pragma once
// A private PulseAudio server for tests: its own runtime and home directories, one null sink
// named `out` (the default sink), clients admitted without a cookie on its own socket. What it
// plays can be recorded from `out.monitor`. Works for ordinary users and for root.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process.hpp"

namespace tolva::testing {

// A recording of a source (by default the monitor of the sink `out`), raw signed 16-bit
// little-endian values.
class PulseCapture {
 public:
  PulseCapture(const std::map<std::string, std::string>& environment, int rate, int channels,
               const std::string& source);
  // Frames recorded so far.
  [[nodiscard]] std::size_t frames() const;
  // Polls until at least `frames` are recorded; false on time-out.
  bool wait_for_frames(std::size_t frames,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Every value recorded so far, interleaved.
  [[nodiscard]] std::vector<std::int16_t> values() const;
  // Ends the recorder and returns every value it recorded, interleaved.
  std::vector<std::int16_t> finish();

 private:
  Process recorder_;
  int channels_;
};

// The two sound servers a desktop runs: PulseAudio itself, or PipeWire with WirePlumber and its
// PulseAudio service (pipewire-pulse). Both have a null sink `out` (the default) recorded from
// `out.monitor`, and both answer PulseAudio's tools (pactl, parec).
enum class ServerKind { PulseAudio, PipeWire };
[[nodiscard]] std::string server_name(ServerKind kind);

struct SoundServerOptions {
  // The rate of the sink `out`, and on PipeWire the rate its graph runs at (its only one).
  int rate = 48000;
  // The sink `out` is suspended after this many seconds with no stream running on it, as a
  // desktop's sound server does with a real device (PulseAudio's module-suspend-on-idle,
  // WirePlumber's session.suspend-timeout-seconds); by default it never is.
  std::optional<int> suspend_after_seconds{};
};

class SoundServer {
 public:
  // Starts a private server of `kind` and waits until it answers; the error says why it could
  // not.
  [[nodiscard]] static std::expected<std::unique_ptr<SoundServer>, std::string> start(
      ServerKind kind, const SoundServerOptions& options = {});
  virtual ~SoundServer() = default;
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  [[nodiscard]] virtual ServerKind kind() const = 0;
  // The variables with which a client reaches this server and no other.
  [[nodiscard]] const std::map<std::string, std::string>& client_environment() const {
    return client_environment_;
  }
  // Ends the server and waits until it is gone; its directories stay, so that restart() brings
  // it back on the same sockets, as a restarted sound server would be.
  virtual void stop() = 0;
  // Starts the server (again) and waits until it answers; the error says why it could not.
  [[nodiscard]] virtual std::expected<void, std::string> restart() = 0;
  // The processes that serve sound while it runs, for measuring what it costs.
  [[nodiscard]] virtual std::vector<int> pids() const = 0;

  // The streams it runs for its clients now: its sink inputs, without the paused ones.
  [[nodiscard]] std::size_t streams() const;
  // The state of the sink `out` as pactl names it: RUNNING, IDLE or SUSPENDED.
  [[nodiscard]] std::string sink_state() const;
  // Runs pactl with `arguments` against this server; the error is pactl's.
  [[nodiscard]] std::expected<std::string, std::string> pactl(
      const std::vector<std::string>& arguments) const;
  // Sets client_environment() in this process, for code that opens the output in-process.
  void use_in_this_process() const;
  // Starts recording what `out` plays (or another source), converted to `rate` and `channels`,
  // and returns once the recording runs.
  [[nodiscard]] std::unique_ptr<PulseCapture> capture(
      int rate = 48000, int channels = 2, const std::string& source = "out.monitor") const;

 protected:
  SoundServer() = default;
  [[nodiscard]] bool answers() const;

  std::map<std::string, std::string> client_environment_;
};

class PulseServer final : public SoundServer {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<PulseServer>, std::string> start(
      const SoundServerOptions& options = {});
  // Ends the server (as stop()) and removes its directories.
  ~PulseServer() override;

  // Its client environment: PULSE_SERVER, XDG_RUNTIME_DIR, PULSE_COOKIE and
  // SDL_AUDIODRIVER=pulseaudio.
  [[nodiscard]] ServerKind kind() const override { return ServerKind::PulseAudio; }
  // With `pactl exit`.
  void stop() override;
  [[nodiscard]] std::expected<void, std::string> restart() override;
  [[nodiscard]] std::vector<int> pids() const override;
  // The server's process id while it runs (from its pid file).
  [[nodiscard]] std::optional<int> pid() const;

 private:
  PulseServer(std::filesystem::path root, SoundServerOptions options);

  std::filesystem::path root_;
  SoundServerOptions options_;
  std::map<std::string, std::string> server_environment_;
};

}  // namespace tolva::testing
