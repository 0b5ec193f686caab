#pragma once
// Everything the sound worker can end with, and the two failures of stopping it.

#include <string>
#include <variant>

#include "audio/output.hpp"
#include "base/channel.hpp"
#include "base/error.hpp"
#include "sound_bank/sample.hpp"
#include "worker/worker.hpp"

namespace tolva {

class SoundThreadError final : public Error {
 public:
  enum class Kind { SampleLoad, OpenSoundStream, Recv, Send, JoinPanic };

  [[nodiscard]] static SoundThreadError sample_load(SampleLoadError source) {
    return SoundThreadError(std::move(source));
  }
  [[nodiscard]] static SoundThreadError open_sound_stream(AudioOutputError source) {
    return SoundThreadError(std::move(source));
  }
  [[nodiscard]] static SoundThreadError recv(RecvError source) { return SoundThreadError(source); }
  [[nodiscard]] static SoundThreadError send() { return SoundThreadError(SendFailed{}); }
  [[nodiscard]] static SoundThreadError join_panic(std::string join_error_str,
                                                   FailurePayload join_error) {
    return SoundThreadError(JoinPanicked{std::move(join_error_str), std::move(join_error)});
  }

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(variant_.index()); }
  // For JoinPanic: the panic text and the failure payload; empty / null otherwise.
  [[nodiscard]] const std::string& join_error_str() const;
  [[nodiscard]] const FailurePayload* join_error() const;

  [[nodiscard]] std::string display() const override;
  [[nodiscard]] std::string debug() const override;
  [[nodiscard]] const Error* source() const override;

 private:
  struct SendFailed {};
  struct JoinPanicked {
    std::string join_error_str;
    FailurePayload join_error;
  };
  // In the order of Kind.
  using Variant =
      std::variant<SampleLoadError, AudioOutputError, RecvError, SendFailed, JoinPanicked>;

  explicit SoundThreadError(Variant variant) : variant_(std::move(variant)) {}
  Variant variant_;
};

}  // namespace tolva
