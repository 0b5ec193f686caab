#pragma once
// The configuration records. The reader fills the fields that come from the file;
// load_config fills sample_dir, resolved_path and button_id.
//
// The sound fields (`volume`, `loudness`, `overlap`) are optional; left out, a bank sounds as it
// always has: at the level of its files, cutting whatever plays.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gamepad/button.hpp"

namespace tolva {

struct SampleConfig {
  std::filesystem::path file;
  std::filesystem::path resolved_path;  // sample_dir joined with file

  bool operator==(const SampleConfig&) const = default;
};

struct Gamepad {
  std::optional<std::size_t> device;  // absent: every gamepad
  std::string button;
  GamepadButton button_id = GamepadButton::Unknown;  // resolved from `button`

  bool operator==(const Gamepad&) const = default;
};

// The ranges the reader accepts for the sound fields.
inline constexpr double kMinVolumeDb = -60.0;
inline constexpr double kMaxVolumeDb = 12.0;
inline constexpr double kMinLoudnessLufs = -60.0;
inline constexpr double kMaxLoudnessLufs = 0.0;
inline constexpr unsigned kMaxFadeMs = 60'000;

// The MIDI note that plays a bank: 0–127 (60 is middle C, C4); on one channel (1–16) or on every
// channel.
struct MidiNote {
  unsigned note = 0;
  std::optional<unsigned> channel;  // absent: every channel

  bool operator==(const MidiNote&) const = default;
};

// Where a bank's plays sound once the sampler offers a virtual microphone (`output:`).
enum class BankOutput { Both, Speakers, Microphone };

// `outputs.speakers`: the default output, as it always was, at its own volume.
struct SpeakersConfig {
  std::optional<double> volume;  // dB, on top of the banks' own

  bool operator==(const SpeakersConfig&) const = default;
};

inline constexpr std::string_view kDefaultMicrophoneName = "Tolva Sampler";

// `outputs.microphone`: a source the sampler offers to other programs (a call, a stream), which
// carries the sounds and, when `voice` names one, the user's own microphone mixed in.
struct MicrophoneConfig {
  std::string name{kDefaultMicrophoneName};  // what other programs list it as
  std::optional<double> volume;              // dB, the sounds in it
  std::optional<std::string> voice;          // "default" or a source's name; absent: none
  std::optional<double> voice_volume;        // dB, the voice in it

  bool operator==(const MicrophoneConfig&) const = default;
};

// `outputs`: absent, the sampler has the default output alone, as it always had.
struct OutputsConfig {
  SpeakersConfig speakers;
  std::optional<MicrophoneConfig> microphone;

  bool operator==(const OutputsConfig&) const = default;
};

struct BankConfig {
  std::string title;
  std::optional<char32_t> key;
  std::optional<Gamepad> gamepad;
  std::vector<SampleConfig> samples;
  std::optional<double> volume;    // dB, added to the sampler's own
  std::optional<double> loudness;  // target in LUFS; absent: the sampler's, if any
  bool overlap = false;            // plays sound over what plays instead of cutting it
  std::optional<MidiNote> midi;    // the note that plays the bank; absent: none
  bool velocity = false;     // a note's velocity sets the gain; otherwise every one plays alike
  bool loop = false;         // the chosen sample repeats until it is cut, stopped or released
  bool hold = false;         // sounds while its key, button or pad is held
  bool toggle = false;       // a play while the bank still sounds stops it
  unsigned fade_in_ms = 0;   // 0: starts at full level
  unsigned fade_out_ms = 0;  // what a cut, stop or release takes; at least the 3 ms declick
  unsigned loop_crossfade_ms = 0;  // with loop, the seam as a crossfade; 0: last frame, then first
  BankOutput output = BankOutput::Both;  // absent: every output
  // `key:` written with nothing after it, as `key: #` reads (the # starting a comment); only
  // for config_warnings, which says so.
  bool key_left_empty = false;

  bool operator==(const BankConfig&) const = default;
};

struct Config {
  std::vector<BankConfig> banks;
  std::optional<double> volume;    // dB, for every bank
  std::optional<double> loudness;  // target in LUFS for every bank without its own
  bool hints = false;              // each button shows its keys, and what sounds shows its position
  std::filesystem::path sample_dir;      // the absolute directory that holds the file
  std::optional<OutputsConfig> outputs;  // absent: the default output alone

  bool operator==(const Config&) const = default;
};

}  // namespace tolva
