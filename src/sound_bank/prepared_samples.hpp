#pragma once
// The samples made ready for the output that plays them, once per output format, on the sound
// worker's thread: converted to the output's rate and folded down to its channels
// (mix/device_conversion.hpp), so that the audio thread only mixes, and locked in memory, so
// that a play never waits for a page the system swapped out under memory pressure — on the
// realtime thread that wait would make every stream on the device drop out.
//
// Locking is bounded by the user's limit (RLIMIT_MEMLOCK, `ulimit -l`; 8 MiB on a stock Debian
// desktop, unlimited for root); what does not fit is only touched, page by page, so that it is at
// least resident when the first play comes, and the caller says so once. Locks are counted per
// page, so that a buffer held by two prepared samples stays locked until both have gone.
//
// A sample is always prepared from the audio as decoded: one already converted for another
// format is decoded again from its file (see Sample::converted), so that a format change never
// converts a converted copy, and no sample is held twice meanwhile.

#include <cstddef>

#include "mix/device_format.hpp"
#include "sound_bank/sample_table.hpp"

namespace tolva {

struct PreparedSamples {
  std::size_t samples = 0;       // in the table
  std::size_t bytes = 0;         // the prepared audio of them all
  std::size_t locked_bytes = 0;  // of which locked in memory
  std::size_t limit_bytes = 0;   // the lock limit, SIZE_MAX when there is none
  std::size_t failed = 0;        // samples that could not be converted, kept as they were

  [[nodiscard]] bool all_locked() const { return locked_bytes == bytes; }
  // Counts `other`'s samples in too.
  void add(const PreparedSamples& other);
};

// `sample` prepared for `device`, counted into `report`: the same handle where nothing changed.
[[nodiscard]] SampleHandle prepare_sample(SampleHandle sample, audio::DeviceFormat device,
                                          PreparedSamples& report);

// Replaces every sample of `table` with one prepared for `device`. A sample that already fits
// the device keeps its audio (nothing is copied); a sample that cannot be converted is kept as
// it was (a play of it converts it, and fails there with a message). Banks built before hold the
// old samples: build them again afterwards, so that the old audio is freed.
[[nodiscard]] PreparedSamples prepare_samples(SampleTable& table, audio::DeviceFormat device);

}  // namespace tolva
