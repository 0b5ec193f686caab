#include "sound_bank/prepared_samples.hpp"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "mix/device_conversion.hpp"
#include "sound_bank/sample.hpp"

namespace tolva {
namespace {

std::size_t lock_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_MEMLOCK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<std::size_t>(limit.rlim_cur);
}

// Reads one value on every page, so that each is resident before the audio thread reads it.
void touch_pages(const DecodedAudio& audio) {
  static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const auto* bytes = reinterpret_cast<const volatile unsigned char*>(audio.values.data());
  const std::size_t size = audio.values.size() * sizeof(std::int16_t);
  for (std::size_t at = 0; at < size; at += page) (void)bytes[at];
}

// mlock does not stack: one munlock unlocks a page however many calls locked it. So each page is
// counted here with the buffers that hold it locked (two prepared handles of one buffer, after a
// reload while it was being prepared; two small samples that share a page), and unlocked only
// when the last of them lets go. Taken on the threads that own samples, never the audio thread.
class PageLocks {
 public:
  bool lock(const void* data, std::size_t size) {
    const std::lock_guard guard(mutex_);
    if (mlock(data, size) != 0) return false;
    for (std::uintptr_t at = first_page(data); at < end_page(data, size); at += page_) ++held_[at];
    return true;
  }

  void unlock(const void* data, std::size_t size) {
    const std::lock_guard guard(mutex_);
    std::uintptr_t run = 0;  // the pages let go of last, unlocked in one call
    std::size_t run_size = 0;
    const auto unlock_run = [&] {
      if (run_size > 0) munlock(reinterpret_cast<const void*>(run), run_size);
      run_size = 0;
    };
    for (std::uintptr_t at = first_page(data); at < end_page(data, size); at += page_) {
      const auto found = held_.find(at);
      if (found == held_.end() || --found->second > 0) {
        unlock_run();  // another buffer holds it
        continue;
      }
      held_.erase(found);
      if (run_size == 0) run = at;
      run_size += page_;
    }
    unlock_run();
  }

 private:
  [[nodiscard]] std::uintptr_t first_page(const void* data) const {
    return reinterpret_cast<std::uintptr_t>(data) / page_ * page_;
  }
  [[nodiscard]] std::uintptr_t end_page(const void* data, std::size_t size) const {
    return (reinterpret_cast<std::uintptr_t>(data) + size + page_ - 1) / page_ * page_;
  }

  const std::uintptr_t page_ = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  std::mutex mutex_;
  std::unordered_map<std::uintptr_t, std::size_t> held_;  // page → buffers holding it locked
};

PageLocks& page_locks() {
  static PageLocks locks;
  return locks;
}

// `audio` locked in memory for as long as anything holds it; nullptr when the limit refuses.
std::shared_ptr<const DecodedAudio> locked(const std::shared_ptr<const DecodedAudio>& audio) {
  const std::size_t size = audio->values.size() * sizeof(std::int16_t);
  if (!page_locks().lock(audio->values.data(), size)) return nullptr;
  // The last holder unlocks it before it is freed (on the thread that owns the samples: cursors
  // let go there too), so a locked page is never handed on to the heap.
  return std::shared_ptr<const DecodedAudio>(
      audio.get(), [keep = audio, size](const DecodedAudio* held) mutable {
        page_locks().unlock(held->values.data(), size);
        keep.reset();
      });
}

// The audio as decoded, which every preparation starts from: converting a converted copy again
// would lose what the first conversion folded away or filtered out. A copy's file is decoded
// anew; where that fails (the file has gone), the copy is what there is.
std::shared_ptr<const DecodedAudio> decoded_audio(const Sample& sample) {
  if (!sample.converted) return sample.audio;
  auto decoded = load_sample(sample.path);
  return decoded ? std::move(decoded->audio) : sample.audio;
}

}  // namespace

void PreparedSamples::add(const PreparedSamples& other) {
  samples += other.samples;
  bytes += other.bytes;
  locked_bytes += other.locked_bytes;
  if (other.samples > 0) limit_bytes = other.limit_bytes;
  failed += other.failed;
}

SampleHandle prepare_sample(SampleHandle sample, audio::DeviceFormat device,
                            PreparedSamples& report) {
  if (report.samples++ == 0) report.limit_bytes = lock_limit();
  const auto decoded = decoded_audio(*sample);
  auto converted = audio::convert_for_device(decoded, device);
  if (!converted) {
    ++report.failed;
    return sample;
  }
  const std::size_t size = (*converted)->values.size() * sizeof(std::int16_t);
  report.bytes += size;
  // A copy made for an output, unless it is the audio as decoded itself.
  const bool copy = *converted != decoded || (sample->converted && decoded == sample->audio);
  auto audio = std::move(*converted);
  bool changed = audio != sample->audio;
  if (size > 0) {
    if (auto held = locked(audio)) {
      report.locked_bytes += size;
      audio = std::move(held);
      changed = true;  // the same audio, held through its lock
    } else {
      touch_pages(*audio);
    }
  }
  if (!changed) return sample;
  return std::make_shared<const Sample>(Sample{.path = sample->path,
                                               .audio = std::move(audio),
                                               .loudness = sample->loudness,
                                               .converted = copy});
}

PreparedSamples prepare_samples(SampleTable& table, audio::DeviceFormat device) {
  PreparedSamples report;
  table.replace_each(
      [&](SampleHandle sample) { return prepare_sample(std::move(sample), device, report); });
  return report;
}

}  // namespace tolva
