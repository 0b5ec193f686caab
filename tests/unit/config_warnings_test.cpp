/*
 * Runs small YAML texts through read_config and checks what config_warnings says about the result.
 * Every text must therefore be a valid configuration: a warning concerns a likely mistake, not a
 * read error. The second test checks the key_left_empty flag on its own, which read_config sets
 * from the way the key was written.
 */
#include "config/config_warnings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_reader.hpp"

namespace tolva {
namespace {

// Repeated keys and titles point to different banks. With one key on banks 0, 1 and 2, bank 2's
// line names bank 1, the one it takes over from, and bank 0 gets no line. A repeated title names
// the first bank that has it. The first row holds near misses that must stay silent: d and D are
// different keys, and ~, null and a missing key are deliberate ways to have none.
TEST(ConfigWarnings, OneLineForEachLikelyMistake) {
  const struct {
    std::string name;
    std::string text;
    // Expected warnings in order; an empty list means the configuration must give none.
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing to say",
       "banks:\n  - {title: Drums, key: d, samples: []}\n  - {title: Bass, key: D, samples: []}\n"
       "  - {title: Fx, key: ~, samples: []}\n  - {title: Pad, key: null, samples: []}\n"
       "  - {title: Hash, key: \"#\", samples: []}\n  - {title: No key, samples: []}\n",
       {}},
      {"a key given to two banks",
       "banks:\n  - {title: Kick, samples: []}\n  - {title: Drums, key: d, samples: []}\n"
       "  - {title: Bass, key: b, samples: []}\n  - {title: Dance, key: d, samples: []}\n",
       {"Warning: banks[3].key \"d\" is also the key of banks[1] \"Drums\": the later bank plays"}},
      {"a key given to three banks names the one it takes over from",
       "banks:\n  - {title: A, key: \"\\e\", samples: []}\n  - {title: B, key: \"\\e\", samples: "
       "[]}\n"
       "  - {title: C, key: \"\\e\", samples: []}\n",
       {"Warning: banks[1].key \"\\u{1b}\" is also the key of banks[0] \"A\": the later bank plays",
        "Warning: banks[2].key \"\\u{1b}\" is also the key of banks[1] \"B\": the later bank "
        "plays"}},
      {"key: # read as a comment",
       "banks:\n  - title: Hash\n    key: #\n    samples: []\n",
       {"Warning: banks[0].key is empty, so the bank has no key: # starts a YAML comment; write "
        "key: \"#\" for the # key"}},
      {"key: left empty",
       "banks:\n  - {title: Ok, samples: []}\n  - {title: Hash, key: , samples: []}\n",
       {"Warning: banks[1].key is empty, so the bank has no key: # starts a YAML comment; write "
        "key: \"#\" for the # key"}},
      {"a title given to two banks",
       "banks:\n  - {title: Drums, samples: []}\n  - {title: Bass, samples: []}\n"
       "  - {title: Drums, samples: []}\n",
       {"Warning: banks[2].title \"Drums\" is also the title of banks[0]: tolva-sampler-ctl play "
        "takes the first bank"}},
      {"an empty title",
       "banks:\n  - {title: \"\", samples: []}\n  - {title: \"  \", samples: []}\n",
       {"Warning: banks[0].title \"\" is blank: its button has no label",
        "Warning: banks[1].title \"  \" is blank: its button has no label"}},
      {"a bank for a microphone the outputs do not have",
       "banks:\n  - {title: Call, samples: [], output: microphone}\n"
       "  - {title: Cue, samples: [], output: speakers}\n",
       {"Warning: banks[0].output is microphone, but outputs has no microphone: the bank plays on "
        "the speakers"}},
      {"a bank for the microphone the outputs have",
       "outputs: {microphone: {}}\nbanks:\n  - {title: Call, samples: [], output: microphone}\n",
       {}},
      {"a loop crossfade on a bank that does not loop",
       "banks:\n  - {title: Rain, samples: [], loop: true, loop_crossfade: 40}\n"
       "  - {title: Door, samples: [], loop_crossfade: 40}\n"
       "  - {title: Bell, samples: [], loop: false, loop_crossfade: 0}\n",
       {"Warning: banks[1].loop_crossfade is set, but the bank does not loop: it changes "
        "nothing"}},
      {"no banks",
       "banks: []\n",
       {"Warning: banks is empty: the window has no buttons; add banks to the configuration "
        "file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = read_config(c.text);
    // Stops the test before *config is used on a failed read, so the rows after it don't run
    // either.
    ASSERT_TRUE(config) << config.error().display();
    // Compares whole vectors, so an extra, missing or reordered line fails the row.
    EXPECT_EQ(config_warnings(*config), c.lines);
  }
}

// An empty key and ~ both leave the bank without a key, so the key's value alone could not tell
// them apart; the flag does.
TEST(ConfigWarnings, OnlyAKeyWrittenEmptyCountsAsLeftEmpty) {
  const struct {
    std::string written;
    bool left_empty;
  } cases[] = {{"key:", true},    {"key: #", true},     {"key: # the hash key", true},
               {"key: ~", false}, {"key: null", false}, {"key: \"#\"", false},
               {"key: d", false}};
  for (const auto& c : cases) {
    // The bank is in block style with the key on its own line, so a # comment ends at the newline
    // and samples is still read. Inside {...} on one line it would swallow the closing brace.
    const auto config =
        read_config("banks:\n  - title: A\n    " + c.written + "\n    samples: []\n");
    ASSERT_TRUE(config) << c.written << ": " << config.error().display();
    EXPECT_EQ(config->banks[0].key_left_empty, c.left_empty) << c.written;
  }
}

}  // namespace
}  // namespace tolva
