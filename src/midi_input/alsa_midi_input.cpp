#include "midi_input/alsa_midi_input.hpp"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <cstdint>
#include <string>

namespace tolva::midi {
namespace {

// ALSA's library prints its own errors on standard error; the reason it fails is said by us.
void quiet_alsa_error(const char*, int, const char*, int, const char*, ...) {}

// A sequencer client with one writable port, subscribed to every readable port of the other
// clients, and to the ports the system announces later. The sequencer hands over events it has
// parsed already, so no byte stream is read here; the worker thread owns all of it.
class AlsaMidiInput final : public MidiInput {
 public:
  explicit AlsaMidiInput(const NoteTable& table) : table_(table) {}
  AlsaMidiInput(const AlsaMidiInput&) = delete;
  AlsaMidiInput& operator=(const AlsaMidiInput&) = delete;
  ~AlsaMidiInput() override {
    if (seq_) snd_seq_close(seq_);
  }

  std::expected<void, std::string> open() {
    snd_lib_error_set_handler(&quiet_alsa_error);
    if (const int opened = snd_seq_open(&seq_, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK);
        opened < 0) {
      seq_ = nullptr;
      return std::unexpected(std::string(snd_strerror(opened)));
    }
    snd_seq_set_client_name(seq_, "Tolva Sampler");
    port_ = snd_seq_create_simple_port(
        seq_, "Tolva Sampler", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port_ < 0) return std::unexpected(std::string(snd_strerror(port_)));
    client_ = snd_seq_client_id(seq_);
    // New ports are announced there.
    (void)snd_seq_connect_from(seq_, port_, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
    subscribe_to_every_port();
    pollfd wanted{};
    if (snd_seq_poll_descriptors(seq_, &wanted, 1, POLLIN) != 1) {
      return std::unexpected("no descriptor to wait on");
    }
    descriptor_ = wanted.fd;
    return {};
  }

  int descriptor() const override { return descriptor_; }

  void drain(const std::function<void(const MatchedNote&)>& take) override {
    snd_seq_event_t* event = nullptr;
    for (;;) {
      const int read = snd_seq_event_input(seq_, &event);
      if (read == -ENOSPC) continue;  // the queue overran: what is left still counts
      if (read < 0 || !event) return;
      handle(*event, take);
    }
  }

 private:
  void handle(const snd_seq_event_t& event, const std::function<void(const MatchedNote&)>& take) {
    if (event.type == SND_SEQ_EVENT_PORT_START) {
      subscribe(event.data.addr.client, event.data.addr.port);
      return;
    }
    if (event.type != SND_SEQ_EVENT_NOTEON && event.type != SND_SEQ_EVENT_NOTEOFF) return;
    NoteEvent note;
    note.channel = static_cast<std::uint8_t>((event.data.note.channel & 15) + 1);
    note.note = event.data.note.note & 127;
    note.velocity = event.data.note.velocity & 127;
    note.kind = event.type == SND_SEQ_EVENT_NOTEON && note.velocity > 0 ? NoteEvent::Kind::On
                                                                        : NoteEvent::Kind::Off;
    if (const auto bank = table_.find(note.channel, note.note)) take(MatchedNote{note, *bank});
  }

  void subscribe_to_every_port() {
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq_, client) >= 0) {
      const int id = snd_seq_client_info_get_client(client);
      snd_seq_port_info_set_client(port, id);
      snd_seq_port_info_set_port(port, -1);
      while (snd_seq_query_next_port(seq_, port) >= 0) {
        subscribe(id, snd_seq_port_info_get_port(port));
      }
    }
  }

  // Subscribes to a port that others may read from; the system's own and ours are left alone.
  void subscribe(int client, int port) {
    if (client == SND_SEQ_CLIENT_SYSTEM || client == client_) return;
    snd_seq_port_info_t* info = nullptr;
    snd_seq_port_info_alloca(&info);
    if (snd_seq_get_any_port_info(seq_, client, port, info) < 0) return;
    const unsigned wanted = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
    if ((snd_seq_port_info_get_capability(info) & wanted) != wanted) return;
    (void)snd_seq_connect_from(seq_, port_, client, port);
  }

  const NoteTable table_;
  snd_seq_t* seq_ = nullptr;
  int port_ = -1;
  int client_ = -1;
  int descriptor_ = -1;
};

}  // namespace

std::expected<std::unique_ptr<MidiInput>, std::string> open_alsa_midi_input(
    const NoteTable& table) {
  auto input = std::make_unique<AlsaMidiInput>(table);
  if (auto opened = input->open(); !opened) return std::unexpected(opened.error());
  return input;
}

}  // namespace tolva::midi
