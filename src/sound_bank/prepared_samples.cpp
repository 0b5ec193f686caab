#include "sound_bank/prepared_samples.hpp"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>

#include "mix/device_conversion.hpp"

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

// `audio` locked in memory for as long as anything holds it; nullptr when the limit refuses.
std::shared_ptr<const DecodedAudio> locked(const std::shared_ptr<const DecodedAudio>& audio) {
  const std::size_t size = audio->values.size() * sizeof(std::int16_t);
  if (mlock(audio->values.data(), size) != 0) return nullptr;
  // The last holder unlocks it before it is freed (on the thread that owns the samples: cursors
  // let go there too), so a locked page is never handed on to the heap. Pages shared with a
  // neighbouring small sample are unlocked with it; both are resident anyway.
  return std::shared_ptr<const DecodedAudio>(
      audio.get(), [keep = audio, size](const DecodedAudio* held) mutable {
        munlock(held->values.data(), size);
        keep.reset();
      });
}

}  // namespace

SampleHandle prepare_sample(SampleHandle sample, audio::DeviceFormat device,
                            PreparedSamples& report) {
  if (report.samples++ == 0) report.limit_bytes = lock_limit();
  auto converted = audio::convert_for_device(sample->audio, device);
  if (!converted) {
    ++report.failed;
    return sample;
  }
  const std::size_t size = (*converted)->values.size() * sizeof(std::int16_t);
  report.bytes += size;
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
  return std::make_shared<const Sample>(
      Sample{.path = sample->path, .audio = std::move(audio), .loudness = sample->loudness});
}

PreparedSamples prepare_samples(SampleTable& table, audio::DeviceFormat device) {
  PreparedSamples report;
  table.replace_each(
      [&](SampleHandle sample) { return prepare_sample(std::move(sample), device, report); });
  return report;
}

}  // namespace tolva
