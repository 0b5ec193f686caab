#include "sound_thread/sound_thread_error.hpp"

#include "base/debug_form.hpp"
#include "base/overloaded.hpp"

namespace tolva {

const std::string& SoundThreadError::join_error_str() const {
  static const std::string none;
  const auto* panicked = std::get_if<JoinPanicked>(&variant_);
  return panicked ? panicked->join_error_str : none;
}

const FailurePayload* SoundThreadError::join_error() const {
  const auto* panicked = std::get_if<JoinPanicked>(&variant_);
  return panicked ? &panicked->join_error : nullptr;
}

std::string SoundThreadError::display() const {
  return std::visit(Overloaded{
                        [](const SampleLoadError& e) {
                          return "SoundThread: Failed to read sample: " + e.display();
                        },
                        [](const AudioOutputError& e) {
                          return "SoundThread: Failed to open sound stream: " + e.display();
                        },
                        [](const RecvError& e) {
                          return "SoundThread: Failed to recv() (sender went away?): " +
                                 e.display();
                        },
                        [](const SendFailed&) {
                          return std::string("SoundThread: Failed to send message to thread");
                        },
                        [](const JoinPanicked& p) {
                          return "SoundThread: The thread panicked: " + p.join_error_str;
                        },
                    },
                    variant_);
}

std::string SoundThreadError::debug() const {
  using debug_form::Record;
  return std::visit(
      Overloaded{
          [](const SampleLoadError& e) {
            return Record("SampleLoad").field("source", e.debug()).finish();
          },
          [](const AudioOutputError& e) {
            return Record("OpenSoundStream").field("source", e.debug()).finish();
          },
          [](const RecvError& e) { return Record("Recv").field("source", e.debug()).finish(); },
          [](const SendFailed&) { return std::string("Send"); },
          [](const JoinPanicked& p) {
            return Record("JoinPanic")
                .field("join_error_str", debug_form::quoted(p.join_error_str))
                .field("join_error", "Any")
                .finish();
          },
      },
      variant_);
}

const Error* SoundThreadError::source() const {
  return std::visit(Overloaded{
                        [](const Error& e) -> const Error* { return &e; },
                        [](const SendFailed&) -> const Error* { return nullptr; },
                        [](const JoinPanicked&) -> const Error* { return nullptr; },
                    },
                    variant_);
}

}  // namespace tolva
