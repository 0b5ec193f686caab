#include "output/pipewire_output_device.hpp"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "output/pipewire_microphone.hpp"

namespace tolva::audio {
namespace {

// The rate asked for in node.latency until the server has told the stream its own; the format
// itself leaves the rate open, so that the stream runs at the graph's rate and the server does
// not convert it a second time.
constexpr std::uint32_t kRateHint = 48000;
// The stream's channels, each with where it sounds: stereo, which the server maps onto the sink's
// own channels. The format offers these positions, and the device reports them to the mix.
struct StreamChannel {
  spa_audio_channel position;
  Speaker speaker;
};
constexpr std::array<StreamChannel, 2> kStreamChannels = {{
    {SPA_AUDIO_CHANNEL_FL, Speaker::FrontLeft},
    {SPA_AUDIO_CHANNEL_FR, Speaker::FrontRight},
}};
constexpr std::uint16_t kChannels = kStreamChannels.size();
constexpr int kSettlingBlocks = 2;
// How long a stream refused while it was set up is kept before a new one is made in its place.
constexpr std::chrono::milliseconds kRecreateAfter{500};
using Clock = std::chrono::steady_clock;

// What the stream plays at `rate`. Allocates nothing: PipeWire's thread sets it.
DeviceFormat stream_format(std::uint32_t rate) {
  std::array<Speaker, kChannels> speakers{};
  for (std::size_t c = 0; c < kChannels; ++c) speakers[c] = kStreamChannels[c].speaker;
  return DeviceFormat(rate, speakers);
}

// The rate of a raw audio format; 0 when it names none.
std::uint32_t rate_of(const spa_pod* format) {
  std::uint32_t rate = 0;
  // Only the rate: spa_format_audio_raw_parse would fill a whole spa_audio_info_raw.
  spa_pod_parse_object(format, SPA_TYPE_OBJECT_Format, nullptr, SPA_FORMAT_AUDIO_rate,
                       SPA_POD_OPT_Int(&rate));
  return rate;
}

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
    microphone_.reset();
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
    if (!core_)
      return std::unexpected(AudioOutputError(AudioOutputError::NoDevice{}));  // no server answers
    return {};
  }

  std::expected<std::optional<OpenedStream>, AudioOutputError> open_stream(
      Mixer& mixer, std::uint16_t period_frames, std::chrono::milliseconds wait) override {
    if (lost()) return std::unexpected(AudioOutputError(AudioOutputError::NoDevice{}));
    pw_thread_loop_lock(loop_);
    if (refused() && Clock::now() - created_at_ >= kRecreateAfter) destroy_stream();
    bool resumed = false;
    if (stream_) {
      // Quiet, or still being set up: the same stream, at the period that sound wants.
      if (latency_frames_ != period_frames) set_latency(period_frames);
      if (!active_) {
        pw_stream_set_active(stream_, true);
        active_ = true;
        resumed = streamed_;  // paused while quiet, it keeps its link and runs from the next cycle
      }
    } else if (auto created = create_stream(mixer, period_frames); !created) {
      pw_thread_loop_unlock(loop_);
      return std::unexpected(std::move(created.error()));
    }
    // The stream runs as soon as the session manager links it to a sink and the sink runs,
    // which is what opening waits for: until then a sound would wait for it. The mixer renders
    // silence until the first sound is queued, a block later at the most. A stream refused
    // meanwhile is made anew (a sink may have come since).
    const auto give_up = Clock::now() + wait;
    while (!resumed && !core_lost_ && !stream_failed_ && !streaming()) {
      const auto now = Clock::now();
      if (refused() && now - created_at_ >= kRecreateAfter) {
        destroy_stream();
        if (auto created = create_stream(mixer, period_frames); !created) {
          pw_thread_loop_unlock(loop_);
          return std::unexpected(std::move(created.error()));
        }
      }
      if (now >= give_up) break;
      const auto until = refused() ? std::min(give_up, created_at_ + kRecreateAfter) : give_up;
      timespec deadline{};
      pw_thread_loop_get_time(
          loop_, &deadline,
          std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count());
      (void)pw_thread_loop_timed_wait_full(loop_, &deadline);
    }
    const bool runs = resumed || streaming();
    const std::string why = error_;
    const bool failed = stream_failed_.load(std::memory_order_acquire);
    if (core_lost_ || failed) destroy_stream();
    pw_thread_loop_unlock(loop_);

    if (core_lost_) return std::unexpected(AudioOutputError(AudioOutputError::NoDevice{}));
    if (failed) return std::unexpected(failure(why));
    if (!runs) return std::optional<OpenedStream>();  // goes on being set up
    carrying_ = true;
    carrying_sound_.store(true, std::memory_order_relaxed);
    return OpenedStream{stream_format(rate_.load(std::memory_order_acquire)), period_frames};
  }

  // The stream runs from its link on.
  void start() override {}

  // Quiet with a period: the stream keeps running in blocks of that size, carrying silence, so
  // that the graph keeps the sink awake; the next sound asks for the small period again, which
  // the graph takes at its next cycle. Without: the stream is paused, keeping its link to the
  // sink (a paused stream runs again from the next cycle on, where a new one would wait for the
  // session manager to link it); the sink may then be suspended. Pausing waits until the data
  // thread has left the mixer.
  void quiet_stream(std::optional<std::uint16_t> quiet_period_frames) override {
    if (!stream_) return;
    pw_thread_loop_lock(loop_);
    if (!quiet_period_frames) {
      if (active_) pw_stream_set_active(stream_, false);
      active_ = false;
    } else if (latency_frames_ != *quiet_period_frames) {
      set_latency(*quiet_period_frames);
    }
    pw_thread_loop_unlock(loop_);
    carrying_ = false;
    carrying_sound_.store(false, std::memory_order_relaxed);
  }

  // Beside the stream, on the same connection, so that one data thread renders both in the same
  // cycles (see pipewire_microphone.hpp).
  std::expected<void, AudioOutputError> open_microphone(Mixer& mixer,
                                                        const VirtualMicrophone& microphone,
                                                        std::uint32_t rate) override {
    if (lost()) return std::unexpected(AudioOutputError(AudioOutputError::NoDevice{}));
    pw_thread_loop_lock(loop_);
    auto made = make_pipewire_microphone(core_, mixer, microphone, rate);
    if (made) microphone_ = std::move(*made);
    pw_thread_loop_unlock(loop_);
    if (!made) return std::unexpected(std::move(made.error()));
    return {};
  }

  bool stream_open() const override { return stream_ != nullptr && carrying_; }

  std::uint32_t largest_block() const override {
    return largest_block_.load(std::memory_order_relaxed);
  }

  bool lost() const override {
    return core_lost_.load(std::memory_order_acquire) ||
           stream_failed_.load(std::memory_order_acquire);
  }

 private:
  static AudioOutputError failure(const std::string& why) {
    return AudioOutputError(AudioOutputError::BackendSpecific{why});
  }

  // loop: with the lock held. The server refused the stream before it ever ran: it stays, as
  // the session manager may still link it, until a new one is made in its place.
  bool refused() const {
    return stream_ && !streamed_ &&
           (state_ == PW_STREAM_STATE_ERROR || state_ == PW_STREAM_STATE_UNCONNECTED);
  }

  // loop: with the lock held. Whether the server runs the stream, in a format it has told.
  bool streaming() const {
    return state_ == PW_STREAM_STATE_STREAMING && rate_.load(std::memory_order_acquire) != 0;
  }

  // loop: with the lock held.
  std::expected<void, AudioOutputError> create_stream(Mixer& mixer, std::uint16_t period_frames) {
    created_at_ = Clock::now();
    mixer_ = &mixer;
    rate_.store(0, std::memory_order_release);
    stream_failed_.store(false, std::memory_order_release);
    streamed_ = false;
    latency_frames_ = period_frames;
    const std::string latency = latency_text(period_frames);
    pw_properties* properties = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE,
        "Production", PW_KEY_APP_NAME, "Tolva Sampler", PW_KEY_APP_ID, "io.github.tolva.Sampler",
        PW_KEY_NODE_NAME, "tolva-sampler", PW_KEY_NODE_DESCRIPTION, "Tolva Sampler",
        PW_KEY_MEDIA_NAME, "Tolva Sampler", PW_KEY_NODE_LATENCY, latency.c_str(), nullptr);

    std::array<std::uint8_t, 1024> buffer{};
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer.data(), buffer.size());
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = 0;  // left open: the server fixes it to the graph's rate
    info.channels = kChannels;
    for (std::size_t c = 0; c < kChannels; ++c) info.position[c] = kStreamChannels[c].position;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};

    state_ = PW_STREAM_STATE_CONNECTING;
    stream_ = pw_stream_new(core_, "Tolva Sampler", properties);
    if (!stream_) return std::unexpected(failure("cannot create a PipeWire stream"));
    pw_stream_add_listener(stream_, &stream_listener_, &kStreamEvents, this);
    active_ = true;
    const int connected = pw_stream_connect(
        stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                     PW_STREAM_FLAG_RT_PROCESS),
        params, 1);
    if (connected != 0) {
      destroy_stream();
      return std::unexpected(failure("the PipeWire stream cannot connect"));
    }
    return {};
  }

  // node.latency for `frames`, at the stream's rate once it is known.
  std::string latency_text(std::uint16_t frames) const {
    const std::uint32_t rate = rate_.load(std::memory_order_acquire);
    return std::to_string(frames) + "/" + std::to_string(rate != 0 ? rate : kRateHint);
  }

  // loop: with the lock held. The graph takes the new period at its next cycle.
  void set_latency(std::uint16_t frames) {
    latency_frames_ = frames;
    const std::string latency = latency_text(frames);
    const spa_dict_item items[] = {SPA_DICT_ITEM_INIT(PW_KEY_NODE_LATENCY, latency.c_str())};
    const spa_dict dict = SPA_DICT_INIT_ARRAY(items);
    pw_stream_update_properties(stream_, &dict);
  }

  // loop: with the lock held.
  void destroy_stream() {
    if (!stream_) return;
    spa_hook_remove(&stream_listener_);
    pw_stream_destroy(stream_);
    stream_ = nullptr;
    active_ = false;
    carrying_ = false;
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
    if (self->stream_failed_.load(std::memory_order_acquire)) {
      // Given up (moved to another rate, say): what the mixer holds was prepared for the format
      // before, and would sound at the wrong pitch until the output is opened afresh.
      std::fill_n(static_cast<float*>(out.data), frames * kChannels, 0.0f);
    } else {
      self->mixer_->render(static_cast<float*>(out.data), static_cast<std::size_t>(frames));
    }
    // The blocks of a quiet stream, and the one or two in flight when it is given sound again,
    // are the quiet period's: only the later ones say what the server grants the small one.
    if (!self->carrying_sound_.load(std::memory_order_relaxed)) {
      self->blocks_carrying_ = 0;
    } else if (++self->blocks_carrying_ > kSettlingBlocks &&
               frames > self->largest_block_.load(std::memory_order_relaxed)) {
      self->largest_block_.store(static_cast<std::uint32_t>(frames), std::memory_order_relaxed);
    }
    out.chunk->offset = 0;
    out.chunk->stride = kFrameBytes;
    out.chunk->size = static_cast<std::uint32_t>(frames * kFrameBytes);
    pw_stream_queue_buffer(self->stream_, buffer);
  }

  // Loop thread: the format the server agreed to. The mixer takes it before the stream first
  // runs; it is fixed for the stream's life, so a stream told another rate later is given up:
  // it carries silence from its next block on, and the output is opened afresh.
  static void on_param_changed(void* data, std::uint32_t id, const spa_pod* param) {
    auto* self = static_cast<PipeWireOutputDevice*>(data);
    if (id != SPA_PARAM_Format || param == nullptr) return;
    const std::uint32_t rate = rate_of(param);
    if (rate == 0) return;
    const std::uint32_t known = self->rate_.load(std::memory_order_acquire);
    if (known == 0) {
      self->mixer_->set_device(stream_format(rate));
      self->rate_.store(rate, std::memory_order_release);
    } else if (known != rate) {
      self->error_ = "the PipeWire stream was moved to another rate";
      self->stream_failed_.store(true, std::memory_order_release);
    }
    pw_thread_loop_signal(self->loop_, false);
  }

  // Loop thread.
  static void on_state_changed(void* data, pw_stream_state, pw_stream_state state,
                               const char* error) {
    auto* self = static_cast<PipeWireOutputDevice*>(data);
    self->state_ = state;
    if (state == PW_STREAM_STATE_STREAMING) self->streamed_ = true;
    if (state == PW_STREAM_STATE_ERROR) self->error_ = error ? error : "the PipeWire stream failed";
    // Before it has run, an error leaves the stream being set up: the session manager says "no
    // node available" to a stream that comes before any sink (one that is still starting, a
    // Bluetooth speaker still connecting) and links it once one is there; open_stream makes a new
    // one after a while. Once it has run, the stream is lost.
    if ((state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) && self->stream_ &&
        self->streamed_) {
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
    events.param_changed = &on_param_changed;
    events.process = &on_process;
    return events;
  }();
  static constexpr pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = &on_core_error;
    return events;
  }();

  pw_thread_loop* loop_ = nullptr;                  // the owning thread
  pw_context* context_ = nullptr;                   // the owning thread
  pw_core* core_ = nullptr;                         // loop
  spa_hook core_listener_{};                        // loop
  std::unique_ptr<PipeWireMicrophone> microphone_;  // loop: made and ended with its lock held
  pw_stream* stream_ = nullptr;  // owning thread sets it under the loop lock; the data thread
                                 // reads it while the stream exists
  spa_hook stream_listener_{};   // loop
  pw_stream_state state_ = PW_STREAM_STATE_UNCONNECTED;  // loop
  std::string error_;                                    // loop
  bool streamed_ = false;               // loop: the stream has run since it was made
  Clock::time_point created_at_;        // loop
  bool active_ = false;                 // loop
  std::uint16_t latency_frames_ = 0;    // loop: the period node.latency asks for now
  bool carrying_ = false;               // owning thread
  Mixer* mixer_ = nullptr;              // set before the stream exists; the data thread renders it
  std::atomic<std::uint32_t> rate_{0};  // loop writes once the format is agreed; 0 before
  std::atomic<bool> core_lost_{false};  // loop writes, owning thread reads
  std::atomic<bool> stream_failed_{false};       // loop writes, owning thread reads
  std::atomic<std::uint32_t> largest_block_{0};  // data thread writes, owning thread reads
  std::atomic<bool> carrying_sound_{false};      // owning thread writes, data thread reads
  int blocks_carrying_ = 0;                      // data thread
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
