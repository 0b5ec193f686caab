// Fuzz target for sample loading and playing: any bytes as a sample file give a Sample or a
// SampleLoadError, never a crash, a hang, a leak or undefined behaviour; and a sample that
// loads also plays: a voice made of it renders sound on one of the slowest, the usual and the
// fastest device rate that loading allows for. A sample that loads but cannot be played is a
// finding. Each input plays at one of the three rates, picked by its length, so that an input
// costs one conversion, not three: a campaign reaches all three through inputs of every length.

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mix/mixer.hpp"
#include "mix/playback_limits.hpp"
#include "sound_bank/sample.hpp"

namespace {

// Prepares `audio` for a device of `device_rate` and renders one block through a voice, as the
// audio callback would. Aborts when a loaded sample cannot be played, or when a
// voice with frames enough gives less than a whole block.
void render_one_block(const std::shared_ptr<const tolva::DecodedAudio>& audio,
                      std::uint32_t device_rate) {
  using namespace tolva::audio;
  constexpr std::size_t kBlock = 256;
  constexpr std::array kStereo{Speaker::FrontLeft, Speaker::FrontRight};
  const DeviceFormat device(device_rate, kStereo);
  auto sound = prepare_sound(audio, device);
  if (!sound) std::abort();  // loaded, but the output cannot play it
  Mixer mixer;
  mixer.set_device(device);
  auto voice = mixer.add_voice();
  if (!voice || !voice->append(*sound)) std::abort();
  std::vector<float> block(kBlock * device.channels);
  mixer.render(block.data(), kBlock);
  // A source that lasts two blocks or more at the device's rate fills a first block whole: a
  // conversion that gives up early would leave it short.
  const double device_frames =
      static_cast<double>(audio->frames()) * device_rate / audio->sample_rate;
  if (device_frames >= 2.0 * kBlock + 64) {
    Cursor probe(*sound);
    std::vector<float> out(kBlock * device.channels, 0.0f);
    if (probe.mix_into(out.data(), kBlock) != kBlock) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An in-memory file, opened by path like any sample file.
  const int fd = memfd_create("sample", MFD_CLOEXEC);
  if (fd < 0) return 0;
  for (std::size_t done = 0; done < size;) {
    const ssize_t written = write(fd, data + done, size - done);
    if (written <= 0) break;
    done += static_cast<std::size_t>(written);
  }
  const auto sample = tolva::load_sample("/proc/self/fd/" + std::to_string(fd));
  close(fd);
  if (sample) {
    const auto& audio = *sample->audio;
    // Every decoded value must be readable: the audio callback reads them all.
    long sum = 0;
    for (const auto value : audio.values) sum += value;
    volatile long keep = sum;
    (void)keep;
    const std::array rates{tolva::audio::kLowestDeviceRate, 48000u,
                           tolva::audio::kHighestDeviceRate};
    render_one_block(sample->audio, rates[size % rates.size()]);
  } else {
    volatile std::size_t length = sample.error().display().size() + sample.error().debug().size();
    (void)length;
  }
  return 0;
}
