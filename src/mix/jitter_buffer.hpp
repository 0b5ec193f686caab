#pragma once
// A live input (a microphone's capture) read in step with an output that runs on another clock
// and in other block sizes. The input's thread pushes whatever block its cycle gave; the output's
// thread adds the values into its own block. Neither side allocates, locks or waits.
//
// The output starts reading once the largest recent input block plus one block of its own waits
// (the start level), so that an input that delivers 1024 frames at a time into an output of 128
// plays whole, a block late, instead of in pieces with silence between them.
//
// Two clocks never run at quite the same rate: a USB microphone 100 ppm slow empties any buffer
// within a minute or two. So the output reads the input through a resampler whose ratio a slow
// control loop steers from the buffer's fill (low-passed over half a second, a loop of some
// fifty seconds, proportional and integral), holding the fill where reading began: the input's
// clock is followed, and the latency stays where it started. The ratio moves by at most 0.5 %,
// far below what an ear hears as pitch in a voice.
//
// The start level follows the largest block of the last two windows of pushes (65 536 values
// each), and the fill follows it down at that 0.5 %, so a run of large blocks adds latency for
// some twenty seconds after it, not for the rest of the session. Should the input still
// run dry (it stopped), the output fades out what remains and waits for the start level again,
// fading in; should it run `Backlog` values past the start level (a jump in its clock), the
// oldest are skipped with a crossfade. Every value is finite and normal or zero, within full
// scale: what the input gives is cleaned on the way in, and what is added on the way out.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace tolva {

template <std::size_t Capacity, std::size_t Backlog, std::size_t Channels = 1>
class JitterBuffer {
  static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "a power of two");
  static_assert(Backlog < Capacity, "the backlog must fit in the ring");
  static_assert(Capacity % Channels == 0 && Backlog % Channels == 0, "whole frames");

 public:
  // Input thread: one block of values, whole frames. What does not fit is dropped: the output
  // has stopped reading.
  void push(const float* values, std::size_t count) {
    note_block(count);
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t room = Capacity - (tail - head_.load(std::memory_order_acquire));
    const std::size_t taken = std::min(count, room) / Channels * Channels;
    for (std::size_t i = 0; i < taken; ++i) slots_[(tail + i) & kMask] = clean(values[i]);
    tail_.store(tail + taken, std::memory_order_release);
  }

  // Output thread: adds `count` values (whole frames) times `gain` into `out`, each kept finite,
  // normal or zero and within full scale. Adds nothing while it waits for the start level.
  void add_into(float* out, std::size_t count, float gain) {
    const std::size_t frames = count / Channels;
    if (frames == 0) return;
    head_local_ = head_.load(std::memory_order_relaxed);
    tail_seen_ = tail_.load(std::memory_order_acquire);
    const std::size_t start_level = std::min(
        largest_block_.load(std::memory_order_relaxed) / Channels + frames, kFrames - kHistory - 1);
    if (!reading_) {
      if (waiting() < std::max(start_level, kHistory)) return;
      start(start_level, frames);
    } else if (waiting() > start_level + Backlog / Channels) {
      skip_to(start_level, frames);
    }
    steer(start_level, frames);

    // The output frames the input holds at this ratio; past them it has run dry.
    const double available = static_cast<double>(waiting()) + 1.0 - phase();
    const double ratio = static_cast<double>(step_) / kPhaseOne;
    const std::size_t playable =
        std::min(frames, static_cast<std::size_t>(std::max(0.0, available / ratio)));
    const bool dry = playable < frames;
    if (dry && playable < fade_left_ + 1) fade_left_ = 0;
    std::size_t f = 0;
    if (!dry && fade_left_ == 0) {  // the common block: neither a fade nor a crossfade
      Reader reading = reader();
      for (; f < playable; ++f) {
        std::array<float, Channels> frame;
        reading.next_frame(*this, frame);
        for (std::size_t c = 0; c < Channels; ++c) add(out[f * Channels + c], frame[c] * gain);
      }
      keep(reading);
    }
    for (; f < playable; ++f) {
      float envelope = 1.0f;
      if (dry) envelope = static_cast<float>(playable - f) / static_cast<float>(playable + 1);
      std::array<float, Channels> frame;
      next_frame(frame);
      for (std::size_t c = 0; c < Channels; ++c) {
        float value = frame[c];
        if (fade_left_ > 0) {
          const float in =
              1.0f - static_cast<float>(fade_left_ - 1) / static_cast<float>(fade_length_);
          value = value * in + fading_[(fade_length_ - fade_left_) * Channels + c] * (1.0f - in);
        }
        add(out[f * Channels + c], value * envelope * gain);
      }
      if (fade_left_ > 0) --fade_left_;
    }
    if (dry) reading_ = false;  // wait for the start level again
    head_.store(head_local_, std::memory_order_release);
  }

 private:
  static constexpr std::size_t kMask = Capacity - 1;
  static constexpr std::size_t kFrames = Capacity / Channels;
  static constexpr std::size_t kHistory = 4;  // the frames the interpolation looks at
  // Crossfades and fades in last 128 frames, under 3 ms: no click, no audible hole.
  static constexpr std::size_t kFade = 128;
  // The start level follows the largest block of the last two windows of this many values.
  static constexpr std::size_t kWindow = std::size_t{1} << 16;
  // The control loop, in frames of the output: the fill low-passed over 24 000 frames (half a
  // second at 48 kHz); a loop of natural frequency 0.02 Hz at 48 kHz, critically damped.
  static constexpr double kFillSmoothing = 24000.0;
  static constexpr double kNatural = 2.0 * 3.14159265358979 * 0.02 / 48000.0;
  static constexpr double kProportional = 2.0 * kNatural;
  static constexpr double kIntegral = kNatural * kNatural;
  static constexpr double kMaxStep = 0.005;  // the ratio stays within 1 ± 0.5 %
  // The clocks' difference the integral may account for, and the error within which it learns
  // it: a far larger error (the start level falling back) is the proportional part's alone, so
  // that the integral does not wind up and overshoot into an empty buffer.
  static constexpr double kMaxDrift = 0.001;
  static constexpr double kLearningBand = 256.0;
  static constexpr float kLargest = std::numeric_limits<float>::max();
  static constexpr double kPhaseOne = 4294967296.0;  // the phase's fixed point: 32 bits

  // A value fit to take in: NaN and infinities silent, denormals zero.
  static float clean(float value) {
    const float size = std::fabs(value);
    return size >= std::numeric_limits<float>::min() && size <= kLargest ? value : 0.0f;
  }

  // A value fit to hand on: finite, normal or zero, within full scale (a NaN passes the clamp,
  // and fails the comparison after it).
  static void add(float& into, float value) {
    const float sum = std::clamp(into + value, -1.0f, 1.0f);
    into = std::fabs(sum) >= std::numeric_limits<float>::min() ? sum : 0.0f;
  }

  void note_block(std::size_t count) {
    window_largest_ = std::max(window_largest_, count);
    window_pushed_ += count;
    if (window_pushed_ >= kWindow) {
      last_window_largest_ = window_largest_;
      window_largest_ = 0;
      window_pushed_ = 0;
    }
    largest_block_.store(std::max(window_largest_, last_window_largest_),
                         std::memory_order_relaxed);
  }

  // Output side: the whole frames waiting in the ring.
  std::size_t waiting() const { return (tail_seen_ - head_local_) / Channels; }

  void pop_frame(std::array<float, Channels>& frame) {
    for (std::size_t c = 0; c < Channels; ++c) frame[c] = slots_[(head_local_ + c) & kMask];
    head_local_ += Channels;
  }

  // Fills the interpolation's history from the ring, the first frame held once more before it.
  void prime() {
    pop_frame(history_[1]);
    history_[0] = history_[1];
    pop_frame(history_[2]);
    pop_frame(history_[3]);
    phase_ = 0;
  }

  // Reading begins, with the fill it begins at as the loop's aim. The integral, the clocks'
  // difference, is kept from the last time.
  void start(std::size_t start_level, std::size_t frames) {
    reading_ = true;
    prime();
    fill_ = static_cast<double>(waiting()) + 2.0;
    excess_ = std::max(0.0, fill_ - static_cast<double>(start_level));
    // A fade in from silence: a crossfade from zeros.
    std::fill(fading_.begin(), fading_.end(), 0.0f);
    fade_length_ = std::min(kFade, frames);
    fade_left_ = fade_length_;
  }

  // The input ran far ahead: the frames about to play are kept for a crossfade, and the read
  // position moves on to the start level.
  void skip_to(std::size_t start_level, std::size_t frames) {
    fade_length_ = std::min(kFade, frames);
    for (std::size_t f = 0; f < fade_length_; ++f) {
      std::array<float, Channels> frame;
      next_frame(frame);
      for (std::size_t c = 0; c < Channels; ++c) fading_[f * Channels + c] = frame[c];
    }
    const std::size_t kept = std::max(start_level, kHistory);
    if (waiting() > kept) head_local_ += (waiting() - kept) * Channels;
    prime();
    fade_left_ = fade_length_;
    fill_ = static_cast<double>(waiting()) + 2.0;
    excess_ = 0.0;
  }

  // The ratio for this block, from the fill before it. The aim is the start level and what
  // reading began above it, never more than the largest recent input block above it.
  void steer(std::size_t start_level, std::size_t frames) {
    const double fill = static_cast<double>(waiting()) + 2.0 - phase();
    const double block = static_cast<double>(frames);
    fill_ += (fill - fill_) * std::min(1.0, block / kFillSmoothing);
    excess_ = std::min(excess_, static_cast<double>(start_level - std::min(start_level, frames)));
    const double error = fill_ - (static_cast<double>(start_level) + excess_);
    if (std::fabs(error) < kLearningBand) {
      integral_ =
          std::clamp(integral_ + error * block, -kMaxDrift / kIntegral, kMaxDrift / kIntegral);
    }
    const double ratio =
        1.0 + std::clamp(kProportional * error + kIntegral * integral_, -kMaxStep, kMaxStep);
    step_ = static_cast<std::uint64_t>(ratio * kPhaseOne);
  }

  double phase() const { return static_cast<double>(phase_) / kPhaseOne; }

  using History = std::array<std::array<float, Channels>, kHistory>;

  // One output frame: the history interpolated at the phase (Catmull-Rom), then the phase moved
  // on by the ratio, taking the next input frames as it passes them. On a reader's own copies
  // of the state, which the compiler may keep in registers while it writes the output.
  struct Reader {
    History history;
    std::uint64_t phase;
    std::size_t head;

    void next_frame(const JitterBuffer& buffer, std::array<float, Channels>& frame) {
      const float t = static_cast<float>(static_cast<std::uint32_t>(phase)) * 0x1p-32f;
      for (std::size_t c = 0; c < Channels; ++c) {
        const float p0 = history[0][c];
        const float p1 = history[1][c];
        const float p2 = history[2][c];
        const float p3 = history[3][c];
        const float a = 0.5f * (p3 - p0) + 1.5f * (p1 - p2);
        const float b = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
        const float c1 = 0.5f * (p2 - p0);
        frame[c] = ((a * t + b) * t + c1) * t + p1;
      }
      phase += buffer.step_;
      for (std::uint64_t whole = phase >> 32; whole > 0; --whole) {
        history[0] = history[1];
        history[1] = history[2];
        history[2] = history[3];
        if (head == buffer.tail_seen_) continue;
        for (std::size_t c = 0; c < Channels; ++c)
          history[3][c] = buffer.slots_[(head + c) & kMask];
        head += Channels;
      }
      phase &= 0xFFFFFFFFu;
    }
  };

  Reader reader() const { return Reader{history_, phase_, head_local_}; }

  void keep(const Reader& reader) {
    history_ = reader.history;
    phase_ = reader.phase;
    head_local_ = reader.head;
  }

  void next_frame(std::array<float, Channels>& frame) {
    Reader reading = reader();
    reading.next_frame(*this, frame);
    keep(reading);
  }

  std::array<float, Capacity> slots_{};
  alignas(64) std::atomic<std::size_t> head_{0};  // output writes, input reads
  alignas(64) std::atomic<std::size_t> tail_{0};  // input writes, output reads
  std::atomic<std::size_t> largest_block_{0};     // input writes, output reads
  // Input only.
  std::size_t window_largest_ = 0;
  std::size_t last_window_largest_ = 0;
  std::size_t window_pushed_ = 0;
  // Output only.
  std::size_t head_local_ = 0;
  std::size_t tail_seen_ = 0;
  bool reading_ = false;
  History history_{};
  std::uint64_t phase_ = 0;                      // between history_[1] and history_[2], in 2^-32
  std::uint64_t step_ = std::uint64_t{1} << 32;  // input frames per output frame, in 2^-32
  double fill_ = 0.0;                            // low-passed, in frames
  double excess_ = 0.0;  // how far above the start level reading began: kept, as the latency
  double integral_ = 0.0;
  std::array<float, kFade * Channels> fading_{};  // what fades out under a fade in
  std::size_t fade_length_ = 0;
  std::size_t fade_left_ = 0;
};

}  // namespace tolva
