/*
 * Turns a bank's configuration into sample handles with one gain each, and draws entries from them
 * to play. Handles, gains and ready sounds are parallel vectors matched by index. from_config
 * fills the first two, prepare_for or adopt the third, and choose offers a ready sound only when
 * its format and gain fit the play.
 */
#include "sound_bank/sound_bank.hpp"

#include <algorithm>
#include <random>

namespace tolva {
namespace {

// Every thread draws from a generator of its own, seeded by the system.
std::mt19937_64& thread_generator() {
  // Being thread_local, it is seeded once per thread, and draws need no lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator;
}

}  // namespace

std::expected<SoundBank, SampleNotFoundError> SoundBank::from_config(BankConfig config,
                                                                     const SampleTable& table,
                                                                     const SamplerLevels& sampler) {
  // Decibels add where gains multiply: -6 from the sampler and +2 from the bank give the gain of
  // -4 dB.
  const double volume =
      audio::gain_of_decibels(sampler.volume.value_or(0.0) + config.volume.value_or(0.0));
  const std::optional<double> target = config.loudness ? config.loudness : sampler.loudness;
  std::vector<SampleHandle> samples;
  std::vector<float> gains;
  samples.reserve(config.samples.size());
  gains.reserve(config.samples.size());
  for (const auto& entry : config.samples) {
    auto sample = table.find(entry.resolved_path);
    if (!sample) return std::unexpected(SampleNotFoundError{});
    const double matching =
        target && sample->loudness ? audio::matching_gain(*sample->loudness, *target) : 1.0;
    gains.push_back(static_cast<float>(volume * matching));
    samples.push_back(std::move(sample));
  }
  return SoundBank(std::move(config), std::move(samples), std::move(gains));
}

std::size_t SoundBank::choose_index() const {
  std::uniform_int_distribution<std::size_t> index(0, samples_.size() - 1);
  return index(thread_generator());
}

float velocity_gain(const BankConfig& bank, unsigned velocity) {
  if (!bank.velocity || velocity == 0) return 1.0f;
  // Velocity 64 gives about 0.504, squared 0.254; anything above 127 counts as 127, so the gain
  // never exceeds 1.
  const float level = static_cast<float>(std::min(velocity, 127u)) / 127.0f;
  return level * level;
}

std::optional<BankPlay> SoundBank::choose(std::optional<audio::DeviceFormat> device,
                                          float gain_factor) const {
  if (samples_.empty()) return std::nullopt;
  const std::size_t chosen = choose_index();
  // The play borrows from the bank: its pointers hold only while the bank lives and neither
  // prepare_for nor adopt replaces the entry.
  BankPlay play{.sample = samples_[chosen].get(), .gain = gains_[chosen] * gain_factor};
  // What is ready carries the entry's own gain.
  if (gain_factor == 1.0f && device && chosen < ready_.size() && ready_[chosen] &&
      ready_[chosen]->device == *device) {
    // This may point at an error, since a failed preparation is stored too.
    play.ready = &ready_[chosen]->sound;
  }
  return play;
}

SoundBank::ReadyEntry SoundBank::ready_entry(std::size_t entry, audio::DeviceFormat device) const {
  return {device, audio::prepare_sound(samples_[entry]->audio, device, gains_[entry])};
}

void SoundBank::prepare_for(audio::DeviceFormat device) {
  ready_.assign(samples_.size(), std::nullopt);
  for (std::size_t entry = 0; entry < samples_.size(); ++entry) {
    ready_[entry] = ready_entry(entry, device);
  }
}

void SoundBank::adopt(const Sample* before, const SampleHandle& prepared,
                      audio::DeviceFormat device) {
  ready_.resize(samples_.size());
  for (std::size_t entry = 0; entry < samples_.size(); ++entry) {
    // Compared by address only, as the assignment below may free the old sample. Several entries
    // can share it at different gains, so each is prepared separately.
    if (samples_[entry].get() != before) continue;
    samples_[entry] = prepared;
    ready_[entry] = ready_entry(entry, device);
  }
}

}  // namespace tolva
