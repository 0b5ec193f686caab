#include "output/pipewire_microphone.hpp"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <string_view>

#include "base/console.hpp"
#include "mix/jitter_buffer.hpp"

namespace tolva::audio {
namespace {

constexpr std::uint32_t kChannels = 2;
constexpr std::uint32_t kFrameBytes = sizeof(float) * kChannels;
// What the source asks the graph for, as the speakers' stream does (kPipeWirePeriodFrames).
constexpr std::uint32_t kLatencyFrames = 128;
// The voice's values in flight between its capture and the source: 170 ms of stereo at 48 kHz,
// far more than a cycle or two, or a capture that delivers 2048 frames at once. Past
// kVoiceBacklog values beyond what the jitter buffer keeps ahead, the oldest are dropped.
constexpr std::size_t kVoiceRing = 16384;
constexpr std::size_t kVoiceBacklog = 2048;
// The stable name other programs may keep in their settings; what they show is the description.
constexpr const char* kSourceNodeName = "tolva-sampler-microphone";
constexpr const char* kVoiceNodeName = "tolva-sampler-voice";
constexpr const char* kAppId = "io.github.tolva.Sampler";

// A source the voice may be taken from, as the registry lists it.
struct VoiceSource {
  std::string name;    // node.name
  std::string serial;  // object.serial: what the capture targets, unique for the session
  int priority = 0;    // priority.session: the session manager's order for a default
};

// Whether a node is a source the voice may take: an audio source, and not a sampler's
// microphone (ours or another sampler's: the registry lists a node with its name, not its
// application), whose voice would come back into it.
bool may_carry_voice(const spa_dict* props) {
  const char* media_class = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
  if (!media_class || std::string_view(media_class).rfind("Audio/Source", 0) != 0) return false;
  const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
  return name && std::string_view(name) != kSourceNodeName;
}

// The node name in a default-source metadata value, {"name":"…"}.
std::string name_in(const char* json) {
  if (!json) return {};
  const std::string_view text(json);
  const auto key = text.find("\"name\"");
  if (key == std::string_view::npos) return {};
  const auto open = text.find('"', text.find(':', key));
  if (open == std::string_view::npos) return {};
  const auto close = text.find('"', open + 1);
  if (close == std::string_view::npos) return {};
  return std::string(text.substr(open + 1, close - open - 1));
}

// Float stereo at `rate`, front left and right: the speakers' stream's own layout.
const spa_pod* stereo_format(spa_pod_builder& builder, std::uint32_t rate) {
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32;
  info.rate = rate;
  info.channels = kChannels;
  info.position[0] = SPA_AUDIO_CHANNEL_FL;
  info.position[1] = SPA_AUDIO_CHANNEL_FR;
  return spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
}

AudioOutputError failure(const std::string& why) {
  return AudioOutputError(AudioOutputError::BackendSpecific{why});
}

// Members marked "data" are touched only on the client's realtime data thread, which runs the
// process callbacks of both streams; the rest only with the loop's lock held.
class Microphone final : public PipeWireMicrophone {
 public:
  Microphone(Mixer& mixer, float voice_gain, bool has_voice)
      : mixer_(&mixer), voice_gain_(voice_gain), has_voice_(has_voice) {}
  Microphone(const Microphone&) = delete;
  Microphone& operator=(const Microphone&) = delete;

  // The source first: its callback reads the jitter buffer the voice fills.
  ~Microphone() override {
    end(source_, source_listener_);
    end_voice();
    if (retry_) pw_loop_destroy_source(loop_, retry_);
    if (metadata_) {
      spa_hook_remove(&metadata_listener_);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata_));
    }
    if (registry_) {
      spa_hook_remove(&core_listener_);
      spa_hook_remove(&registry_listener_);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    }
  }

  std::expected<void, AudioOutputError> offer_source(pw_core* core, const std::string& name,
                                                     std::uint32_t rate) {
    const std::string latency = latency_text(rate);
    // node.always-process and node.want-driver: the source runs in the graph's cycles while no
    // program records it, so that its sounds play on (and end) as the speakers' do.
    pw_properties* properties = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CLASS, "Audio/Source", PW_KEY_APP_NAME,
        "Tolva Sampler", PW_KEY_APP_ID, "io.github.tolva.Sampler", PW_KEY_NODE_NAME,
        kSourceNodeName, PW_KEY_NODE_DESCRIPTION, name.c_str(), PW_KEY_MEDIA_NAME, name.c_str(),
        PW_KEY_NODE_LATENCY, latency.c_str(), PW_KEY_NODE_ALWAYS_PROCESS, "true",
        PW_KEY_NODE_WANT_DRIVER, "true", nullptr);
    source_ = pw_stream_new(core, name.c_str(), properties);
    if (!source_) return std::unexpected(failure("cannot create the microphone's stream"));
    pw_stream_add_listener(source_, &source_listener_, &kSourceEvents, this);
    return connect(source_, PW_DIRECTION_OUTPUT, rate, PW_STREAM_FLAG_NONE,
                   "the microphone's stream cannot connect");
  }

  // The voice: its source is chosen here, from the registry, and never a sampler's own
  // microphone. The capture starts once the source is listed, ends when it goes, and starts again
  // on the next one.
  std::expected<void, AudioOutputError> take_voice(pw_core* core, const std::string& voice,
                                                   std::uint32_t rate) {
    core_ = core;
    voice_name_ = voice;
    rate_ = rate;
    loop_ = pw_context_get_main_loop(pw_core_get_context(core));
    retry_ = pw_loop_add_timer(loop_, &on_retry, this);
    if (!retry_) return std::unexpected(failure("cannot time the voice's capture"));
    registry_ = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    if (!registry_) return std::unexpected(failure("cannot list the sources for the voice"));
    pw_registry_add_listener(registry_, &registry_listener_, &kRegistryEvents, this);
    // Once the registry has listed what exists, a voice without a source says so.
    pending_sync_ = pw_core_sync(core, PW_ID_CORE, 0);
    pw_core_add_listener(core, &core_listener_, &kCoreEvents, this);
    return {};
  }

 private:
  // The source the voice should come from now: the one named, or the default source, or, when
  // the default is a sampler's microphone or unknown, the source the session manager ranks
  // first. None: no source may carry it.
  const VoiceSource* wanted_source() const {
    const std::string& name = voice_name_ == "default" ? default_source_ : voice_name_;
    for (const auto& [id, source] : sources_) {
      if (source.name == name) return &source;
    }
    if (voice_name_ != "default") return nullptr;
    const VoiceSource* first = nullptr;
    for (const auto& [id, source] : sources_) {
      if (!first || source.priority > first->priority) first = &source;
    }
    return first;
  }

  // Loop: the capture follows the wanted source, and a voice without one says so once.
  void follow_voice() {
    if (!listed_) return;
    const VoiceSource* wanted = wanted_source();
    if (wanted && voice_ && wanted->serial == voice_serial_) return;
    end_voice();
    if (!wanted) {
      if (!said_waiting_) {
        said_waiting_ = true;
        if (voice_name_ == "default") {
          console::err(
              "SoundThread: there is no source for the voice but the virtual microphone itself; "
              "the voice is silent until one appears");
        } else {
          console::err(
              "SoundThread: there is no source \"{}\" for the voice; the voice is silent until "
              "it appears",
              voice_name_);
        }
      }
      return;
    }
    said_waiting_ = false;
    if (!capture(*wanted)) {
      console::err("SoundThread: the voice's capture of \"{}\" cannot start", wanted->name);
    }
  }

  // Loop: a capture of `source` alone. The session manager links it to that source and to no
  // other: with node.dont-reconnect it never moves the capture to a default that might be a
  // sampler's microphone; if the source goes, the registry says so and follow_voice() ends it.
  bool capture(const VoiceSource& source) {
    // No latency of its own: the voice comes in whatever blocks its source's graph gives, and
    // the jitter buffer evens them out. Asking a loopback source (a noise filter's, an echo
    // canceller's) for 128 frames stalled its graph when the sampler was started a second time.
    pw_properties* properties = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
        "Communication", PW_KEY_APP_NAME, "Tolva Sampler", PW_KEY_APP_ID, kAppId, PW_KEY_NODE_NAME,
        kVoiceNodeName, PW_KEY_NODE_DESCRIPTION, "Tolva Sampler voice", PW_KEY_TARGET_OBJECT,
        source.serial.c_str(), PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
    pw_stream* stream = pw_stream_new(core_, "Tolva Sampler voice", properties);
    if (!stream) return false;
    voice_.store(stream, std::memory_order_release);
    voice_serial_ = source.serial;
    pw_stream_add_listener(stream, &voice_listener_, &kVoiceEvents, this);
    if (!connect(stream, PW_DIRECTION_INPUT, rate_, PW_STREAM_FLAG_AUTOCONNECT,
                 "the voice's stream cannot connect")
             .has_value()) {
      end_voice();
      return false;
    }
    return true;
  }

  // Loop: the session manager refused the capture (it ends a capture whose target it does not
  // know yet, or no longer): it is made again in a while, if its source is still wanted.
  static void on_voice_state(void* data, pw_stream_state, pw_stream_state state, const char*) {
    auto* self = static_cast<Microphone*>(data);
    if (state != PW_STREAM_STATE_ERROR && state != PW_STREAM_STATE_UNCONNECTED) return;
    timespec in_a_while{};
    in_a_while.tv_nsec = 500'000'000;
    pw_loop_update_timer(self->loop_, self->retry_, &in_a_while, nullptr, false);
  }

  static void on_retry(void* data, std::uint64_t) {
    auto* self = static_cast<Microphone*>(data);
    self->end_voice();
    self->follow_voice();
  }

  void end_voice() {
    pw_stream* stream = voice_.load(std::memory_order_relaxed);
    end(stream, voice_listener_);
    voice_.store(nullptr, std::memory_order_release);
    voice_serial_.clear();
  }

  static void on_global(void* data, std::uint32_t id, std::uint32_t, const char* type,
                        std::uint32_t, const spa_dict* props) {
    auto* self = static_cast<Microphone*>(data);
    if (!props) return;
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
      if (!may_carry_voice(props)) return;
      const char* serial = spa_dict_lookup(props, PW_KEY_OBJECT_SERIAL);
      const char* priority = spa_dict_lookup(props, PW_KEY_PRIORITY_SESSION);
      self->sources_[id] = VoiceSource{
          spa_dict_lookup(props, PW_KEY_NODE_NAME),
          serial ? serial : std::to_string(id),
          priority ? std::atoi(priority) : 0,
      };
      self->follow_voice();
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 && !self->metadata_) {
      const char* name = spa_dict_lookup(props, PW_KEY_METADATA_NAME);
      if (!name || std::strcmp(name, "default") != 0) return;
      self->metadata_ = static_cast<pw_metadata*>(
          pw_registry_bind(self->registry_, id, type, PW_VERSION_METADATA, 0));
      if (self->metadata_) {
        pw_metadata_add_listener(self->metadata_, &self->metadata_listener_, &kMetadataEvents,
                                 self);
      }
    }
  }

  static void on_global_remove(void* data, std::uint32_t id) {
    auto* self = static_cast<Microphone*>(data);
    if (self->sources_.erase(id) != 0) self->follow_voice();
  }

  static int on_metadata_property(void* data, std::uint32_t subject, const char* key, const char*,
                                  const char* value) {
    auto* self = static_cast<Microphone*>(data);
    if (subject != PW_ID_CORE) return 0;
    if (key && std::strcmp(key, "default.audio.source") != 0) return 0;
    self->default_source_ = key ? name_in(value) : std::string();
    self->follow_voice();
    return 0;
  }

  // The registry has listed what existed when the voice was asked for: the metadata's values
  // come in the same round, so the choice can be made.
  static void on_core_done(void* data, std::uint32_t id, int seq) {
    auto* self = static_cast<Microphone*>(data);
    if (id != PW_ID_CORE || seq != self->pending_sync_ || self->listed_) return;
    if (self->metadata_ && !self->metadata_synced_) {
      // One more round for the values of the metadata bound in this one.
      self->metadata_synced_ = true;
      self->pending_sync_ = pw_core_sync(self->core_, PW_ID_CORE, 0);
      return;
    }
    self->listed_ = true;
    self->follow_voice();
  }

  static std::string latency_text(std::uint32_t rate) {
    return std::to_string(kLatencyFrames) + "/" + std::to_string(rate);
  }

  static std::expected<void, AudioOutputError> connect(pw_stream* stream, pw_direction direction,
                                                       std::uint32_t rate, pw_stream_flags extra,
                                                       const char* refused) {
    std::array<std::uint8_t, 1024> buffer{};
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer.data(), buffer.size());
    const spa_pod* params[1] = {stereo_format(builder, rate)};
    const auto flags = static_cast<pw_stream_flags>(extra | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_RT_PROCESS);
    if (pw_stream_connect(stream, direction, PW_ID_ANY, flags, params, 1) != 0) {
      return std::unexpected(failure(refused));
    }
    return {};
  }

  static void end(pw_stream*& stream, spa_hook& listener) {
    if (!stream) return;
    spa_hook_remove(&listener);
    pw_stream_destroy(stream);  // waits until the data thread has left its callback
    stream = nullptr;
  }

  // Data thread: one block of the source, the sounds and then the voice.
  static void on_source_process(void* data) {
    auto* self = static_cast<Microphone*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(self->source_);
    if (!buffer) return;
    spa_data& out = buffer->buffer->datas[0];
    if (!out.data) return;
    std::uint64_t frames = out.maxsize / kFrameBytes;
    if (buffer->requested != 0 && buffer->requested < frames) frames = buffer->requested;
    auto* values = static_cast<float*>(out.data);
    self->mixer_->render(values, static_cast<std::size_t>(frames));
    if (self->has_voice_) {
      self->voice_buffer_.add_into(values, static_cast<std::size_t>(frames) * kChannels,
                                   self->voice_gain_);
    }
    out.chunk->offset = 0;
    out.chunk->stride = kFrameBytes;
    out.chunk->size = static_cast<std::uint32_t>(frames * kFrameBytes);
    pw_stream_queue_buffer(self->source_, buffer);
  }

  // Data thread: what the voice's source gave in this cycle, into the jitter buffer.
  static void on_voice_process(void* data) {
    auto* self = static_cast<Microphone*>(data);
    pw_stream* voice = self->voice_.load(std::memory_order_acquire);
    if (!voice) return;
    pw_buffer* buffer = pw_stream_dequeue_buffer(voice);
    if (!buffer) return;
    const spa_data& in = buffer->buffer->datas[0];
    if (in.data && in.chunk) {
      const std::uint32_t offset = std::min(in.chunk->offset, in.maxsize);
      const std::uint32_t size = std::min(in.chunk->size, in.maxsize - offset);
      const auto* values =
          reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(in.data) + offset);
      self->voice_buffer_.push(values, size / sizeof(float));
    }
    pw_stream_queue_buffer(voice, buffer);
  }

  static constexpr pw_stream_events kSourceEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.process = &on_source_process;
    return events;
  }();
  static constexpr pw_stream_events kVoiceEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.process = &on_voice_process;
    events.state_changed = &on_voice_state;
    return events;
  }();
  static constexpr pw_registry_events kRegistryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = &on_global;
    events.global_remove = &on_global_remove;
    return events;
  }();
  static constexpr pw_metadata_events kMetadataEvents = [] {
    pw_metadata_events events{};
    events.version = PW_VERSION_METADATA_EVENTS;
    events.property = &on_metadata_property;
    return events;
  }();
  static constexpr pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = &on_core_done;
    return events;
  }();

  Mixer* mixer_;                 // set before the source exists; the data thread renders it
  const float voice_gain_;       // fixed
  const bool has_voice_;         // fixed
  pw_stream* source_ = nullptr;  // loop sets it before connecting; data reads it
  spa_hook source_listener_{};   // loop
  // Loop sets it before connecting and clears it after the stream is gone; data reads it.
  std::atomic<pw_stream*> voice_{nullptr};
  spa_hook voice_listener_{};  // loop
  // Loop only: what the voice's source is chosen from.
  pw_core* core_ = nullptr;
  pw_loop* loop_ = nullptr;
  spa_source* retry_ = nullptr;  // the timer that makes a refused capture again
  std::uint32_t rate_ = 0;
  std::string voice_name_;
  std::string voice_serial_;  // the source the capture takes
  pw_registry* registry_ = nullptr;
  spa_hook registry_listener_{};
  pw_metadata* metadata_ = nullptr;
  spa_hook metadata_listener_{};
  spa_hook core_listener_{};
  int pending_sync_ = 0;
  bool metadata_synced_ = false;
  bool listed_ = false;
  bool said_waiting_ = false;
  std::map<std::uint32_t, VoiceSource> sources_;
  std::string default_source_;
  // The voice's callback pushes, the source's callback reads: stereo, its clock followed.
  JitterBuffer<kVoiceRing, kVoiceBacklog, kChannels> voice_buffer_;
};

}  // namespace

std::expected<std::unique_ptr<PipeWireMicrophone>, AudioOutputError> make_pipewire_microphone(
    pw_core* core, Mixer& mixer, const VirtualMicrophone& microphone, std::uint32_t rate) {
  mixer.set_device(DeviceFormat(rate, {Speaker::FrontLeft, Speaker::FrontRight}));
  auto made =
      std::make_unique<Microphone>(mixer, microphone.voice_gain, microphone.voice.has_value());
  if (microphone.voice) {
    if (auto taken = made->take_voice(core, *microphone.voice, rate); !taken) {
      return std::unexpected(std::move(taken.error()));
    }
  }
  if (auto offered = made->offer_source(core, microphone.name, rate); !offered) {
    return std::unexpected(std::move(offered.error()));
  }
  return made;
}

}  // namespace tolva::audio
