#include "sound_bank/sound_bank.hpp"

#include <random>

#include "base/console.hpp"

namespace tolva {
namespace {

// Every thread draws from a generator of its own, seeded by the system.
std::mt19937_64& thread_generator() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator;
}

}  // namespace

std::expected<SoundBank, SampleNotFoundError> SoundBank::from_config(BankConfig config,
                                                                     const SampleTable& table) {
  std::vector<SampleHandle> samples;
  samples.reserve(config.samples.size());
  for (const auto& entry : config.samples) {
    auto sample = table.find(entry.resolved_path);
    if (!sample) return std::unexpected(SampleNotFoundError{});
    samples.push_back(std::move(sample));
  }
  return SoundBank(std::move(config), std::move(samples));
}

SampleHandle SoundBank::choose() const {
  if (samples_.empty()) return nullptr;
  std::uniform_int_distribution<std::size_t> index(0, samples_.size() - 1);
  return samples_[index(thread_generator())];
}

void SoundBank::play(AudioSink& sink) const {
  const SampleHandle sample = choose();
  if (!sample) return;
  // Queued first: the line never holds up the sound, and a sound that could not be queued is
  // not announced as playing.
  if (auto queued = sink.append(sample->audio); !queued) {
    console::err("Failed to queue the sample on the sink: {}", queued.error().display());
    return;
  }
  console::out("Playing from bank {}, the sample {}", config_.title, sample->path.string());
}

}  // namespace tolva
