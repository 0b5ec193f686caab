#pragma once
// The output through PipeWire's own client API: a stream that asks the graph for the
// requested period (node.latency) and renders the mixer on PipeWire's realtime data thread.
// SDL's PipeWire driver runs its callback on an ordinary thread and loses blocks at small
// periods on a busy machine; the mixer never allocates, locks or waits, so it may run on the
// realtime thread itself.
//
// The stream goes to the session's default sink; PIPEWIRE_NODE names another (PipeWire's own
// variable, read by its client library).

#include <expected>
#include <memory>

#include "output/output_device.hpp"

namespace tolva::audio {

[[nodiscard]] std::expected<std::unique_ptr<OutputDevice>, AudioOutputError> open_pipewire_output();

}  // namespace tolva::audio
