#include "output/audio_server.hpp"

#include <cstdlib>
#include <fstream>

#include "base/unix_socket.hpp"

namespace tolva::audio {
namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// PipeWire's socket: PIPEWIRE_REMOTE when it names a path, else pipewire-0 in the runtime
// directory.
std::optional<std::string> pipewire_socket() {
  auto remote = environment("PIPEWIRE_REMOTE");
  if (remote && remote->front() == '/') return remote;
  auto runtime = environment("PIPEWIRE_RUNTIME_DIR");
  if (!runtime) runtime = environment("XDG_RUNTIME_DIR");
  if (!runtime) return std::nullopt;
  return *runtime + "/" + (remote ? *remote : std::string("pipewire-0"));
}

// PulseAudio's socket: PULSE_SERVER when it names a local one, else pulse/native in the
// runtime directory.
std::optional<std::string> pulse_socket() {
  if (auto server = environment("PULSE_SERVER")) {
    if (server->starts_with("unix:")) return server->substr(5);
    if (server->front() == '/') return server;
    return std::nullopt;  // a remote server: nothing to learn here
  }
  auto runtime = environment("XDG_RUNTIME_DIR");
  if (!runtime) return std::nullopt;
  return *runtime + "/pulse/native";
}

// The name of the process at the other end of a connection to `path`.
std::optional<std::string> peer_program(const std::string& path) {
  const auto connected = unix_socket::connect_to(path);
  if (!connected) return std::nullopt;
  const auto peer = unix_socket::peer_credentials(connected->get());
  if (!peer) return std::nullopt;
  std::ifstream comm("/proc/" + std::to_string(peer->pid) + "/comm");
  std::string name;
  if (!std::getline(comm, name)) return std::string();  // answers, but whose is unknown
  return name;
}

}  // namespace

ServerProbe probe_servers() {
  ServerProbe probe;
  probe.forced = environment("TOLVA_AUDIO");
  probe.sdl_driver_set = environment("SDL_AUDIODRIVER").has_value();
  if (probe.forced || probe.sdl_driver_set) return probe;  // the choice is made already
  if (auto path = pipewire_socket()) {
    probe.pipewire_answers = unix_socket::connect_to(*path).has_value();
  }
  if (auto path = pulse_socket()) probe.pulse_server_program = peer_program(*path);
  return probe;
}

AudioServer choose_audio_server(const ServerProbe& probe) {
  if (probe.forced == "pipewire") return AudioServer::PipeWire;
  if (probe.forced == "pulseaudio") return AudioServer::PulseAudio;
  if (probe.forced == "sdl" || probe.sdl_driver_set) return AudioServer::SdlChoice;
  if (!probe.pipewire_answers) return AudioServer::SdlChoice;
  // PipeWire beside a PulseAudio daemon (which then owns the sound cards) is not the desktop's
  // sound server; PipeWire's own PulseAudio service is.
  const auto& pulse = probe.pulse_server_program;
  if (pulse && !pulse->starts_with("pipewire")) return AudioServer::SdlChoice;
  return AudioServer::PipeWire;
}

}  // namespace tolva::audio
