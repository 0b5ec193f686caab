#include "startup/reload_config.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolva {
namespace {

// A note on every channel.
MidiNote note(unsigned number) {
  MidiNote made;
  made.note = number;
  return made;
}

BankConfig bank(std::string title, std::optional<MidiNote> midi = std::nullopt) {
  BankConfig made;
  made.title = std::move(title);
  made.midi = midi;
  return made;
}

Config config_of(std::vector<BankConfig> banks, std::optional<OutputsConfig> outputs = {}) {
  Config config;
  config.banks = std::move(banks);
  config.outputs = std::move(outputs);
  return config;
}

// What a reloaded file asks for that only a start takes: `outputs` as they differ from the
// start's, and each MIDI note that no bank of the start played; a note moved to another bank
// plays at once.
TEST(ReloadConfig, TheStatusLineNamesWhatWaitsForTheNextStart) {
  const Config started = config_of({bank("Kick", note(36)), bank("Hat")});
  OutputsConfig with_microphone;
  with_microphone.microphone = MicrophoneConfig{};
  struct Case {
    const char* what;
    Config reloaded;
    std::string waits;
  };
  const std::vector<Case> cases = {
      {"the same", started, ""},
      {"a note moved", config_of({bank("Kick"), bank("Hat", note(36))}), ""},
      {"a new note", config_of({bank("Kick", note(36)), bank("Hat", note(40))}),
       "; waits for the next start: the MIDI note 40 of \"Hat\""},
      {"outputs and a note on another channel",
       config_of({bank("Kick", MidiNote{.note = 36, .channel = 10}), bank("Hat")}, with_microphone),
       "; waits for the next start: outputs, the MIDI note 36 of \"Kick\""},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(waits_for_next_start(started, each.reloaded), each.waits) << each.what;
  }
}

}  // namespace
}  // namespace tolva
