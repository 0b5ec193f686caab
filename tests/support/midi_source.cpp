// tolva-test-midi-source: a MIDI source node of the graph for the system tests and the bench, on
// PipeWire's own client API. Its node, "tolva-test-midi-source", has one MIDI output port, and
// nothing links it but the sampler. It prints "ready" once its port is in the graph, then reads
// commands from the file (a named pipe) its argument names, one a line:
//   on <channel> <note> <velocity>   a note-on at the next graph cycle
//   off <channel> <note>             a note-off
//   flood                            from now on, in every cycle: clock and active sensing
//                                    bytes, a 1 KiB system exclusive message, notes on every
//                                    channel (note 100) and a run of running-status notes
// and "sent" after each note once it has left in a cycle (first in it, so that the flood never
// pushes it out of a full buffer).

#include <pipewire/filter.h>
#include <pipewire/pipewire.h>
#include <spa/control/control.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Source {
  pw_thread_loop* loop = nullptr;
  pw_filter* filter = nullptr;
  void* port = nullptr;
  // A note waiting for the next cycle: its three bytes, bit 24 set while one waits.
  std::atomic<std::uint32_t> pending{0};
  std::atomic<bool> sent{false};
  std::atomic<bool> flood{false};
};

void add_message(spa_pod_builder& builder, const std::vector<std::uint8_t>& bytes) {
  spa_pod_builder_control(&builder, 0, SPA_CONTROL_Midi);
  spa_pod_builder_bytes(&builder, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

void on_process(void* data, spa_io_position*) {
  auto* source = static_cast<Source*>(data);
  pw_buffer* buffer = pw_filter_dequeue_buffer(source->port);
  if (!buffer) return;
  spa_data& block = buffer->buffer->datas[0];
  if (!block.data) return;
  spa_pod_builder builder;
  spa_pod_builder_init(&builder, block.data, block.maxsize);
  spa_pod_frame frame{};
  spa_pod_builder_push_sequence(&builder, &frame, 0);
  const std::uint32_t pending = source->pending.exchange(0);
  if (pending != 0) {
    add_message(builder,
                {static_cast<std::uint8_t>(pending >> 16), static_cast<std::uint8_t>(pending >> 8),
                 static_cast<std::uint8_t>(pending)});
    source->sent.store(true);
  }
  if (source->flood.load()) {
    for (int i = 0; i < 8; ++i) add_message(builder, {0xF8});
    add_message(builder, {0xFE});
    static const std::vector<std::uint8_t> sysex = [] {
      std::vector<std::uint8_t> made(1024, 0x42);
      made.front() = 0xF0;
      made.back() = 0xF7;
      return made;
    }();
    add_message(builder, sysex);
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
      add_message(builder, {static_cast<std::uint8_t>(0x90 | channel), 100, 64});
      add_message(builder, {static_cast<std::uint8_t>(0x80 | channel), 100, 0});
    }
    add_message(builder, {0x90, 101, 1, 102, 1, 101, 0, 102, 0});
  }
  spa_pod_builder_pop(&builder, &frame);
  if (builder.state.offset > block.maxsize) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
      std::fprintf(stderr, "the buffer of %u bytes overflowed\n", block.maxsize);
  }
  block.chunk->offset = 0;
  block.chunk->stride = 1;
  block.chunk->size = builder.state.offset;
  pw_filter_queue_buffer(source->port, buffer);
}

void on_state_changed(void* data, pw_filter_state, pw_filter_state state, const char*) {
  if (state == PW_FILTER_STATE_PAUSED || state == PW_FILTER_STATE_STREAMING) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) {
      std::printf("ready\n");
      std::fflush(stdout);
    }
  }
  (void)data;
}

constexpr pw_filter_events kEvents = [] {
  pw_filter_events events{};
  events.version = PW_VERSION_FILTER_EVENTS;
  events.state_changed = &on_state_changed;
  events.process = &on_process;
  return events;
}();

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tolva-test-midi-source COMMAND-PIPE\n");
    return 2;
  }
  pw_init(nullptr, nullptr);
  Source source;
  source.loop = pw_thread_loop_new("midi-source", nullptr);
  source.filter = pw_filter_new_simple(
      pw_thread_loop_get_loop(source.loop), "tolva-test-midi-source",
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Midi", PW_KEY_MEDIA_CLASS, "Midi/Source",
                        PW_KEY_NODE_NAME, "tolva-test-midi-source", PW_KEY_NODE_LATENCY,
                        "128/48000", PW_KEY_NODE_ALWAYS_PROCESS, "true", nullptr),
      &kEvents, &source);
  source.port = pw_filter_add_port(
      source.filter, PW_DIRECTION_OUTPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
      pw_properties_new(PW_KEY_FORMAT_DSP, "8 bit raw midi", PW_KEY_PORT_NAME, "output", nullptr),
      nullptr, 0);
  if (pw_filter_connect(source.filter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) != 0) {
    std::fprintf(stderr, "cannot connect\n");
    return 1;
  }
  pw_thread_loop_start(source.loop);

  std::ifstream commands(argv[1]);
  std::string line;
  while (std::getline(commands, line)) {
    std::istringstream words(line);
    std::string command;
    unsigned channel = 1, note = 0, velocity = 0;
    words >> command;
    if (command == "flood") {
      source.flood.store(true);
      continue;
    }
    words >> channel >> note >> velocity;
    const std::uint32_t status = (command == "on" ? 0x90u : 0x80u) | ((channel - 1) & 15);
    source.sent.store(false);
    source.pending.store((1u << 24) | (status << 16) | ((note & 127) << 8) | (velocity & 127));
    while (!source.sent.load()) usleep(500);
    std::printf("sent\n");
    std::fflush(stdout);
  }
  pw_thread_loop_stop(source.loop);
  pw_filter_destroy(source.filter);
  pw_thread_loop_destroy(source.loop);
  pw_deinit();
  return 0;
}
