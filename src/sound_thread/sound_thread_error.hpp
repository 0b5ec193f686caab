#pragma once
// Everything the sound worker can end with, and the two failures of stopping it.

#include <string>
#include <variant>

#include "base/channel.hpp"
#include "base/error_enum.hpp"
#include "output/output.hpp"
#include "sound_bank/sample.hpp"
#include "worker/worker.hpp"

namespace tolva {

class SoundThreadError final : public ErrorEnum<SoundThreadError> {
 public:
  enum class Kind { SampleLoad, OpenSoundStream, Recv, Send, JoinPanic };
  struct SampleLoad {
    static constexpr Kind kind = Kind::SampleLoad;
    SampleLoadError source;
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const;
  };
  struct OpenSoundStream {
    static constexpr Kind kind = Kind::OpenSoundStream;
    AudioOutputError source;
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const;
  };
  struct Recv {
    static constexpr Kind kind = Kind::Recv;
    RecvError source;
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const;
  };
  struct Send {
    static constexpr Kind kind = Kind::Send;
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const { return "Send"; }
  };
  struct JoinPanic {
    static constexpr Kind kind = Kind::JoinPanic;
    std::string join_error_str;
    FailurePayload join_error;
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const { return join_panic_debug(join_error_str); }
  };
  using Variant = std::variant<SampleLoad, OpenSoundStream, Recv, Send, JoinPanic>;

  SoundThreadError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit

  [[nodiscard]] static SoundThreadError sample_load(SampleLoadError source) {
    return SoundThreadError(SampleLoad{std::move(source)});
  }
  [[nodiscard]] static SoundThreadError open_sound_stream(AudioOutputError source) {
    return SoundThreadError(OpenSoundStream{std::move(source)});
  }
  [[nodiscard]] static SoundThreadError recv(RecvError source) {
    return SoundThreadError(Recv{source});
  }
  [[nodiscard]] static SoundThreadError send() { return SoundThreadError(Send{}); }
  [[nodiscard]] static SoundThreadError join_panic(std::string join_error_str,
                                                   FailurePayload join_error) {
    return SoundThreadError(JoinPanic{std::move(join_error_str), std::move(join_error)});
  }

 private:
  friend ErrorEnum;
  Variant variant_;
};

}  // namespace tolva
