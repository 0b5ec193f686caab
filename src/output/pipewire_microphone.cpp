#include "output/pipewire_microphone.hpp"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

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
  Microphone(Mixer& mixer, float voice_gain) : mixer_(&mixer), voice_gain_(voice_gain) {}
  Microphone(const Microphone&) = delete;
  Microphone& operator=(const Microphone&) = delete;

  // The source first: its callback reads voice_, which ending the voice clears.
  ~Microphone() override {
    end(source_, source_listener_);
    end(voice_, voice_listener_);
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

  std::expected<void, AudioOutputError> take_voice(pw_core* core, const std::string& voice,
                                                   std::uint32_t rate) {
    // No latency of its own: the voice comes in whatever blocks its source's graph gives, and
    // the jitter buffer evens them out. Asking a loopback source (a noise filter's, an echo
    // canceller's) for 128 frames stalled its graph when the sampler was started a second time.
    pw_properties* properties = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
        "Communication", PW_KEY_APP_NAME, "Tolva Sampler", PW_KEY_APP_ID, "io.github.tolva.Sampler",
        PW_KEY_NODE_NAME, kVoiceNodeName, PW_KEY_NODE_DESCRIPTION, "Tolva Sampler voice", nullptr);
    // "default" leaves the choice to the session manager: the default source, followed as the
    // user changes it.
    if (voice != "default") pw_properties_set(properties, PW_KEY_TARGET_OBJECT, voice.c_str());
    voice_ = pw_stream_new(core, "Tolva Sampler voice", properties);
    if (!voice_) return std::unexpected(failure("cannot create the voice's stream"));
    pw_stream_add_listener(voice_, &voice_listener_, &kVoiceEvents, this);
    return connect(voice_, PW_DIRECTION_INPUT, rate, PW_STREAM_FLAG_AUTOCONNECT,
                   "the voice's stream cannot connect");
  }

 private:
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
    if (self->voice_) {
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
    pw_buffer* buffer = pw_stream_dequeue_buffer(self->voice_);
    if (!buffer) return;
    const spa_data& in = buffer->buffer->datas[0];
    if (in.data && in.chunk) {
      const std::uint32_t offset = std::min(in.chunk->offset, in.maxsize);
      const std::uint32_t size = std::min(in.chunk->size, in.maxsize - offset);
      const auto* values =
          reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(in.data) + offset);
      self->voice_buffer_.push(values, size / sizeof(float));
    }
    pw_stream_queue_buffer(self->voice_, buffer);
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
    return events;
  }();

  Mixer* mixer_;                 // set before the source exists; the data thread renders it
  const float voice_gain_;       // fixed
  pw_stream* source_ = nullptr;  // loop sets it before connecting; data reads it
  spa_hook source_listener_{};   // loop
  pw_stream* voice_ = nullptr;   // loop sets it before connecting; data reads it
  spa_hook voice_listener_{};    // loop
  // The voice's callback pushes, the source's callback reads.
  JitterBuffer<kVoiceRing, kVoiceBacklog> voice_buffer_;
};

}  // namespace

std::expected<std::unique_ptr<PipeWireMicrophone>, AudioOutputError> make_pipewire_microphone(
    pw_core* core, Mixer& mixer, const VirtualMicrophone& microphone, std::uint32_t rate) {
  mixer.set_device(DeviceFormat(rate, {Speaker::FrontLeft, Speaker::FrontRight}));
  auto made = std::make_unique<Microphone>(mixer, microphone.voice_gain);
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
