#include "audio/pipewire_output_device.hpp"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace tolva::audio {
namespace {

// How long opening waits for the server to set the stream up. A session without a session
// manager never links the stream: that is no output, said once, like a missing server.
constexpr int kSetUpTimeoutSeconds = 1;
constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;  // the server maps stereo to the sink's own channels

void init_pipewire() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// The thread loop runs PipeWire's events; the stream's process callback runs on the client's
// realtime data thread. Members marked "loop" are touched only on the loop thread or while its
// lock is held.
class PipeWireOutputDevice final : public OutputDevice {
 public:
  PipeWireOutputDevice() = default;
  PipeWireOutputDevice(const PipeWireOutputDevice&) = delete;
  PipeWireOutputDevice& operator=(const PipeWireOutputDevice&) = delete;

  ~PipeWireOutputDevice() override {
    if (!loop_) return;
    pw_thread_loop_lock(loop_);
    destroy_stream();
    if (core_) {
      spa_hook_remove(&core_listener_);
      pw_core_disconnect(core_);
    }
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
    if (context_) pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
  }

  std::expected<void, AudioOutputError> connect() {
    init_pipewire();
    loop_ = pw_thread_loop_new("tolva-pipewire", nullptr);
    if (!loop_) return std::unexpected(failure("cannot create a PipeWire loop"));
    // client-rt.conf: the client's data thread asks for realtime scheduling.
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_),
                              pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (!context_) return std::unexpected(failure("cannot create a PipeWire context"));
    if (pw_thread_loop_start(loop_) != 0) {
      return std::unexpected(failure("cannot start the PipeWire loop"));
    }
    pw_thread_loop_lock(loop_);
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_) pw_core_add_listener(core_, &core_listener_, &kCoreEvents, this);
    pw_thread_loop_unlock(loop_);
    if (!core_) return std::unexpected(AudioOutputError::no_device());  // no server answers
    return {};
  }

  std::expected<OpenedStream, AudioOutputError> open_stream(Mixer& mixer,
                                                            std::uint16_t period_frames) override {
    if (lost()) return std::unexpected(AudioOutputError::no_device());
    if (stream_ && !active_) {
      // Paused while quiet: it keeps its link, so it runs again from the next cycle on.
      pw_thread_loop_lock(loop_);
      pw_stream_set_active(stream_, true);
      pw_thread_loop_unlock(loop_);
      active_ = true;
      return OpenedStream{{kRate, kChannels}, period_frames};
    }
    mixer_ = &mixer;
    stream_failed_.store(false, std::memory_order_release);
    mixer.set_device({kRate, kChannels});
    const std::string latency = std::to_string(period_frames) + "/" + std::to_string(kRate);
    pw_properties* properties = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE,
        "Production", PW_KEY_APP_NAME, "Tolva Sampler", PW_KEY_APP_ID, "io.github.tolva.Sampler",
        PW_KEY_NODE_NAME, "tolva-sampler", PW_KEY_NODE_DESCRIPTION, "Tolva Sampler",
        PW_KEY_MEDIA_NAME, "Tolva Sampler", PW_KEY_NODE_LATENCY, latency.c_str(), nullptr);

    std::array<std::uint8_t, 1024> buffer{};
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer.data(), buffer.size());
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = kRate;
    info.channels = kChannels;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};

    pw_thread_loop_lock(loop_);
    state_ = PW_STREAM_STATE_CONNECTING;
    stream_ = pw_stream_new(core_, "Tolva Sampler", properties);
    if (!stream_) {
      pw_thread_loop_unlock(loop_);
      return std::unexpected(failure("cannot create a PipeWire stream"));
    }
    pw_stream_add_listener(stream_, &stream_listener_, &kStreamEvents, this);
    // The stream runs as soon as the session manager links it to a sink, which is what opening
    // waits for: a stream left unlinked (no session manager) would play into the void. The mixer
    // renders silence until the first sound is queued, a block later at the most.
    const int connected = pw_stream_connect(
        stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                     PW_STREAM_FLAG_RT_PROCESS),
        params, 1);
    timespec deadline{};
    pw_thread_loop_get_time(loop_, &deadline, kSetUpTimeoutSeconds * SPA_NSEC_PER_SEC);
    while (connected == 0 && !core_lost_ &&
           (state_ == PW_STREAM_STATE_CONNECTING || state_ == PW_STREAM_STATE_PAUSED) &&
           pw_thread_loop_timed_wait_full(loop_, &deadline) == 0) {
    }
    const pw_stream_state state = state_;
    const std::string why = error_;
    if (connected != 0 || state != PW_STREAM_STATE_STREAMING || core_lost_) destroy_stream();
    pw_thread_loop_unlock(loop_);

    if (core_lost_) return std::unexpected(AudioOutputError::no_device());
    if (connected != 0) return std::unexpected(failure("the PipeWire stream cannot connect"));
    if (state == PW_STREAM_STATE_ERROR) return std::unexpected(failure(why));
    if (state != PW_STREAM_STATE_STREAMING) return std::unexpected(AudioOutputError::no_device());
    active_ = true;
    return OpenedStream{{kRate, kChannels}, period_frames};
  }

  // The stream runs from its link on.
  void start() override {}

  // Pauses the stream rather than ending it: the graph no longer runs it, so the server does no
  // work for it, and it keeps its link to the sink. A stream opened anew waits for the session
  // manager to link it, tens of milliseconds on a busy machine; a paused one runs again from the
  // next cycle on. Pausing waits until the data thread has left the mixer.
  void close_stream() override {
    if (!stream_ || !active_) return;
    pw_thread_loop_lock(loop_);
    pw_stream_set_active(stream_, false);
    pw_thread_loop_unlock(loop_);
    active_ = false;
  }

  bool stream_open() const override { return stream_ != nullptr && active_; }

  std::uint32_t largest_block() const override {
    return largest_block_.load(std::memory_order_relaxed);
  }

  bool lost() const override {
    return core_lost_.load(std::memory_order_acquire) ||
           stream_failed_.load(std::memory_order_acquire);
  }

 private:
  static AudioOutputError failure(const std::string& why) {
    return AudioOutputError::backend_specific(why);
  }

  // loop: with the lock held.
  void destroy_stream() {
    if (!stream_) return;
    spa_hook_remove(&stream_listener_);
    pw_stream_destroy(stream_);
    stream_ = nullptr;
    active_ = false;
  }

  // Realtime data thread: fills one buffer from the mixer.
  static void on_process(void* data) {
    auto* self = static_cast<PipeWireOutputDevice*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_);
    if (!buffer) return;
    spa_data& out = buffer->buffer->datas[0];
    if (!out.data) return;
    constexpr std::uint32_t kFrameBytes = sizeof(float) * kChannels;
    std::uint64_t frames = out.maxsize / kFrameBytes;
    if (buffer->requested != 0 && buffer->requested < frames) frames = buffer->requested;
    self->mixer_->render(static_cast<float*>(out.data), static_cast<std::size_t>(frames));
    if (frames > self->largest_block_.load(std::memory_order_relaxed)) {
      self->largest_block_.store(static_cast<std::uint32_t>(frames), std::memory_order_relaxed);
    }
    out.chunk->offset = 0;
    out.chunk->stride = kFrameBytes;
    out.chunk->size = static_cast<std::uint32_t>(frames * kFrameBytes);
    pw_stream_queue_buffer(self->stream_, buffer);
  }

  // Loop thread.
  static void on_state_changed(void* data, pw_stream_state, pw_stream_state state,
                               const char* error) {
    auto* self = static_cast<PipeWireOutputDevice*>(data);
    self->state_ = state;
    if (state == PW_STREAM_STATE_ERROR) {
      self->error_ = error ? error : "the PipeWire stream failed";
      self->stream_failed_.store(true, std::memory_order_release);
    }
    if (state == PW_STREAM_STATE_UNCONNECTED && self->stream_) {
      self->stream_failed_.store(true, std::memory_order_release);
    }
    pw_thread_loop_signal(self->loop_, false);
  }

  // Loop thread: the connection to the server broke (it ended or restarted).
  static void on_core_error(void* data, std::uint32_t id, int, int result, const char*) {
    auto* self = static_cast<PipeWireOutputDevice*>(data);
    if (id == PW_ID_CORE && result == -EPIPE) {
      self->core_lost_.store(true, std::memory_order_release);
    }
    pw_thread_loop_signal(self->loop_, false);
  }

  static constexpr pw_stream_events kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = &on_state_changed;
    events.process = &on_process;
    return events;
  }();
  static constexpr pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = &on_core_error;
    return events;
  }();

  pw_thread_loop* loop_ = nullptr;  // the owning thread
  pw_context* context_ = nullptr;   // the owning thread
  pw_core* core_ = nullptr;         // loop
  spa_hook core_listener_{};        // loop
  pw_stream* stream_ = nullptr;     // owning thread sets it under the loop lock; the data thread
                                    // reads it while the stream exists
  spa_hook stream_listener_{};      // loop
  pw_stream_state state_ = PW_STREAM_STATE_UNCONNECTED;  // loop
  std::string error_;                                    // loop
  bool active_ = false;                                  // owning thread
  Mixer* mixer_ = nullptr;  // set before the stream exists; the data thread renders it
  std::atomic<bool> core_lost_{false};      // loop writes, owning thread reads
  std::atomic<bool> stream_failed_{false};  // loop writes, owning thread reads
  std::atomic<std::uint32_t> largest_block_{0};  // data thread writes, owning thread reads
};

}  // namespace

std::expected<std::unique_ptr<OutputDevice>, AudioOutputError> open_pipewire_output() {
  auto device = std::make_unique<PipeWireOutputDevice>();
  if (auto connected = device->connect(); !connected) {
    return std::unexpected(std::move(connected.error()));
  }
  return device;
}

}  // namespace tolva::audio
