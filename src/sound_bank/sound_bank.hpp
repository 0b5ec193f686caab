#pragma once
// A bank at run time: its configuration record and a handle to the loaded sample of each of
// its entries, in order. Playing draws one of them at random.

#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "audio/output.hpp"
#include "base/error_enum.hpp"
#include "sound_bank/sample_table.hpp"

namespace tolva {

// A bank names a path that the sample table does not hold.
class SampleNotFoundError final : public ErrorEnum<SampleNotFoundError> {
 public:
  enum class Kind { NotInTable };
  struct NotInTable {
    static constexpr Kind kind = Kind::NotInTable;
    [[nodiscard]] std::string display() const {
      return "The sample table holds no sample for this path";
    }
    [[nodiscard]] std::string debug() const { return "SampleNotFoundError"; }
  };
  using Variant = std::variant<NotInTable>;

  SampleNotFoundError(Variant variant = NotInTable{}) : variant_(variant) {}  // NOLINT: implicit

 private:
  friend ErrorEnum;
  Variant variant_;
};

class SoundBank {
 public:
  [[nodiscard]] static std::expected<SoundBank, SampleNotFoundError> from_config(
      BankConfig config, const SampleTable& table);

  [[nodiscard]] const BankConfig& config() const { return config_; }
  [[nodiscard]] const std::vector<SampleHandle>& samples() const { return samples_; }

  // One of the samples, each entry equally likely, drawn with the calling thread's own
  // generator; nullptr for a bank without samples.
  [[nodiscard]] SampleHandle choose() const;

  // Chooses a sample, queues it on `sink` from its first value and then prints "Playing from
  // bank {title}, the sample {path}" (or, when it cannot be queued, "Failed to queue the sample
  // on the sink: {why}" on standard error). A bank without samples does nothing.
  void play(AudioSink& sink) const;

 private:
  SoundBank(BankConfig config, std::vector<SampleHandle> samples)
      : config_(std::move(config)), samples_(std::move(samples)) {}

  BankConfig config_;
  std::vector<SampleHandle> samples_;
};

}  // namespace tolva
