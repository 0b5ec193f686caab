/*
 * Gives the sound worker one error type, a variant over the causes. run_sound_worker returns the
 * first three; Send and JoinPanic come from templates given the worker's name.
 */
#pragma once
// Everything the sound worker can end with, and the two failures of stopping it.

#include <string>
#include <variant>

#include "base/channel.hpp"
#include "base/error_enum.hpp"
#include "output/output.hpp"
#include "sound_bank/sample.hpp"
#include "worker/stop_error.hpp"

namespace tolva {

class SoundThreadError final : public ErrorEnum<SoundThreadError> {
 public:
  // Ends the worker only at start; a reload that fails this way is just reported, and the old set
  // plays on.
  struct SampleLoad {
    SampleLoadError source;
    static constexpr auto shape = debug_form::record("SampleLoad", "source");
    std::string display() const {
      return "SoundThread: Failed to read sample: " + source.display();
    }
  };
  struct OpenSoundStream {
    AudioOutputError source;
    static constexpr auto shape = debug_form::record("OpenSoundStream", "source");
    std::string display() const {
      return "SoundThread: Failed to open sound stream: " + source.display();
    }
  };
  // Every sender went away without a quit; a quit ends the worker with success.
  struct Recv {
    RecvError source;
    static constexpr auto shape = debug_form::record("Recv", "source");
    std::string display() const {
      return "SoundThread: Failed to recv() (sender went away?): " + source.display();
    }
  };
  using Send = StopSend<"SoundThread">;
  using JoinPanic = StopJoinPanic<"SoundThread">;
  using Variant = std::variant<SampleLoad, OpenSoundStream, Recv, Send, JoinPanic>;
  SoundThreadError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit

 private:
  // Lets the base class reach the private variant_.
  friend ErrorEnum;
  Variant variant_;
};

}  // namespace tolva
