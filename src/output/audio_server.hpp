#pragma once
// Which way the output reaches the sound server. On a PipeWire desktop the server is spoken to
// natively: a client of PipeWire's PulseAudio service cannot ask the graph for a period, so it
// runs at the graph's default one (some 20 ms later). Elsewhere SDL chooses, PulseAudio first.
//
// TOLVA_AUDIO forces the choice: `pipewire`, `pulseaudio` (SDL's PulseAudio driver) or `sdl`
// (SDL's own order). Without it, a user's SDL_AUDIODRIVER is SDL's to honour; otherwise PipeWire
// is chosen when its socket answers and no PulseAudio of another make serves the session.

#include <optional>
#include <string>

namespace tolva::audio {

enum class AudioServer { PipeWire, PulseAudio, SdlChoice };

// What the choice looks at, gathered from the environment and the runtime directory.
struct ServerProbe {
  std::optional<std::string> forced;  // TOLVA_AUDIO
  bool sdl_driver_set = false;        // SDL_AUDIODRIVER
  bool pipewire_answers = false;      // a PipeWire socket accepts a connection
  // The program serving the PulseAudio socket (its process name), when one answers.
  std::optional<std::string> pulse_server_program;
};

// The probe of this process's environment: a connection attempt to each socket, no more.
[[nodiscard]] ServerProbe probe_servers();

// The server to use; an unknown TOLVA_AUDIO value counts as unset.
[[nodiscard]] AudioServer choose_audio_server(const ServerProbe& probe);

}  // namespace tolva::audio
