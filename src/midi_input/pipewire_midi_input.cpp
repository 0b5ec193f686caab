#include "midi_input/pipewire_midi_input.hpp"

#include <pipewire/filter.h>
#include <pipewire/pipewire.h>
#include <spa/control/control.h>
#include <spa/pod/iter.h>
#include <spa/utils/string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/unique_fd.hpp"
#include "midi/source_parsers.hpp"
#include "midi_input/note_hand_over.hpp"

namespace tolva::midi {
namespace {

// A note reaches the node only at the start of a graph cycle, and its sound goes out in the
// output's next one: a note waits about a cycle longer than a key. The group the node runs in
// (its sources, and the sampler's output when they share a driver) runs at the shortest
// latency any of its nodes asks for, so this bounds that wait at 1.3 ms, at the cost of a short
// cycle while a MIDI source is linked. Only a configuration with `midi` makes the node.
constexpr const char* kNodeLatency = "64/48000";
// PipeWire merges every link into one input port into one sequence of events, ordered by time,
// which says nothing of the source each came from. So each source the node links gets an input
// port of its own, and each port a parser of its own (midi/source_parsers.hpp): a source in the
// middle of a split system exclusive message leaves the others' notes alone. The ports are made
// with the node, a fixed number of them, so that the data thread's list never changes; a port
// whose source goes is given to the next one. Past this many sources at once, the newer ones
// share the last port.
constexpr std::size_t kSourcePorts = 16;

void init_pipewire() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// A MIDI port somewhere in the graph, as the registry announced it.
struct GraphPort {
  std::uint32_t node = SPA_ID_INVALID;
  bool output = false;
  std::string name;
};

// The name of the node's input port `index`: "input" for the first, as before any source is
// linked tools see it, then "input-2" to "input-16".
std::string input_port_name(std::size_t index) {
  return index == 0 ? std::string("input") : "input-" + std::to_string(index + 1);
}

// One of the node's input ports.
struct InputPort {
  void* port = nullptr;  // made before the filter connects; the data thread dequeues from it
  // Raised by the loop thread when a new source takes the port; the data thread then restarts
  // the port's parser before it reads the port again.
  std::atomic<std::uint32_t> generation{0};
  std::uint32_t generation_read = 0;      // data
  std::uint32_t global = SPA_ID_INVALID;  // loop: the port's id in the graph, once announced
  std::uint32_t source = SPA_ID_INVALID;  // loop: the source port linked to it; none: free
};

// A link from a source into the node, and the input port it ends at: one the node made, or
// (no proxy) one that someone else made, such as a session manager or a user with a patchbay.
struct SourceLink {
  pw_proxy* proxy = nullptr;
  std::size_t input = 0;
};

// The thread loop runs PipeWire's events (members marked "loop": touched on the loop thread or
// with its lock held); the filter's process callback runs on the client's real-time data thread
// ("data"); the worker thread ("worker") owns the object and drains the ring.
class PipeWireMidiInput final : public MidiInput {
 public:
  explicit PipeWireMidiInput(const NoteTable& table) : table_(table) {}
  PipeWireMidiInput(const PipeWireMidiInput&) = delete;
  PipeWireMidiInput& operator=(const PipeWireMidiInput&) = delete;

  ~PipeWireMidiInput() override {
    if (!loop_) return;
    pw_thread_loop_lock(loop_);
    for (auto& [port, link] : links_) {
      if (link.proxy) pw_proxy_destroy(link.proxy);
    }
    links_.clear();
    if (filter_) {
      spa_hook_remove(&filter_listener_);
      pw_filter_destroy(filter_);
    }
    if (registry_) {
      spa_hook_remove(&registry_listener_);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    }
    if (core_) pw_core_disconnect(core_);
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
    if (context_) pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
  }

  std::expected<void, std::string> connect() {
    bell_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!bell_) return std::unexpected("cannot create an eventfd");
    init_pipewire();
    loop_ = pw_thread_loop_new("tolva-midi", nullptr);
    if (!loop_) return std::unexpected("cannot create a PipeWire loop");
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_),
                              pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (!context_) return std::unexpected("cannot create a PipeWire context");
    if (pw_thread_loop_start(loop_) != 0) return std::unexpected("cannot start the PipeWire loop");
    pw_thread_loop_lock(loop_);
    auto made = make_node();
    pw_thread_loop_unlock(loop_);
    return made;
  }

  int descriptor() const override { return bell_.get(); }

  void drain(const std::function<void(const MatchedNote&)>& take) override {
    std::uint64_t rung = 0;
    (void)::read(bell_.get(), &rung, sizeof rung);  // before the ring: no note is left unseen
    hand_over_.drain(take);
  }

 private:
  // loop: with the lock held.
  std::expected<void, std::string> make_node() {
    core_ = pw_context_connect(context_, nullptr, 0);
    if (!core_) return std::unexpected("no server answers");
    // A MIDI input stream: the session manager offers streams and audio devices as targets, so
    // `pw-midiplay --target tolva-sampler-midi` finds the node; without node.autoconnect the
    // session manager links nothing of ours itself.
    filter_ = pw_filter_new(
        core_, "Tolva Sampler",
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Midi", PW_KEY_MEDIA_CATEGORY, "Playback",
                          PW_KEY_MEDIA_ROLE, "Production", PW_KEY_MEDIA_CLASS, "Stream/Input/Midi",
                          PW_KEY_NODE_NAME, kPipeWireMidiNodeName, PW_KEY_NODE_DESCRIPTION,
                          "Tolva Sampler", PW_KEY_APP_NAME, "Tolva Sampler", PW_KEY_APP_ID,
                          "io.github.tolva.Sampler", PW_KEY_NODE_LATENCY, kNodeLatency,
                          PW_KEY_NODE_WANT_DRIVER, "true", nullptr));
    if (!filter_) return std::unexpected("cannot create a PipeWire filter");
    pw_filter_add_listener(filter_, &filter_listener_, &kFilterEvents, this);
    for (std::size_t index = 0; index < kSourcePorts; ++index) {
      inputs_[index].port = pw_filter_add_port(
          filter_, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
          pw_properties_new(PW_KEY_FORMAT_DSP, "8 bit raw midi", PW_KEY_PORT_NAME,
                            input_port_name(index).c_str(), nullptr),
          nullptr, 0);
      if (!inputs_[index].port) return std::unexpected("cannot add the MIDI port");
    }
    if (pw_filter_connect(filter_, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) != 0) {
      return std::unexpected("the PipeWire filter cannot connect");
    }
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    if (!registry_) return std::unexpected("cannot watch the PipeWire registry");
    pw_registry_add_listener(registry_, &registry_listener_, &kRegistryEvents, this);
    return {};
  }

  // Data thread: reads the ports' MIDI events into matched notes. Allocates nothing, takes no
  // lock; the bell is an eventfd, whose write never blocks.
  static void on_process(void* data, spa_io_position*) {
    auto* self = static_cast<PipeWireMidiInput*>(data);
    // Note-offs that found the queue full go first, now that the worker may have made room.
    bool handed = self->hand_over_.flush();
    for (std::size_t index = 0; index < kSourcePorts; ++index) {
      InputPort& input = self->inputs_[index];
      const std::uint32_t generation = input.generation.load(std::memory_order_acquire);
      if (generation != input.generation_read) {
        input.generation_read = generation;
        self->parsers_.restart(index);
      }
      // Every buffer that waits, not one a cycle: after a late cycle two can wait, and taking one
      // would leave every later note a cycle behind.
      while (pw_buffer* buffer = pw_filter_dequeue_buffer(input.port)) {
        handed |= self->take_buffer(index, *buffer);
        pw_filter_queue_buffer(input.port, buffer);
      }
    }
    if (handed) {
      const std::uint64_t one = 1;
      (void)::write(self->bell_.get(), &one, sizeof one);
    }
  }

  // Data thread: true when a note went to the worker.
  bool take_buffer(std::size_t input, const pw_buffer& buffer) {
    const spa_data& block = buffer.buffer->datas[0];
    if (!block.data || !block.chunk) return false;
    auto* pod = static_cast<spa_pod*>(
        spa_pod_from_data(block.data, block.maxsize, block.chunk->offset, block.chunk->size));
    if (!pod || !spa_pod_is_sequence(pod)) return false;
    bool handed = false;
    spa_pod_control* control = nullptr;
    SPA_POD_SEQUENCE_FOREACH(reinterpret_cast<spa_pod_sequence*>(pod), control) {
      if (control->type != SPA_CONTROL_Midi) continue;
      const auto* bytes = static_cast<const std::uint8_t*>(SPA_POD_BODY(&control->value));
      const std::uint32_t size = SPA_POD_BODY_SIZE(&control->value);
      for (std::uint32_t i = 0; i < size; ++i) handed |= take_byte(input, bytes[i]);
    }
    return handed;
  }

  // Data thread.
  bool take_byte(std::size_t input, std::uint8_t byte) {
    const auto event = parsers_.feed(input, byte);
    if (!event) return false;
    const auto bank = table_.find(event->channel, event->note);
    return bank && hand_over_.hand(MatchedNote{*event, *bank});
  }

  // Loop thread: once the node has its id, it can be linked.
  static void on_state_changed(void* data, pw_filter_state, pw_filter_state state, const char*) {
    auto* self = static_cast<PipeWireMidiInput*>(data);
    if (state == PW_FILTER_STATE_PAUSED || state == PW_FILTER_STATE_STREAMING) {
      self->own_node_ = pw_filter_get_node_id(self->filter_);
      self->link_sources();
    }
  }

  // Loop thread: every MIDI port there is, and those that come later.
  static void on_global(void* data, std::uint32_t id, std::uint32_t, const char* type,
                        std::uint32_t, const spa_dict* props) {
    auto* self = static_cast<PipeWireMidiInput*>(data);
    if (props && spa_streq(type, PW_TYPE_INTERFACE_Link)) {
      self->take_link(*props);
      return;
    }
    if (!props || !spa_streq(type, PW_TYPE_INTERFACE_Port)) return;
    const char* format = spa_dict_lookup(props, PW_KEY_FORMAT_DSP);
    const char* direction = spa_dict_lookup(props, PW_KEY_PORT_DIRECTION);
    const char* node = spa_dict_lookup(props, PW_KEY_NODE_ID);
    const char* name = spa_dict_lookup(props, PW_KEY_PORT_NAME);
    if (!format || !spa_streq(format, "8 bit raw midi") || !direction || !node) return;
    GraphPort port;
    port.node = static_cast<std::uint32_t>(std::strtoul(node, nullptr, 10));
    port.output = spa_streq(direction, "out");
    if (name) port.name = name;
    self->ports_[id] = port;
    self->link_sources();
  }

  static void on_global_remove(void* data, std::uint32_t id) {
    auto* self = static_cast<PipeWireMidiInput*>(data);
    self->ports_.erase(id);
    if (auto link = self->links_.find(id); link != self->links_.end()) {
      if (link->second.proxy) pw_proxy_destroy(link->second.proxy);
      InputPort& input = self->inputs_[link->second.input];
      if (input.source == id) input.source = SPA_ID_INVALID;
      self->links_.erase(link);
    }
    for (InputPort& input : self->inputs_) {
      if (input.global == id) input.global = SPA_ID_INVALID;
    }
  }

  // Loop thread: a link into one of the node's input ports. A source that someone else links
  // is not linked again by the node: one that reached two input ports would play each note
  // twice. When the node has linked it already, to another port, its own link goes.
  void take_link(const spa_dict& props) {
    const char* output_port = spa_dict_lookup(&props, PW_KEY_LINK_OUTPUT_PORT);
    const char* input_port = spa_dict_lookup(&props, PW_KEY_LINK_INPUT_PORT);
    if (!output_port || !input_port) return;
    const auto source = static_cast<std::uint32_t>(std::strtoul(output_port, nullptr, 10));
    const auto global = static_cast<std::uint32_t>(std::strtoul(input_port, nullptr, 10));
    for (std::size_t index = 0; index < kSourcePorts; ++index) {
      if (inputs_[index].global != global || global == SPA_ID_INVALID) continue;
      auto link = links_.find(source);
      if (link == links_.end()) {
        links_[source] = SourceLink{nullptr, index};
      } else if (link->second.input != index && link->second.proxy) {
        pw_proxy_destroy(link->second.proxy);
        if (inputs_[link->second.input].source == source) {
          inputs_[link->second.input].source = SPA_ID_INVALID;
        }
        link->second = SourceLink{nullptr, index};
      }
      return;
    }
  }

  // Loop thread: links every MIDI source port that is not linked to ours yet, each to a free
  // input port. A link that someone else has made to the same port already is refused by the
  // server, which does no harm.
  void link_sources() {
    if (own_node_ == SPA_ID_INVALID) return;
    for (const auto& [id, port] : ports_) {
      if (port.node != own_node_ || port.output) continue;
      for (std::size_t index = 0; index < kSourcePorts; ++index) {
        if (port.name == input_port_name(index)) inputs_[index].global = id;
      }
    }
    for (const auto& [id, port] : ports_) {
      if (!port.output || port.node == own_node_ || links_.contains(id)) continue;
      const std::optional<std::size_t> input = free_input();
      if (!input) return;  // the node's own ports are not announced yet
      if (inputs_[*input].source == SPA_ID_INVALID) {
        inputs_[*input].source = id;
        inputs_[*input].generation.fetch_add(1, std::memory_order_release);
      }
      const std::string output_node = std::to_string(port.node);
      const std::string output_port = std::to_string(id);
      const std::string input_node = std::to_string(own_node_);
      const std::string input_port = std::to_string(inputs_[*input].global);
      pw_properties* props = pw_properties_new(
          PW_KEY_LINK_OUTPUT_NODE, output_node.c_str(), PW_KEY_LINK_OUTPUT_PORT,
          output_port.c_str(), PW_KEY_LINK_INPUT_NODE, input_node.c_str(), PW_KEY_LINK_INPUT_PORT,
          input_port.c_str(), PW_KEY_OBJECT_LINGER, "false", nullptr);
      auto* link = static_cast<pw_proxy*>(pw_core_create_object(
          core_, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
      pw_properties_free(props);
      if (link) links_[id] = SourceLink{link, *input};
    }
  }

  // Loop thread: the first announced input port without a source; when every one has a source,
  // the last one, which the newer sources share.
  std::optional<std::size_t> free_input() const {
    for (std::size_t index = 0; index < kSourcePorts; ++index) {
      if (inputs_[index].global == SPA_ID_INVALID) return std::nullopt;
      if (inputs_[index].source == SPA_ID_INVALID) return index;
    }
    return kSourcePorts - 1;
  }

  static constexpr pw_filter_events kFilterEvents = [] {
    pw_filter_events events{};
    events.version = PW_VERSION_FILTER_EVENTS;
    events.state_changed = &on_state_changed;
    events.process = &on_process;
    return events;
  }();
  static constexpr pw_registry_events kRegistryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = &on_global;
    events.global_remove = &on_global_remove;
    return events;
  }();

  const NoteTable table_;                // fixed before the node exists
  UniqueFd bell_;                        // data thread rings it; worker reads it
  NoteHandOver hand_over_;               // data thread hands notes over; worker drains
  SourceParsers<kSourcePorts> parsers_;  // data: one for each input port
  std::array<InputPort, kSourcePorts> inputs_;
  pw_thread_loop* loop_ = nullptr;           // worker
  pw_context* context_ = nullptr;            // worker
  pw_core* core_ = nullptr;                  // loop
  pw_filter* filter_ = nullptr;              // loop; the data thread reads it while it exists
  spa_hook filter_listener_{};               // loop
  pw_registry* registry_ = nullptr;          // loop
  spa_hook registry_listener_{};             // loop
  std::uint32_t own_node_ = SPA_ID_INVALID;  // loop
  std::unordered_map<std::uint32_t, GraphPort> ports_;   // loop: MIDI ports by global id
  std::unordered_map<std::uint32_t, SourceLink> links_;  // loop: our links, by source port
};

}  // namespace

std::expected<std::unique_ptr<MidiInput>, std::string> open_pipewire_midi_input(
    const NoteTable& table) {
  auto input = std::make_unique<PipeWireMidiInput>(table);
  if (auto connected = input->connect(); !connected) return std::unexpected(connected.error());
  return input;
}

}  // namespace tolva::midi
