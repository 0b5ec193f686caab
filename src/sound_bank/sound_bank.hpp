#pragma once
// A bank at run time: its configuration record and a handle to the loaded sample of each of
// its entries, in order. A play draws one of them at random; the sound worker queues it and says
// so (sound_thread/bank_play.hpp).

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error_enum.hpp"
#include "config/config.hpp"
#include "mix/device_format.hpp"
#include "mix/mixer.hpp"
#include "mix/resampler_error.hpp"
#include "sound_bank/sample_table.hpp"

namespace tolva {

// A bank names a path that the sample table does not hold.
class SampleNotFoundError final : public ErrorEnum<SampleNotFoundError> {
 public:
  struct NotInTable
      : UnitVariant<"SampleNotFoundError", "The sample table holds no sample for this path"> {};
  using Variant = std::variant<NotInTable>;

  SampleNotFoundError(Variant variant = NotInTable{}) : variant_(variant) {}  // NOLINT: implicit

 private:
  friend ErrorEnum;
  Variant variant_;
};

// The sampler-wide sound fields, which every bank combines with its own.
struct SamplerLevels {
  std::optional<double> volume;    // dB
  std::optional<double> loudness;  // LUFS, for banks without their own
};

// One play drawn from a bank: which sample, at which gain, and the sound made ready for the
// output's format when the bank has made its entries ready for it.
struct BankPlay {
  const Sample* sample = nullptr;
  float gain = 1.0f;
  // nullptr when the entry is not ready for the format: the sample is prepared on the way.
  const std::expected<audio::PreparedSound, audio::ResamplerError>* ready = nullptr;
};

// The gain a MIDI note's velocity (1–127) gives a play of `bank`: for a bank with `velocity`,
// the square law, (velocity / 127)², that is 40·log10(velocity / 127) dB; otherwise, and for a
// play that comes from no note (velocity 0), 1.
[[nodiscard]] float velocity_gain(const BankConfig& bank, unsigned velocity);

class SoundBank {
 public:
  // Each entry's gain is worked out here, once: the sampler's and the bank's `volume`, times the
  // gain that brings the sample to the bank's loudness target (its own, else the sampler's) where
  // the sample's loudness was measured. Without those fields every gain is exactly 1.
  [[nodiscard]] static std::expected<SoundBank, SampleNotFoundError> from_config(
      BankConfig config, const SampleTable& table, const SamplerLevels& sampler = {});

  [[nodiscard]] const BankConfig& config() const { return config_; }
  [[nodiscard]] const std::vector<SampleHandle>& samples() const { return samples_; }
  // The gain each entry plays at, in the order of samples().
  [[nodiscard]] const std::vector<float>& gains() const { return gains_; }

  // One of the entries, each equally likely, drawn with the calling thread's own generator,
  // with what is ready of it for an output of `device`'s format; nothing for a bank without
  // samples. Allocates nothing. A `gain_factor` other than 1 (a note's velocity_gain) scales the
  // entry's gain; the sound is then made ready on the way, at that gain, from the sample, which
  // is the one prepared for the output once it has been.
  [[nodiscard]] std::optional<BankPlay> choose(
      std::optional<audio::DeviceFormat> device = std::nullopt, float gain_factor = 1.0f) const;

  // Makes every entry ready to be queued on an output of `device`'s format at its gain, so that
  // a play there only queues it (the samples are best prepared for it first: prepare_samples).
  void prepare_for(audio::DeviceFormat device);
  // Puts `prepared` (made from `before` for `device`) in the place of `before` in every entry
  // that plays it, each made ready for `device` at its gain.
  void adopt(const Sample* before, const SampleHandle& prepared, audio::DeviceFormat device);

 private:
  SoundBank(BankConfig config, std::vector<SampleHandle> samples, std::vector<float> gains)
      : config_(std::move(config)), samples_(std::move(samples)), gains_(std::move(gains)) {}
  // The position of one entry drawn at random; the bank has samples.
  [[nodiscard]] std::size_t choose_index() const;

  BankConfig config_;
  std::vector<SampleHandle> samples_;
  std::vector<float> gains_;
  // An entry made ready for an output format.
  struct ReadyEntry {
    audio::DeviceFormat device;
    std::expected<audio::PreparedSound, audio::ResamplerError> sound;
  };
  [[nodiscard]] ReadyEntry ready_entry(std::size_t entry, audio::DeviceFormat device) const;

  // In the order of samples_: each entry as made ready for the output last, if it was.
  std::vector<std::optional<ReadyEntry>> ready_;
};

}  // namespace tolva
