#pragma once
// The virtual microphone on PipeWire: a stream of the speakers' own client with the media class
// Audio/Source, which other programs (a call, OBS, a browser) list as a microphone by its name.
//
// Why a stream of ours and not a node of the adapter factory: a source made by the adapter
// factory (a null-audio-sink with that class) would need a second stream of ours to feed it, one
// more hop and one more cycle on the way; a stream renders the microphone's mixer itself, on the
// client's realtime data thread, beside the speakers' stream, in the same graph cycles, so both
// outputs carry a play from the same cycle. And a node of our client's ends with the client,
// however the process ends: the server removes a client's objects when its socket closes.
//
// With a `voice`, a capture stream of the same client takes the user's microphone (the default
// source, or the node named) and the source adds it, through a jitter buffer that follows the
// microphone's clock, to what it carries; the speakers never get it, so it cannot feed back
// through them. The capture's source is chosen from the registry and is never a sampler's own
// microphone, so the voice cannot feed back through the microphone either; while there is none,
// the voice is silent and the sampler says so.
//
// Only the PipeWire device's own file uses this; the library's types stay declared, not included.

#include <cstdint>
#include <expected>
#include <memory>

#include "mix/mixer.hpp"
#include "output/output_device.hpp"
#include "output/output_error.hpp"

struct pw_core;

namespace tolva::audio {

class PipeWireMicrophone {
 public:
  virtual ~PipeWireMicrophone() = default;  // with the loop's lock held: ends both streams
};

// With the loop's lock held: the source (and the voice's capture) on `core`, rendering `mixer`
// at `rate` in stereo.
[[nodiscard]] std::expected<std::unique_ptr<PipeWireMicrophone>, AudioOutputError>
make_pipewire_microphone(pw_core* core, Mixer& mixer, const VirtualMicrophone& microphone,
                         std::uint32_t rate);

}  // namespace tolva::audio
