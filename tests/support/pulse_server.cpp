/*
 * Runs a private PulseAudio daemon below a temporary directory and talks to sound servers by
 * running pactl and parec as child processes. SoundServer holds what both kinds share: its queries
 * and recordings depend only on client_environment_, which the concrete server must fill first.
 * PulseServer::start() makes the directories and leaves the launch to restart(), which polls
 * answers() until a client gets through. The daemon detaches from the process that launched it, so
 * stop() and pid() find it through its pid file and watch it in /proc.
 */
#include "pulse_server.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

#include "disk_audio.hpp"
#include "pipewire_server.hpp"

namespace tolva::testing {
namespace {

// Empty when the file is missing or holds no positive number. Zero and negative values must not
// get through, since kill() takes them as process groups.
std::optional<int> read_pid(const std::filesystem::path& pid_file) {
  std::ifstream in(pid_file);
  int pid = 0;
  if (in >> pid && pid > 0) return pid;
  return std::nullopt;
}

ProcessOptions with_environment(const std::map<std::string, std::string>& environment) {
  ProcessOptions options;
  options.set_env = environment;
  return options;
}

// A process that has ended, even if nobody has reaped it yet.
bool process_gone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The state letter follows the command name, which stands in parentheses and may contain a ")"
  // itself, so the last one counts. In "812 (pulseaudio) Z 1" the letter two places after it is Z,
  // a zombie.
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' ||
         text[close + 2] == 'X';
}

}  // namespace

// ---- PulseCapture ---------------------------------------------------------------------------

PulseCapture::PulseCapture(const std::map<std::string, std::string>& environment, int rate,
                           int channels, const std::string& source)
    : recorder_({"parec", "-d", source, "--raw", "--format=s16le", "--rate=" + std::to_string(rate),
                 "--channels=" + std::to_string(channels), "--latency-msec=200"},
                with_environment(environment)),
      channels_(channels) {}

std::size_t PulseCapture::frames() const {
  // A value takes 2 bytes, so 4000 bytes of stereo are 4000 / (2 * 2) = 1000 frames; a frame only
  // partly written is rounded away.
  return recorder_.out().size() / (2 * static_cast<std::size_t>(channels_));
}

bool PulseCapture::wait_for_frames(std::size_t frames, std::chrono::milliseconds timeout) const {
  return poll_until([&] { return this->frames() >= frames; }, timeout);
}

std::vector<std::int16_t> PulseCapture::finish() {
  // SIGINT lets parec end by itself, and SIGKILL follows only if it is still there after ten
  // seconds. The second wait reaps it in that case and otherwise returns the stored status at
  // once. The values are read last, when the file has stopped growing.
  recorder_.signal(SIGINT);
  if (!recorder_.wait(std::chrono::seconds(10))) recorder_.signal(SIGKILL);
  (void)recorder_.wait(std::chrono::seconds(10));
  return values();
}

std::vector<std::int16_t> PulseCapture::values() const {
  const std::string bytes = recorder_.out();
  // The recorder may be in the middle of a value, so an odd last byte is left out.
  std::vector<std::int16_t> recorded(bytes.size() / 2);
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    // The unsigned casts keep a byte of 0x80 or more from spreading its sign over the other half.
    // Bytes 34 12 (hex) give 0x1234 = 4660, and FF FF gives -1.
    const auto low = static_cast<unsigned char>(bytes[2 * i]);
    const auto high = static_cast<unsigned char>(bytes[2 * i + 1]);
    recorded[i] = static_cast<std::int16_t>(low | (high << 8));
  }
  return recorded;
}

std::string server_name(ServerKind kind) {
  return kind == ServerKind::PipeWire ? "PipeWire" : "PulseAudio";
}

std::expected<std::unique_ptr<SoundServer>, std::string> SoundServer::start(
    ServerKind kind, const SoundServerOptions& options) {
  if (kind == ServerKind::PipeWire) {
    auto server = PipeWireServer::start(options);
    if (!server) return std::unexpected(server.error());
    return std::unique_ptr<SoundServer>(std::move(*server));
  }
  auto server = PulseServer::start(options);
  if (!server) return std::unexpected(server.error());
  return std::unique_ptr<SoundServer>(std::move(*server));
}

bool SoundServer::answers() const {
  Process info({"pactl", "info"}, with_environment(client_environment_));
  // A time-out yields an empty optional, which differs from 0 and so counts as no answer. One call
  // can take ten seconds, so a poll on it may overrun its own limit.
  return info.wait(std::chrono::seconds(10)) == 0;
}

std::expected<std::string, std::string> SoundServer::pactl(
    const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  Process command(argv, with_environment(client_environment_));
  // A pactl that hangs takes this path too, with whatever it had written to standard error, which
  // may be nothing; it is killed on return.
  if (command.wait(std::chrono::seconds(10)) != 0) return std::unexpected(command.err());
  return command.out();
}

std::size_t SoundServer::streams() const {
  auto list = pactl({"list", "sink-inputs"});
  // Throws instead of returning 0, so that an unreachable server is not mistaken for one without
  // streams.
  if (!list) throw std::runtime_error("pactl could not list the streams: " + list.error());
  // A paused ("corked") stream is one the server does not run.
  std::size_t running = 0;
  for (const auto& line : lines_of(*list)) {
    if (line.find("Corked: no") != std::string::npos) ++running;
  }
  return running;
}

std::string SoundServer::sink_state() const {
  auto list = pactl({"list", "short", "sinks"});
  if (!list) throw std::runtime_error("pactl could not list the sinks: " + list.error());
  // Lines as "<index>\t<name>\t<driver>\t<format> <channels>ch <rate>Hz\t<state>".
  for (const auto& line : lines_of(*list)) {
    // The tabs on both sides make this match the whole name field, so a sink named out2 is passed
    // over. The state is what follows the last tab.
    if (line.find("\tout\t") == std::string::npos) continue;
    return line.substr(line.rfind('\t') + 1);
  }
  throw std::runtime_error("there is no sink out in: " + *list);
}

void SoundServer::use_in_this_process() const {
  // Existing values are overwritten and stay after the server is gone. Call this before other
  // threads use the environment, since setenv is not thread-safe against getenv.
  for (const auto& [name, value] : client_environment_) setenv(name.c_str(), value.c_str(), 1);
}

std::unique_ptr<PulseCapture> SoundServer::capture(int rate, int channels,
                                                   const std::string& source) const {
  // The wait below has its result dropped: if no frame comes within ten seconds, the capture is
  // returned all the same and frames() is still 0.
  auto capture = std::make_unique<PulseCapture>(client_environment_, rate, channels, source);
  // Recording starts once the server has linked the recorder, a moment after it connects:
  // until then a sound would go unheard.
  (void)capture->wait_for_frames(1, std::chrono::seconds(10));
  return capture;
}

// ---- PulseServer ----------------------------------------------------------------------------

PulseServer::PulseServer(std::filesystem::path root, SoundServerOptions options)
    : root_(std::move(root)), options_(options) {
  const auto runtime = root_ / "run";
  const auto home = root_ / "home";
  // restart() builds this same path again for the daemon's socket module, so the two must be
  // changed together or clients will look in the wrong place.
  const std::string socket = (runtime / "native").string();
  // As root, pulseaudio still runs as a per-user daemon when it gets its own directories.
  server_environment_ = {{"XDG_RUNTIME_DIR", runtime.string()},
                         {"HOME", home.string()},
                         {"XDG_CONFIG_HOME", (home / ".config").string()},
                         {"XDG_STATE_HOME", (home / ".state").string()},
                         {"PULSE_RUNTIME_PATH", (runtime / "pulse").string()},
                         {"PULSE_STATE_PATH", (home / "state").string()},
                         {"PULSE_SERVER", "unix:" + socket}};
  // Naming SDL's driver pins clients to PulseAudio, so SDL does not probe for another sound
  // system.
  client_environment_ = {{"XDG_RUNTIME_DIR", runtime.string()},
                         {"PULSE_SERVER", "unix:" + socket},
                         {"PULSE_COOKIE", (home / "cookie").string()},
                         {"SDL_AUDIODRIVER", "pulseaudio"}};
}

std::expected<std::unique_ptr<PulseServer>, std::string> PulseServer::start(
    const SoundServerOptions& options) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tolva-pulse-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return std::unexpected(std::string("mkdtemp failed"));
  // The constructor is private, out of make_unique's reach. From here on the object owns the
  // directory: an early error return destroys it, which stops whatever was started and removes the
  // files.
  std::unique_ptr<PulseServer> server(new PulseServer(pattern, options));
  std::filesystem::create_directories(server->root_ / "run");
  std::filesystem::create_directories(server->root_ / "home" / ".config");
  // A runtime directory has to be accessible to its owner alone.
  chmod((server->root_ / "run").c_str(), 0700);
  if (auto started = server->restart(); !started) return std::unexpected(started.error());
  return server;
}

std::expected<void, std::string> PulseServer::restart() {
  const std::string socket = (root_ / "run" / "native").string();
  // With -n the default startup script is skipped, so only the modules loaded here exist, and
  // `out` is the default for being the only sink. The negative idle time keeps the daemon alive
  // without clients, and --disallow-exit=no is what lets stop() end it through pactl.
  std::vector<std::string> argv{
      "pulseaudio",
      "--daemonize=yes",
      "--exit-idle-time=-1",
      "--system=false",
      "-n",
      "--use-pid-file=yes",
      "--realtime=no",
      "--high-priority=no",
      "--disallow-exit=no",
      "--log-target=stderr",
      "--load=module-null-sink sink_name=out rate=" + std::to_string(options_.rate),
      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket};
  // Any value that is set loads the module, 0 included; only an empty option leaves the sink
  // unsuspended.
  if (options_.suspend_after_seconds) {
    argv.push_back("--load=module-suspend-on-idle timeout=" +
                   std::to_string(*options_.suspend_after_seconds));
  }
  // This Process is just the launcher: with --daemonize=yes it exits once the daemon has started
  // or failed, and the daemon lives on after the Process is destroyed.
  Process daemon(argv, with_environment(server_environment_));
  const auto status = daemon.wait(std::chrono::seconds(30));
  // A launcher that hangs has no status, which also differs from 0 and is reported as "none".
  if (status != 0) {
    return std::unexpected("pulseaudio did not start (status " +
                           (status ? std::to_string(*status) : std::string("none")) +
                           "): " + daemon.err());
  }
  if (!poll_until([&] { return answers(); }, std::chrono::seconds(15))) {
    return std::unexpected("pulseaudio does not answer: " + daemon.err());
  }
  return {};
}

PulseServer::~PulseServer() {
  // Must come before the removal, because stop() finds the daemon through the pid file and the
  // socket below root_.
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

void PulseServer::stop() {
  // Read before the server is asked to end, because it removes its pid file on the way out.
  // Without a pid the exit request is still sent, but there is nothing to wait for or kill.
  const auto pid = read_pid(root_ / "run" / "pulse" / "pid");
  if (pid && process_gone(*pid)) return;  // stopped already
  {
    Process exit({"pactl", "exit"}, with_environment(client_environment_));
    (void)exit.wait(std::chrono::seconds(10));
  }
  // The daemon is no child of this process, so waitpid cannot be used and its end is watched in
  // /proc. One still there after ten seconds is killed.
  if (pid && !poll_until([&] { return process_gone(*pid); }, std::chrono::seconds(10))) {
    kill(*pid, SIGKILL);
  }
}

std::optional<int> PulseServer::pid() const {
  const auto pid = read_pid(root_ / "run" / "pulse" / "pid");
  // The pid file can outlast a server that was killed, so the number counts only while its process
  // is alive.
  if (!pid || process_gone(*pid)) return std::nullopt;
  return pid;
}

std::vector<int> PulseServer::pids() const {
  // PulseAudio serves from a single process, so the list has one entry, or none when it is not
  // running.
  if (auto running = pid()) return {*running};
  return {};
}

}  // namespace tolva::testing
