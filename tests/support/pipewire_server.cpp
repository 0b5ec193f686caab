/*
 * Runs a sound server of its own for a test: a D-Bus daemon, PipeWire, its PulseAudio service and,
 * when asked for, WirePlumber, with their runtime and home directories under one temporary root.
 * start() writes the configuration and brings up the bus, which then stays up until destruction.
 * start_graph() launches the other processes on top of it, polling for an answer where the next
 * step depends on one, and finally loads a null sink named "out". Failures come back as text.
 */
#include "pipewire_server.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

namespace tolva::testing {
namespace {

ProcessOptions with_environment(const std::map<std::string, std::string>& environment) {
  ProcessOptions options;
  options.set_env = environment;
  return options;
}

// Connects instead of looking for the socket file, because the file alone does not show that a
// server is listening on it.
bool accepts_connections(const std::filesystem::path& socket_path) {
  sockaddr_un address{};
  const std::string path = socket_path.string();
  // The path must fit together with its terminating null, which the copy below includes: with the
  // 108 bytes Linux gives sun_path, 107 characters is the longest path accepted.
  if (path.size() >= sizeof(address.sun_path)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const bool connected =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return connected;
}

// Ends `process` with SIGTERM, then SIGKILL if it lingers.
void end(std::unique_ptr<Process>& process) {
  // The pointer is empty when the process was not started or has already been ended, so the
  // destructor can call stop() again after a test has done so.
  if (!process) return;
  process->signal(SIGTERM);
  if (!process->wait(std::chrono::seconds(5))) {
    process->signal(SIGKILL);
    (void)process->wait(std::chrono::seconds(5));
  }
  process.reset();
}

}  // namespace

PipeWireServer::PipeWireServer(std::filesystem::path root, SoundServerOptions options)
    : root_(std::move(root)), options_(options) {
  const auto runtime = root_ / "run";
  const auto home = root_ / "home";
  const std::string bus = "unix:path=" + (runtime / "bus").string();
  const std::string pulse = "unix:" + (runtime / "pulse" / "native").string();
  server_environment_ = {{"XDG_RUNTIME_DIR", runtime.string()},
                         {"HOME", home.string()},
                         {"XDG_CONFIG_HOME", (home / ".config").string()},
                         {"XDG_STATE_HOME", (home / ".state").string()},
                         {"DBUS_SESSION_BUS_ADDRESS", bus},
                         {"PULSE_SERVER", pulse},
                         {"PIPEWIRE_DEBUG", "0"}};
  // Clients get just what leads them to the sockets; the private home and the bus address stay
  // with the servers.
  client_environment_ = {{"XDG_RUNTIME_DIR", runtime.string()}, {"PULSE_SERVER", pulse}};
}

std::expected<std::unique_ptr<PipeWireServer>, std::string> PipeWireServer::start(
    const SoundServerOptions& options) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tolva-pw-XXXXXX").string();
  // mkdtemp replaces the X's in place, so afterwards pattern holds the name of the directory it
  // created.
  if (!mkdtemp(pattern.data())) return std::unexpected(std::string("mkdtemp failed"));
  // From here on the server object owns the directory, so each early return below also ends what
  // was started and removes the files.
  std::unique_ptr<PipeWireServer> server(new PipeWireServer(pattern, options));
  const auto& root = server->root_;
  std::filesystem::create_directories(root / "run");
  // The XDG rules want a runtime directory that only its owner can enter.
  chmod((root / "run").c_str(), 0700);
  const auto config = root / "home" / ".config" / "pipewire" / "pipewire.conf.d";
  std::filesystem::create_directories(config);
  std::filesystem::create_directories(root / "home" / ".state");
  // The unnamed stream closes at the end of the statement, so the file is complete before pipewire
  // starts and reads it. With a single allowed rate, the graph does not switch to the rate of a
  // stream.
  std::ofstream(config / "50-rate.conf")
      << "context.properties = { default.clock.rate = " << options.rate
      << " default.clock.allowed-rates = [ " << options.rate << " ] }\n";
  std::ofstream(root / "bus.conf")
      << "<busconfig><type>session</type><listen>unix:path=" << (root / "run" / "bus").string()
      << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  server->bus_ = std::make_unique<Process>(
      std::vector<std::string>{"dbus-daemon", "--nofork",
                               "--config-file=" + (root / "bus.conf").string()},
      with_environment(server->server_environment_));
  // The servers started next are given this bus address, so the bus has to accept connections
  // first.
  if (!poll_until([&] { return accepts_connections(root / "run" / "bus"); },
                  std::chrono::seconds(10))) {
    return std::unexpected("dbus-daemon does not answer: " + server->bus_->err());
  }
  if (auto started = server->restart(); !started) return std::unexpected(started.error());
  return server;
}

// Leaves the bus alone, so it must already be running.
std::expected<void, std::string> PipeWireServer::restart() {
  return start_graph(true);
}

std::expected<void, std::string> PipeWireServer::restart_without_session_manager() {
  return start_graph(false);
}

std::expected<void, std::string> PipeWireServer::start_graph(bool session_manager) {
  const auto options = with_environment(server_environment_);
  pipewire_ = std::make_unique<Process>(std::vector<std::string>{"pipewire"}, options);
  // Both WirePlumber and pipewire-pulse connect to this socket as clients, so neither is launched
  // before it answers.
  if (!poll_until([&] { return accepts_connections(root_ / "run" / "pipewire-0"); },
                  std::chrono::seconds(15))) {
    return std::unexpected("pipewire does not answer: " + pipewire_->err());
  }
  if (session_manager) {
    session_manager_ = std::make_unique<Process>(std::vector<std::string>{"wireplumber"}, options);
  }
  pulse_service_ = std::make_unique<Process>(std::vector<std::string>{"pipewire-pulse"}, options);
  if (!poll_until([&] { return answers(); }, std::chrono::seconds(15))) {
    return std::unexpected("pipewire-pulse does not answer: " + pulse_service_->err());
  }
  std::vector<std::string> null_sink{"load-module", "module-null-sink", "sink_name=out",
                                     "rate=" + std::to_string(options_.rate), "channels=2"};
  if (options_.suspend_after_seconds) {
    // WirePlumber reads it from the sink's own properties.
    null_sink.push_back("sink_properties=session.suspend-timeout-seconds=" +
                        std::to_string(*options_.suspend_after_seconds));
  }
  if (auto loaded = pactl(null_sink); !loaded) {
    return std::unexpected("no null sink: " + loaded.error());
  }
  // Without a session manager nothing would act on the choice of a default sink, and waiting for
  // it would only run into the time limit; start_session_manager() makes the choice later.
  if (!session_manager) return {};
  return make_default_sink("out");
}

// Completes a graph begun by restart_without_session_manager(), whose sink "out" is already
// loaded.
std::expected<void, std::string> PipeWireServer::start_session_manager() {
  session_manager_ = std::make_unique<Process>(std::vector<std::string>{"wireplumber"},
                                               with_environment(server_environment_));
  return make_default_sink("out");
}

std::expected<void, std::string> PipeWireServer::make_default_sink(const std::string& name) {
  // WirePlumber takes a moment to see the new sink; until then it cannot make it the default.
  if (!poll_until(
          [&] {
            (void)pactl({"set-default-sink", name});
            // The result of the set command is ignored and the name read back decides, so an early
            // refusal just leads to another try. pactl ends its output with a newline, hence
            // "out\n" for "out".
            auto info = pactl({"get-default-sink"});
            return info && *info == name + "\n";
          },
          std::chrono::seconds(15))) {
    return std::unexpected("the sink " + name + " does not become the default");
  }
  return {};
}

// Ends the clients before the pipewire they are connected to, and leaves the bus up so that
// restart() can follow.
void PipeWireServer::stop() {
  end(pulse_service_);
  end(session_manager_);
  end(pipewire_);
}

PipeWireServer::~PipeWireServer() {
  stop();
  end(bus_);
  // Taking an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::vector<int> PipeWireServer::pids() const {
  std::vector<int> running;
  // Points at the members because a unique_ptr cannot be copied into the list. Empty ones are
  // skipped, and the bus is not counted.
  for (const auto* process : {&pipewire_, &session_manager_, &pulse_service_}) {
    if (*process) running.push_back((*process)->pid());
  }
  return running;
}

}  // namespace tolva::testing
