// Fuzz target for sample loading: any bytes as a sample file give a Sample or a
// SampleLoadError, never a crash, a hang, a leak or undefined behaviour.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "sound_bank/sample.hpp"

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
  } else {
    volatile std::size_t length = sample.error().display().size() + sample.error().debug().size();
    (void)length;
  }
  return 0;
}
