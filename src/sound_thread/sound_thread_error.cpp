/*
 * Builds the text of the sound worker's errors in two forms. The display form is one line that
 * starts with "SoundThread: " and, where an error wraps a source, ends with that source's own
 * display text. The debug form nests the source's debug text in a record.
 */
#include "sound_thread/sound_thread_error.hpp"

#include "base/debug_form.hpp"

namespace tolva {

// take_loaded puts "Reload: " before this text when a set is refused.
std::string SoundThreadError::SampleLoad::display() const {
  return "SoundThread: Failed to read sample: " + source.display();
}

std::string SoundThreadError::SampleLoad::debug() const {
  return debug_form::Record("SampleLoad").field("source", source.debug()).finish();
}

std::string SoundThreadError::OpenSoundStream::display() const {
  return "SoundThread: Failed to open sound stream: " + source.display();
}

std::string SoundThreadError::OpenSoundStream::debug() const {
  return debug_form::Record("OpenSoundStream").field("source", source.debug()).finish();
}

std::string SoundThreadError::Recv::display() const {
  return "SoundThread: Failed to recv() (sender went away?): " + source.display();
}

std::string SoundThreadError::Recv::debug() const {
  return debug_form::Record("Recv").field("source", source.debug()).finish();
}

std::string SoundThreadError::Send::display() const {
  return "SoundThread: Failed to send message to thread";
}

std::string SoundThreadError::JoinPanic::display() const {
  return "SoundThread: The thread panicked: " + join_error_str;
}

}  // namespace tolva
