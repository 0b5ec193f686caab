/*
 * Feeds YAML text to read_config and checks either the Config it returns or the exact error text.
 * Successful reads are compared field by field, mostly through tables of written forms and their
 * results. Failing reads go through error_text and expect_errors, which compare the whole message
 * with its path, line and column, so a small change of wording or position in the reader shows up
 * here. Many tests build their input with bank_with, whose fixed three-line prefix decides the
 * line numbers in the expected messages. The tests share no state, and files are never opened:
 * sample names are plain text here.
 */
#include "config/config_reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace tolva {
namespace {

// One row of an error table. The name appears only when the comparison fails; display must equal
// the complete error text, including the path in front and the position at the end where the error
// has them.
struct ErrorCase {
  std::string name;
  std::string yaml;
  std::string display;
};

// Turns a read into one comparable string. A document that reads without error gives "(no error)",
// so an error row whose YAML is unexpectedly accepted fails with a readable difference, and
// error() is not called on a result that holds a value.
std::string error_text(const std::string& yaml) {
  auto config = read_config(yaml);
  if (config) return "(no error)";
  return config.error().display();
}

// Uses EXPECT rather than ASSERT, so one wrong row does not hide the rows after it. The failure
// output adds the row's name and its YAML, because the loop gives the same source line for every
// row.
void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(error_text(c.yaml), c.display) << c.name << "\n" << c.yaml;
}

// A valid file for the record tests: one bank with one sample.
std::string bank_with(const std::string& fields) {
  return "banks:\n  - title: a\n    samples: []\n" + fields;
}

// Covers the block form of the file with optional fields both written and left out, and checks
// which members the reader leaves at their defaults.
TEST(ConfigReader, ReadsTheRecordsOfAValidFile) {
  const auto config = read_config(R"(banks:
  - title: Drums
    key: d
    gamepad:
      button: South
    samples:
      - file: kick.wav
      - file: drums/snare.wav
  - title: Effects
    gamepad:
      device: 0
      button: DPadUp
    samples:
      - file: boom.wav
)");
  // ASSERT ends the test here on failure, since the lines below dereference config. The streamed
  // message is evaluated only when the assertion fails, so error() is not called on a successful
  // result.
  ASSERT_TRUE(config) << config.error().display();
  ASSERT_EQ(config->banks.size(), 2u);
  const auto& drums = config->banks[0];
  EXPECT_EQ(drums.title, "Drums");
  EXPECT_EQ(drums.key, U'd');
  ASSERT_TRUE(drums.gamepad);
  // The first bank names a button but no device, which must stay distinguishable from device 0 in
  // the second bank; hence an empty optional and not a zero.
  EXPECT_EQ(drums.gamepad->device, std::nullopt);
  EXPECT_EQ(drums.gamepad->button, "South");
  ASSERT_EQ(drums.samples.size(), 2u);
  EXPECT_EQ(drums.samples[0].file, "kick.wav");
  EXPECT_EQ(drums.samples[1].file, "drums/snare.wav");
  // The reader keeps the file name as written and does not resolve it, so resolved_path is still
  // empty after a read.
  EXPECT_TRUE(drums.samples[0].resolved_path.empty());
  const auto& effects = config->banks[1];
  EXPECT_EQ(effects.key, std::nullopt);
  ASSERT_TRUE(effects.gamepad);
  EXPECT_EQ(effects.gamepad->device, 0u);
  EXPECT_EQ(effects.gamepad->button, "DPadUp");
  // Only the button's name is taken from the text. Even for "DPadUp" button_id keeps the value
  // Unknown, so code that needs the id cannot rely on read_config alone to set it.
  EXPECT_EQ(effects.gamepad->button_id, GamepadButton::Unknown);
  // The text gives no directory, and read_config receives nothing but the text, so sample_dir is
  // expected to be empty.
  EXPECT_TRUE(config->sample_dir.empty());
}

// A title takes the text of a scalar whatever type the scalar would otherwise have: 0x10 stays
// "0x10" and is not turned into 16, and null stays the word. A title with nothing after the colon
// reads as "~", while a quoted empty string reads as "", so the two are not the same.
TEST(ConfigReader, TakesAnyScalarAsText) {
  const struct {
    std::string written;
    std::string title;
  } cases[] = {
      {"42", "42"},
      {"true", "true"},
      {"null", "null"},
      {"~", "~"},
      {"", "~"},
      {"'quoted'", "quoted"},
      {"\"a\\tb\"", "a\tb"},
      {"1.5", "1.5"},
      {"0x10", "0x10"},
      {"\"\"", ""},
      {"|\n      two\n      lines", "two\nlines\n"},
      {"!!str 5", "5"},
  };
  // The title is written last and its value is appended directly, so a row may span lines. The
  // block scalar row indents its text by six spaces, deeper than the four of title, and the line
  // break added at the end closes its last line, which gives "two\nlines\n".
  for (const auto& c : cases) {
    const auto config = read_config("banks:\n  - samples: []\n    title: " + c.written + "\n");
    ASSERT_TRUE(config) << c.written << ": " << config.error().display();
    EXPECT_EQ(config->banks[0].title, c.title) << c.written;
  }
}

// A key is exactly one code point, counted after decoding and unescaping. The bytes C3 A9 are one
// character, U+00E9, and the four bytes F0 9F A5 81 are also one, U+1F941. A plain null, a tilde
// or nothing at all means no key, but a quoted space is a real key.
TEST(ConfigReader, ReadsKeyAsOneCharacterOrNothing) {
  // The digit row expects the character '7' and not the number 7. In the escape rows the C++
  // literal doubles the backslash, so the YAML parser receives the escape and resolves it itself.
  const struct {
    std::string written;
    std::optional<char32_t> key;
  } cases[] = {
      {"a", U'a'},
      {"7", U'7'},
      {"\"x\"", U'x'},
      {"\xC3\xA9", U'\u00E9'},
      {"\xF0\x9F\xA5\x81", U'\U0001F941'},
      {"null", std::nullopt},
      {"~", std::nullopt},
      {"", std::nullopt},
      {"' '", U' '},
      // Control keys, with the escapes of double-quoted YAML.
      {"\"\\e\"", U'\x1B'},
      {"\"\\t\"", U'\t'},
      {"\"\\r\"", U'\r'},
      {"\"\\b\"", U'\b'},
      {"\"\\x7F\"", U'\x7F'},
      {"\"\\x01\"", U'\x01'},
  };
  for (const auto& c : cases) {
    const auto config = read_config(bank_with("    key: " + c.written + "\n"));
    ASSERT_TRUE(config) << c.written << ": " << config.error().display();
    // Comparing the optionals directly covers both outcomes: a row with a key fails when the key
    // is missing, and a row with nullopt fails when one is present.
    EXPECT_EQ(config->banks[0].key, c.key) << c.written;
  }
}

// A device is an integer in decimal, hexadecimal, octal or binary notation, with an optional plus
// sign: 0xfF is 15 * 16 + 15 = 255, 0o17 is 8 + 7 = 15 and 0b101 is 5. Minus zero counts as zero,
// although other negative numbers are refused in ReportsWrongDevices. The largest row is 2^64 - 1,
// which needs a 64-bit size_t.
TEST(ConfigReader, ReadsDeviceNotations) {
  const struct {
    std::string written;
    std::optional<std::size_t> device;
  } cases[] = {
      {"0", 0},
      {"7", 7},
      {"+7", 7},
      {"0x10", 16},
      {"0xfF", 255},
      {"+0x10", 16},
      {"0o17", 15},
      {"0b101", 5},
      {"-0", 0},
      {"18446744073709551615", 18446744073709551615u},
      {"null", std::nullopt},
      {"~", std::nullopt},
      {"", std::nullopt},
  };
  // The device is the last line of a block mapping, so the row with empty text leaves "device: "
  // without a value, which reads as no device. The button is written because a gamepad without one
  // is an error.
  for (const auto& c : cases) {
    const auto config = read_config(
        bank_with("    gamepad:\n      button: South\n      device: " + c.written + "\n"));
    ASSERT_TRUE(config) << c.written << ": " << config.error().display();
    ASSERT_TRUE(config->banks[0].gamepad);
    EXPECT_EQ(config->banks[0].gamepad->device, c.device) << c.written;
  }
}

// A field written with nothing after its colon acts as null. For the optional key and gamepad this
// means absent, but the title takes any scalar as text and becomes "~".
TEST(ConfigReader, EmptyOptionalFieldsAndEmptyLists) {
  const auto config = read_config("banks:\n  - title:\n    key:\n    gamepad:\n    samples: []\n");
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_EQ(config->banks[0].title, "~");
  EXPECT_EQ(config->banks[0].key, std::nullopt);
  EXPECT_EQ(config->banks[0].gamepad, std::nullopt);
  EXPECT_TRUE(config->banks[0].samples.empty());

  // An empty list of banks is valid, whereas leaving out the field banks is an error, as the table
  // of record errors shows.
  const auto empty = read_config("banks: []\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->banks.empty());
}

// A record may also be written as a sequence, with its values in a fixed order and without names:
// a bank is title, key, gamepad, samples; a gamepad is device, button; a sample is file. Positions
// cannot be skipped, so the second bank writes ~ for its key and its gamepad. In [[kick.wav]] the
// outer brackets are the sample list and the inner ones are one sample record.
TEST(ConfigReader, ReadsRecordsWrittenAsSequences) {
  const auto config =
      read_config("banks:\n  - [Drums, d, [3, South], [[kick.wav]]]\n  - [Fx, ~, ~, []]\n");
  ASSERT_TRUE(config) << config.error().display();
  ASSERT_EQ(config->banks.size(), 2u);
  EXPECT_EQ(config->banks[0].title, "Drums");
  EXPECT_EQ(config->banks[0].key, U'd');
  ASSERT_TRUE(config->banks[0].gamepad);
  EXPECT_EQ(config->banks[0].gamepad->device, 3u);
  EXPECT_EQ(config->banks[0].gamepad->button, "South");
  ASSERT_EQ(config->banks[0].samples.size(), 1u);
  EXPECT_EQ(config->banks[0].samples[0].file, "kick.wav");
  EXPECT_EQ(config->banks[1].gamepad, std::nullopt);

  // Here the outer brackets stand for the Config record, whose sequence form has one element, and
  // the inner ones are its empty bank list. A plain "[]" would be a Config with no elements and is
  // refused elsewhere.
  const auto top = read_config("[[]]");
  ASSERT_TRUE(top) << top.error().display();
  EXPECT_TRUE(top->banks.empty());
}

// An alias must read exactly as if its anchored node were written again. The document covers
// aliases to a whole bank, a sample list, a single sample and plain scalars, including a scalar
// used for the one-character key.
TEST(ConfigReader, FollowsAliases) {
  const auto config = read_config(R"(banks:
  - &drums
    title: Drums
    samples: &kit
      - file: kick.wav
      - file: snare.wav
  - *drums
  - title: &name Again
    key: &k x
    samples: *kit
  - title: *name
    key: *k
    samples:
      - &one {file: one.wav}
      - *one
)");
  ASSERT_TRUE(config) << config.error().display();
  ASSERT_EQ(config->banks.size(), 4u);
  // The second member is the resolved path, left empty as in any fresh read, so that whole records
  // can be compared.
  const std::vector<SampleConfig> kit = {{"kick.wav", {}}, {"snare.wav", {}}};
  // Members not set here keep their defaults, so the comparisons below also require that the
  // reader set nothing beyond the title and the samples.
  BankConfig drums;
  drums.title = "Drums";
  drums.samples = kit;
  EXPECT_EQ(config->banks[0], drums);
  EXPECT_EQ(config->banks[1], drums);
  EXPECT_EQ(config->banks[2].samples, kit);
  EXPECT_EQ(config->banks[3].title, "Again");
  EXPECT_EQ(config->banks[3].key, U'x');
  ASSERT_EQ(config->banks[3].samples.size(), 2u);
  EXPECT_EQ(config->banks[3].samples[1].file, "one.wav");
}

// The limit on aliases must not reject a large but reasonable file. Here 60 aliases to a list of
// 30 samples expand to 1800 sample records, so a much stricter bound in the parser would break
// this test.
TEST(ConfigReader, OrdinaryReuseOfAnchorsStaysWithinTheAliasBound) {
  // Sixty banks share one list of thirty samples.
  std::string yaml = "banks:\n  - title: first\n    samples: &kit\n";
  for (int i = 0; i < 30; ++i)
    yaml += "      - file: samples/sample-" + std::to_string(i) + ".wav\n";
  // The first bank defines the list together with its anchor, and these sixty banks only refer to
  // it, which makes 61 banks in all.
  for (int i = 0; i < 60; ++i)
    yaml += "  - title: bank " + std::to_string(i) + "\n    samples: *kit\n";
  const auto config = read_config(yaml);
  ASSERT_TRUE(config) << config.error().display();
  ASSERT_EQ(config->banks.size(), 61u);
  // Index 60 is the last bank, so the last alias must still give the full list and not a shortened
  // one.
  EXPECT_EQ(config->banks[60].samples.size(), 30u);
}

// A few short lines can describe hundreds of millions of values: 9^9 is 387420489. The reader has
// to give up while expanding them, with an error of its own kind, instead of building the result.
TEST(ConfigReader, StopsAliasesThatExpandExponentially) {
  // Nine times nine times ... : 9^9 "lol" scalars if it were expanded.
  std::string yaml = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  const std::string names = "abcdefghi";
  // Every level after the first is a list of nine aliases to the level before it, so level b holds
  // 81 scalars, c holds 729, and so on up to i.
  for (std::size_t level = 1; level < names.size(); ++level) {
    // The std::string around the first character is needed: a char plus a string literal would be
    // pointer arithmetic and not a concatenation.
    yaml += std::string(1, names[level]) + ": &" + names[level] + " [";
    for (int i = 0; i < 9; ++i) yaml += std::string(i ? ", " : "") + "*" + names[level - 1];
    yaml += "]\n";
  }
  const auto config = read_config(yaml);
  ASSERT_FALSE(config);
  EXPECT_TRUE(config.error().is<ReaderError::RepetitionLimitExceeded>());
  EXPECT_EQ(config.error().display(), "repetition limit exceeded at line 5 column 16");
  EXPECT_EQ(config.error().debug(), "RepetitionLimitExceeded");

  // The same shape inside a valid prefix of the records.
  const auto inside = read_config(
      "banks:\n  - title: a\n    samples: []\n    key: &a [lol, lol, lol, lol, lol, lol, lol, "
      "lol]\n" +
      yaml.substr(yaml.find('\n') + 1));
  // The anchor a now sits on the key of a bank, so the first line of yaml is cut off and the
  // remaining levels build on this anchor. A list is no valid key, but the repetition limit must
  // still be the error that is reported.
  ASSERT_FALSE(inside);
  EXPECT_TRUE(inside.error().is<ReaderError::RepetitionLimitExceeded>());
}

// Checks which record error is chosen and where it points. The path in front names the record by
// field and index and is left out at the top level. When several fields are missing, the first in
// field order is named; an unknown field is reported ahead of missing ones.
TEST(ConfigReader, ReportsRecordErrorsWithPathAndPosition) {
  expect_errors({
      {"missing title before samples", "banks:\n  - key: a\n",
       "banks[0]: missing field `title` at line 2 column 5"},
      {"missing samples", "banks:\n  - title: a\n",
       "banks[0]: missing field `samples` at line 2 column 5"},
      {"missing banks", "{}", "missing field `banks` at line 1 column 1"},
      {"missing button", bank_with("    gamepad:\n      device: 1\n"),
       "banks[0].gamepad: missing field `button` at line 5 column 7"},
      {"missing file", "banks:\n  - title: a\n    samples:\n      - {}\n",
       "banks[0].samples[0]: missing field `file` at line 4 column 9"},
      {"unknown bank field wins over missing ones", "banks:\n  - sample: x\n",
       "banks[0]: unknown field `sample`, expected one of `title`, `key`, `gamepad`, `samples`, "
       "`volume`, `loudness`, `overlap`, `loop`, `hold`, `toggle`, `fade_in`, `fade_out`, `midi`, "
       "`velocity`, `output`, `loop_crossfade` at line 2 column 5"},
      {"unknown config field", "banks: []\nbank: []\n",
       "unknown field `bank`, expected one of `banks`, `volume`, `loudness`, `outputs`, `hints` at "
       "line 2 "
       "column 1"},
      {"unknown gamepad field", bank_with("    gamepad: {button: South, dev: 1}\n"),
       "banks[0].gamepad: unknown field `dev`, expected `device` or `button` at line 4 column 30"},
      {"unknown sample field", "banks:\n  - title: a\n    samples:\n      - path: x\n",
       "banks[0].samples[0]: unknown field `path`, expected `file` at line 4 column 9"},
      {"keys are case-sensitive", "Banks: []\n",
       "unknown field `Banks`, expected one of `banks`, `volume`, `loudness`, `outputs`, `hints` "
       "at line 1 "
       "column 1"},
      {"duplicate field", "banks:\n  - title: a\n    title: b\n    samples: []\n",
       "banks[0]: duplicate field `title` at line 2 column 5"},
      {"duplicate banks", "banks: []\nbanks: []\n", "duplicate field `banks` at line 1 column 1"},
      {"non-scalar key", "{[a]: 1}",
       "invalid type: sequence, expected field identifier at line 1 column 2"},
      {"bank as sequence, too short", "banks:\n  - [t, k, ~]\n",
       "banks[0]: invalid length 3, expected struct BankConfig with 4 elements at line 2 column 5"},
      {"bank as sequence, too long", "banks:\n  - [t, k, ~, [], 5, 6]\n",
       "banks[0]: invalid length 6, expected sequence of 4 elements at line 2 column 5"},
      {"config as empty sequence", "[]",
       "invalid length 0, expected struct Config with 1 element at line 1 column 1"},
      {"config as long sequence", "[[], []]",
       "invalid length 2, expected sequence of 1 element at line 1 column 1"},
      {"gamepad as short sequence", bank_with("    gamepad: [1]\n"),
       "banks[0].gamepad: invalid length 1, expected struct Gamepad with 2 elements at line 4 "
       "column 14"},
      {"gamepad as long sequence", bank_with("    gamepad: [1, South, x]\n"),
       "banks[0].gamepad: invalid length 3, expected sequence of 2 elements at line 4 column 14"},
      {"sample as empty sequence", "banks:\n  - title: a\n    samples: [[]]\n",
       "banks[0].samples[0]: invalid length 0, expected struct SampleConfig with 1 element at line "
       "3 "
       "column 15"},
      {"sample as long sequence", "banks:\n  - title: a\n    samples: [[a, b]]\n",
       "banks[0].samples[0]: invalid length 2, expected sequence of 1 element at line 3 column 15"},
      {"value inside a sequence-form record", "banks: [[t, 12, ~, []]]",
       "banks[0][1]: invalid value: string \"12\", expected a character at line 1 column 13"},
      {"deep location path",
       "banks:\n  - {title: a, samples: []}\n  - title: b\n    samples:\n      - file: [x]\n",
       "banks[1].samples[0].file: invalid type: sequence, expected path string at line 5 column "
       "15"},
  });
}

// Checks how a wrong value is rendered. Strings are quoted, integers stand in backticks, null is
// "unit value", and lists and maps are named by kind without their contents.
TEST(ConfigReader, ReportsWrongValuesWithTheirRendering) {
  // The key rows differ from the others because a key is read as text first: 12 and true are
  // reported as strings of the wrong length, an invalid value and not an invalid type. A list
  // cannot become text, so it is an invalid type. A field with nothing after it still has a place:
  // for "    samples:" this is column 13, just behind the colon. An empty list must therefore be
  // written as [].
  expect_errors({
      {"top level scalar", "hello",
       "invalid type: string \"hello\", expected struct Config at line 1 column 1"},
      {"top level integer", "5",
       "invalid type: integer `5`, expected struct Config at line 1 column 1"},
      {"top level null", "~",
       "invalid type: unit value, expected struct Config at line 1 column 1"},
      {"banks scalar", "banks: 5\n",
       "banks: invalid type: integer `5`, expected a sequence at line 1 column 8"},
      {"banks map", "banks: {a: 1}\n",
       "banks: invalid type: map, expected a sequence at line 1 column 8"},
      {"samples with nothing after it", "banks:\n  - title: a\n    samples:\n",
       "banks[0].samples: invalid type: unit value, expected a sequence at line 3 column 13"},
      {"bank null", "banks:\n  - ~\n",
       "banks[0]: invalid type: unit value, expected struct BankConfig at line 2 column 5"},
      {"bank string", "banks: [x]\n",
       "banks[0]: invalid type: string \"x\", expected struct BankConfig at line 1 column 9"},
      {"gamepad scalar", bank_with("    gamepad: South\n"),
       "banks[0].gamepad: invalid type: string \"South\", expected struct Gamepad at line 4 column "
       "14"},
      {"sample scalar", "banks:\n  - title: a\n    samples: [x.wav]\n",
       "banks[0].samples[0]: invalid type: string \"x.wav\", expected struct SampleConfig at line "
       "3 column 15"},
      {"title sequence", "banks:\n  - title: [a]\n    samples: []\n",
       "banks[0].title: invalid type: sequence, expected a string at line 2 column 12"},
      {"button map", bank_with("    gamepad: {button: {a: b}}\n"),
       "banks[0].gamepad.button: invalid type: map, expected a string at line 4 column 23"},
      {"file map", "banks:\n  - title: a\n    samples: [{file: {}}]\n",
       "banks[0].samples[0].file: invalid type: map, expected path string at line 3 column 22"},
      {"key two characters", bank_with("    key: 12\n"),
       "banks[0].key: invalid value: string \"12\", expected a character at line 4 column 10"},
      {"key empty text", bank_with("    key: ''\n"),
       "banks[0].key: invalid value: string \"\", expected a character at line 4 column 10"},
      {"key quoted null", bank_with("    key: 'null'\n"),
       "banks[0].key: invalid value: string \"null\", expected a character at line 4 column 10"},
      {"key true", bank_with("    key: true\n"),
       "banks[0].key: invalid value: string \"true\", expected a character at line 4 column 10"},
      {"key sequence", bank_with("    key: [a]\n"),
       "banks[0].key: invalid type: sequence, expected a character at line 4 column 10"},
  });
}

// Volume and loudness exist both for the sampler and for a bank, and are read as separate
// optionals: the reader does not copy the sampler's values into banks that leave them out.
// Integers are accepted, so -16 reads as -16.0.
TEST(ConfigReader, ReadsTheSoundFieldsOfBanksAndOfTheSampler) {
  const auto config = read_config(R"(volume: -3.5
loudness: -16
banks:
  - title: Quiet
    volume: -6
    loudness: -23.0
    overlap: true
    samples: []
  - title: Plain
    samples: []
  - title: Nulls
    volume: ~
    loudness: null
    overlap:
    samples: []
)");
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_EQ(config->volume, -3.5);
  EXPECT_EQ(config->loudness, -16.0);
  const auto& quiet = config->banks[0];
  EXPECT_EQ(quiet.volume, -6.0);
  EXPECT_EQ(quiet.loudness, -23.0);
  EXPECT_TRUE(quiet.overlap);
  // The braces copy both banks into a temporary list that lives as long as the loop. A null field
  // must read just like one that is left out: no volume, no loudness, and overlap false.
  for (const auto& plain : {config->banks[1], config->banks[2]}) {
    EXPECT_EQ(plain.volume, std::nullopt) << plain.title;
    EXPECT_EQ(plain.loudness, std::nullopt) << plain.title;
    EXPECT_FALSE(plain.overlap) << plain.title;
  }
}

// Both ends of a range are allowed: volume from -60 to 12 and loudness from -60 to 0. Values just
// outside are refused in the next error table, so the two tests fix the limits from both sides.
TEST(ConfigReader, AcceptsTheEndsOfEachRange) {
  // The third row shows that the integer notations also work for decibels, as +0x0c is 12. It also
  // writes -0.0 as a loudness, which compares equal to 0.0 and so lies within the range.
  const struct {
    std::string yaml;
    std::optional<double> volume;
    std::optional<double> loudness;
  } cases[] = {
      {"volume: -60\nloudness: -60\nbanks: []\n", -60.0, -60.0},
      {"volume: 12\nloudness: 0\nbanks: []\n", 12.0, 0.0},
      {"volume: +0x0c\nloudness: -0.0\nbanks: []\n", 12.0, 0.0},
      {"banks: []\n", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto config = read_config(c.yaml);
    ASSERT_TRUE(config) << c.yaml << config.error().display();
    EXPECT_EQ(config->volume, c.volume) << c.yaml;
    EXPECT_EQ(config->loudness, c.loudness) << c.yaml;
  }
}

// Hints is a plain bool, so an absent field and a written false give the same result. The last row
// puts the field after banks to show that the order of fields does not matter. Words such as on
// and numbers such as 1 are refused in the table below.
TEST(ConfigReader, HintsAreOffWhenAbsentAndReadAsAStrictBoolean) {
  const struct {
    std::string yaml;
    bool hints;
  } cases[] = {
      {"banks: []\n", false},
      {"hints: true\nbanks: []\n", true},
      {"hints: false\nbanks: []\n", false},
      {"banks: []\nhints: true\n", true},
  };
  for (const auto& c : cases) {
    const auto config = read_config(c.yaml);
    ASSERT_TRUE(config) << c.yaml << config.error().display();
    EXPECT_EQ(config->hints, c.hints) << c.yaml;
  }
}

// Separates two kinds of refusal: a number outside its range is an invalid value, while anything
// that is not a number is an invalid type. Both messages name the unit and the range.
TEST(ConfigReader, ReportsWrongSoundFieldsWithPlaceLineAndColumn) {
  // NaN is a floating point number, so it counts as an invalid value although it lies in no range.
  // Quotes make '-6' a string and therefore the wrong type. An integer too large for 64 bits keeps
  // all its digits in the message. Errors in the sampler's own fields have no banks[...] in their
  // path. The last row shows that the sequence form of a bank stops at four elements, so the sound
  // fields can only be given by name.
  expect_errors({
      {"volume as a word", bank_with("    volume: loud\n"),
       "banks[0].volume: invalid type: string \"loud\", expected a volume in dB from -60 to 12 at "
       "line 4 column 13"},
      {"volume out of range", bank_with("    volume: 1000\n"),
       "banks[0].volume: invalid value: integer `1000`, expected a volume in dB from -60 to 12 at "
       "line 4 column 13"},
      {"volume just below the range", bank_with("    volume: -60.5\n"),
       "banks[0].volume: invalid value: floating point `-60.5`, expected a volume in dB from -60 "
       "to 12 at line 4 column 13"},
      {"volume beyond 64 bits", bank_with("    volume: 99999999999999999999999\n"),
       "banks[0].volume: invalid value: integer `99999999999999999999999`, expected a volume in dB "
       "from -60 to 12 at line 4 column 13"},
      {"volume not a number", bank_with("    volume: .nan\n"),
       "banks[0].volume: invalid value: floating point `NaN`, expected a volume in dB from -60 to "
       "12 at line 4 column 13"},
      {"volume quoted", bank_with("    volume: '-6'\n"),
       "banks[0].volume: invalid type: string \"-6\", expected a volume in dB from -60 to 12 at "
       "line 4 column 13"},
      {"loudness above zero", bank_with("    loudness: 5\n"),
       "banks[0].loudness: invalid value: integer `5`, expected a loudness in LUFS from -60 to 0 "
       "at "
       "line 4 column 15"},
      {"loudness as a list", bank_with("    loudness: [-16]\n"),
       "banks[0].loudness: invalid type: sequence, expected a loudness in LUFS from -60 to 0 at "
       "line 4 column 15"},
      {"overlap as words", bank_with("    overlap: yes please\n"),
       "banks[0].overlap: invalid type: string \"yes please\", expected a boolean at line 4 column "
       "14"},
      {"overlap as a number", bank_with("    overlap: 1\n"),
       "banks[0].overlap: invalid type: integer `1`, expected a boolean at line 4 column 14"},
      {"hints as a word", "hints: on\nbanks: []\n",
       "hints: invalid type: string \"on\", expected a boolean at line 1 column 8"},
      {"hints as a number", "banks: []\nhints: 1\n",
       "hints: invalid type: integer `1`, expected a boolean at line 2 column 8"},
      {"sampler volume", "volume: loud\nbanks: []\n",
       "volume: invalid type: string \"loud\", expected a volume in dB from -60 to 12 at line 1 "
       "column 9"},
      {"sampler loudness", "loudness: -61\nbanks: []\n",
       "loudness: invalid value: integer `-61`, expected a loudness in LUFS from -60 to 0 at line "
       "1 "
       "column 11"},
      {"overlap is a bank's, not the sampler's", "overlap: true\nbanks: []\n",
       "unknown field `overlap`, expected one of `banks`, `volume`, `loudness`, `outputs`, `hints` "
       "at line "
       "1 column 1"},
      {"duplicate volume", bank_with("    volume: 1\n    volume: 2\n"),
       "banks[0]: duplicate field `volume` at line 2 column 5"},
      {"the sequence form holds the first four fields only", "banks:\n  - [t, k, ~, [], -6]\n",
       "banks[0]: invalid length 5, expected sequence of 4 elements at line 2 column 5"},
  });
}

// Loop, hold and toggle are independent flags, and the reader accepts them in combination. The
// durations are whole milliseconds, where null, absence and zero all end up as 0.
TEST(ConfigReader, ReadsLoopsHoldsTogglesAndFades) {
  // The first two banks use 60000, the largest duration allowed, once for a fade and once for the
  // crossfade. The third leaves every field out, and the fourth writes them as null or minus zero.
  const auto config = read_config(R"(banks:
  - title: Rain
    loop: true
    toggle: true
    fade_in: 250
    fade_out: 60000
    loop_crossfade: 40
    samples: []
  - title: Drone
    hold: true
    loop: true
    fade_out: +0x1f4
    loop_crossfade: 60000
    samples: []
  - title: Plain
    samples: []
  - title: Nulls
    loop: ~
    hold:
    toggle: null
    fade_in: ~
    fade_out: -0
    loop_crossfade: ~
    samples: []
)");
  ASSERT_TRUE(config) << config.error().display();
  const auto& rain = config->banks[0];
  EXPECT_TRUE(rain.loop);
  EXPECT_FALSE(rain.hold);
  EXPECT_TRUE(rain.toggle);
  EXPECT_EQ(rain.fade_in_ms, 250u);
  EXPECT_EQ(rain.fade_out_ms, 60000u);
  EXPECT_EQ(rain.loop_crossfade_ms, 40u);
  const auto& drone = config->banks[1];
  EXPECT_TRUE(drone.loop);
  EXPECT_TRUE(drone.hold);
  EXPECT_FALSE(drone.toggle);
  // Durations are plain numbers and not optionals, so a caller cannot tell a fade that was left
  // out from one written as 0.
  EXPECT_EQ(drone.fade_in_ms, 0u);
  // The file writes +0x1f4, which is 256 + 240 + 4 = 500.
  EXPECT_EQ(drone.fade_out_ms, 500u);
  EXPECT_EQ(drone.loop_crossfade_ms, 60000u);
  // The bank without the fields and the bank with null fields go through the same checks, since
  // they must give the same values.
  for (const auto& plain : {config->banks[2], config->banks[3]}) {
    EXPECT_FALSE(plain.loop) << plain.title;
    EXPECT_FALSE(plain.hold) << plain.title;
    EXPECT_FALSE(plain.toggle) << plain.title;
    EXPECT_EQ(plain.fade_in_ms, 0u) << plain.title;
    EXPECT_EQ(plain.fade_out_ms, 0u) << plain.title;
    EXPECT_EQ(plain.loop_crossfade_ms, 0u) << plain.title;
  }
}

// Durations are stricter than volumes: only integers are taken. A fraction such as 0.5 is an
// invalid type, so a time given in seconds cannot pass unnoticed, and a unit such as 500ms makes
// the value a string.
TEST(ConfigReader, ReportsWrongLoopsHoldsTogglesAndFadesWithPlaceLineAndColumn) {
  // An integer outside 0 to 60000 is an invalid value, whether it is 60001, -1 or too large for 64
  // bits. The crossfade shares the range and the wording of the fades. Columns follow from the
  // length of the field name: four spaces and "fade_in: " put the value at column 14, while
  // "loop_crossfade: " puts it at column 21.
  expect_errors({
      {"loop as a word", bank_with("    loop: forever\n"),
       "banks[0].loop: invalid type: string \"forever\", expected a boolean at line 4 column 11"},
      {"hold as a number", bank_with("    hold: 1\n"),
       "banks[0].hold: invalid type: integer `1`, expected a boolean at line 4 column 11"},
      {"toggle as a list", bank_with("    toggle: [true]\n"),
       "banks[0].toggle: invalid type: sequence, expected a boolean at line 4 column 13"},
      {"fade_in past a minute", bank_with("    fade_in: 60001\n"),
       "banks[0].fade_in: invalid value: integer `60001`, expected a fade in whole milliseconds "
       "from 0 to 60000 at line 4 column 14"},
      {"fade_out below zero", bank_with("    fade_out: -1\n"),
       "banks[0].fade_out: invalid value: integer `-1`, expected a fade in whole milliseconds "
       "from 0 to 60000 at line 4 column 15"},
      {"fade_out beyond 64 bits", bank_with("    fade_out: 99999999999999999999999\n"),
       "banks[0].fade_out: invalid value: integer `99999999999999999999999`, expected a fade in "
       "whole milliseconds from 0 to 60000 at line 4 column 15"},
      {"fade_in in seconds", bank_with("    fade_in: 0.5\n"),
       "banks[0].fade_in: invalid type: floating point `0.5`, expected a fade in whole "
       "milliseconds from 0 to 60000 at line 4 column 14"},
      {"fade_out with its unit", bank_with("    fade_out: 500ms\n"),
       "banks[0].fade_out: invalid type: string \"500ms\", expected a fade in whole milliseconds "
       "from 0 to 60000 at line 4 column 15"},
      {"fade_out quoted", bank_with("    fade_out: '500'\n"),
       "banks[0].fade_out: invalid type: string \"500\", expected a fade in whole milliseconds "
       "from 0 to 60000 at line 4 column 15"},
      {"fade_in as a boolean", bank_with("    fade_in: true\n"),
       "banks[0].fade_in: invalid type: boolean `true`, expected a fade in whole milliseconds "
       "from 0 to 60000 at line 4 column 14"},
      {"loop is a bank's, not the sampler's", "loop: true\nbanks: []\n",
       "unknown field `loop`, expected one of `banks`, `volume`, `loudness`, `outputs`, `hints` at "
       "line 1 "
       "column 1"},
      {"duplicate fade_out", bank_with("    fade_out: 1\n    fade_out: 2\n"),
       "banks[0]: duplicate field `fade_out` at line 2 column 5"},
      {"loop_crossfade past a minute", bank_with("    loop_crossfade: 60001\n"),
       "banks[0].loop_crossfade: invalid value: integer `60001`, expected a fade in whole "
       "milliseconds from 0 to 60000 at line 4 column 21"},
      {"loop_crossfade below zero", bank_with("    loop_crossfade: -5\n"),
       "banks[0].loop_crossfade: invalid value: integer `-5`, expected a fade in whole "
       "milliseconds from 0 to 60000 at line 4 column 21"},
      {"loop_crossfade in seconds", bank_with("    loop_crossfade: 0.05\n"),
       "banks[0].loop_crossfade: invalid type: floating point `0.05`, expected a fade in whole "
       "milliseconds from 0 to 60000 at line 4 column 21"},
      {"loop_crossfade with its unit", bank_with("    loop_crossfade: 50ms\n"),
       "banks[0].loop_crossfade: invalid type: string \"50ms\", expected a fade in whole "
       "milliseconds from 0 to 60000 at line 4 column 21"},
      {"loop_crossfade as a boolean", bank_with("    loop_crossfade: true\n"),
       "banks[0].loop_crossfade: invalid type: boolean `true`, expected a fade in whole "
       "milliseconds from 0 to 60000 at line 4 column 21"},
      {"loop_crossfade is a bank's, not the sampler's", "loop_crossfade: 5\nbanks: []\n",
       "unknown field `loop_crossfade`, expected one of `banks`, `volume`, `loudness`, `outputs`, "
       "`hints` at line 1 column 1"},
      {"duplicate loop_crossfade", bank_with("    loop_crossfade: 1\n    loop_crossfade: 2\n"),
       "banks[0]: duplicate field `loop_crossfade` at line 2 column 5"},
  });
}

// Besides the device field itself, this table fixes how plain scalars are typed: which texts count
// as integers, floating point numbers or booleans, and which stay strings.
TEST(ConfigReader, ReportsWrongDevices) {
  const std::string prefix = "    gamepad: {button: South, device: ";
  // Numbers are shown by value and not as written: -0x10 becomes -16, 1e3 becomes 1000.0 and -2.50
  // becomes -2.5. Integers out of range stay integers, as with 18446744073709551616, which is
  // 2^64. Texts that only resemble numbers are strings: leading zeros (007), an upper-case 0X,
  // underscores, a sign after the prefix, and 1e999, which is too large for a double. Likewise
  // only the lower-case true and false are booleans here, and True and NULL are strings.
  const struct {
    std::string written;
    std::string message;
  } cases[] = {
      {"-1", "invalid value: integer `-1`, expected size_t"},
      {"-0x10", "invalid value: integer `-16`, expected size_t"},
      {"-0b11", "invalid value: integer `-3`, expected size_t"},
      {"18446744073709551616", "invalid value: integer `18446744073709551616`, expected size_t"},
      {"0x10000000000000000", "invalid value: integer `18446744073709551616`, expected size_t"},
      {"-9223372036854775809", "invalid value: integer `-9223372036854775809`, expected size_t"},
      {"1.5", "invalid type: floating point `1.5`, expected size_t"},
      {"1e3", "invalid type: floating point `1000.0`, expected size_t"},
      {"-2.50", "invalid type: floating point `-2.5`, expected size_t"},
      {"1E-3", "invalid type: floating point `0.001`, expected size_t"},
      {".5", "invalid type: floating point `0.5`, expected size_t"},
      {"5.", "invalid type: floating point `5.0`, expected size_t"},
      {"+1.0", "invalid type: floating point `1.0`, expected size_t"},
      {"-0.0", "invalid type: floating point `-0.0`, expected size_t"},
      {"1e20", "invalid type: floating point `100000000000000000000.0`, expected size_t"},
      {"0.1", "invalid type: floating point `0.1`, expected size_t"},
      {".inf", "invalid type: floating point `inf`, expected size_t"},
      {"+.Inf", "invalid type: floating point `inf`, expected size_t"},
      {"-.inf", "invalid type: floating point `-inf`, expected size_t"},
      {".nan", "invalid type: floating point `NaN`, expected size_t"},
      {".NaN", "invalid type: floating point `NaN`, expected size_t"},
      {"true", "invalid type: boolean `true`, expected size_t"},
      {"false", "invalid type: boolean `false`, expected size_t"},
      {"007", "invalid type: string \"007\", expected size_t"},
      {"-007", "invalid type: string \"-007\", expected size_t"},
      {"'5'", "invalid type: string \"5\", expected size_t"},
      {"\"7\"", "invalid type: string \"7\", expected size_t"},
      {"!!str 5", "invalid type: string \"5\", expected size_t"},
      {"1e999", "invalid type: string \"1e999\", expected size_t"},
      {"0x", "invalid type: string \"0x\", expected size_t"},
      {"0X10", "invalid type: string \"0X10\", expected size_t"},
      {"0x+5", "invalid type: string \"0x+5\", expected size_t"},
      {"+-5", "invalid type: string \"+-5\", expected size_t"},
      {"1_000", "invalid type: string \"1_000\", expected size_t"},
      {"True", "invalid type: string \"True\", expected size_t"},
      {"NULL", "invalid type: string \"NULL\", expected size_t"},
      {"'null'", "invalid type: string \"null\", expected size_t"},
      {"inf", "invalid type: string \"inf\", expected size_t"},
      {"\"a\\\"b\\\\c\\td\"", "invalid type: string \"a\\\"b\\\\c\\td\", expected size_t"},
      {"[1]", "invalid type: sequence, expected size_t"},
      {"{a: 1}", "invalid type: map, expected size_t"},
  };
  for (const auto& c : cases) {
    // The closing brace completes the flow mapping opened in the prefix. One shared path and
    // position for all rows means that only the message may differ between them.
    EXPECT_EQ(error_text(bank_with(prefix + c.written + "}\n")),
              "banks[0].gamepad.device: " + c.message + " at line 4 column 38")
        << c.written;
  }
}

// These errors concern the document as a whole, so they carry neither a path nor a position. A
// second document is refused even if the first is valid, and this is reported ahead of a wrong
// type: the documents a and b would each be refused as a Config by themselves.
TEST(ConfigReader, ReportsDocumentLevelErrors) {
  expect_errors({
      {"empty", "", "EOF while parsing a value"},
      {"only comments", "# nothing here\n\n", "EOF while parsing a value"},
      {"two documents", "banks: []\n---\nbanks: []\n",
       "deserializing from YAML containing more than one document is not supported"},
      {"two bad documents", "a\n---\nb\n",
       "deserializing from YAML containing more than one document is not supported"},
  });
}

// Sequences and mappings count alike towards the depth, and level 128 is the last one accepted.
// Both sides of the limit are tested, then inputs far beyond it.
TEST(ConfigReader, LimitsNestingTo128Levels) {
  // The depth passed in must be at least 3, because the difference is converted to an unsigned
  // size.
  const auto nested = [](int depth) {
    // The top-level mapping, the bank list and the bank take three levels.
    const auto brackets = static_cast<std::size_t>(depth - 3);
    // The text before the brackets is 37 characters long, so the first bracket stands at column
    // 38. At depth 129 there are 126 brackets, and the last opening one is at column 38 + 125 =
    // 163, the position expected below.
    return "banks: [{title: a, samples: [], key: " + std::string(brackets, '[') +
           std::string(brackets, ']') + "}]\n";
  };
  // 128 levels: the document is read, and the reader complains about the key's type.
  EXPECT_EQ(error_text(nested(128)),
            "banks[0].key: invalid type: sequence, expected a character at line 1 column 38");
  // One more level changes the error: the type of the key is no longer reported, because the
  // document already fails while it is being parsed.
  EXPECT_EQ(error_text(nested(129)), "recursion limit exceeded at line 1 column 163");
  // With brackets alone, the 129th one breaks the limit, hence column 129. Parsing has to stop
  // there and must not use the call stack for all 100000 levels.
  const auto deep = read_config(std::string(100000, '[') + std::string(100000, ']'));
  ASSERT_FALSE(deep);
  EXPECT_TRUE(deep.error().is<ReaderError::RecursionLimitExceeded>());
  EXPECT_EQ(deep.error().display(), "recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(deep.error().debug(), "RecursionLimitExceeded");
  // Here every mapping is the key of the one around it, so depth must be counted for keys as well
  // as for values.
  const auto deep_maps = read_config(std::string(5000, '{') + std::string(5000, '}'));
  ASSERT_FALSE(deep_maps);
  EXPECT_TRUE(deep_maps.error().is<ReaderError::RecursionLimitExceeded>());
}

// A syntax error has a position but no path, because the failure lies in the text and not in a
// record. The wording is part of what is tested, down to the opening backtick and closing
// apostrophe around an unexpected character.
TEST(ConfigReader, ReportsSyntaxErrorsInTheSystemsWording) {
  expect_errors({
      {"mapping value", "a: b: c",
       "mapping values are not allowed in this context at line 1 column 5"},
      {"unclosed flow sequence", "banks: [a, b\n",
       "while parsing a flow sequence, expected ',' or ']' at line 2 column 1"},
      {"unclosed flow mapping", "banks: {a: 1\n",
       "while parsing a flow mapping, did not find expected ',' or '}' at line 2 column 1"},
      {"character that starts no token", "banks: @x\n",
       "unexpected character: `@' at line 1 column 8"},
      {"unknown anchor", "banks: *x\n",
       "while parsing node, found unknown anchor at line 1 column 8"},
      {"alias to the node that contains it", "banks: &x [*x]\n",
       "while parsing node, found unknown anchor at line 1 column 12"},
      {"unknown escape", "banks: \"\\q\"\n",
       "while parsing a quoted scalar, found unknown escape character at line 1 column 9"},
      {"bad hexadecimal escape", "banks: \"\\x4\"\n",
       "while parsing a quoted scalar, did not find expected hexadecimal number at line 1 column "
       "11"},
      {"surrogate escape", "banks: \"\\uD800\"\n",
       "while parsing a quoted scalar, found invalid Unicode character escape code at line 1 "
       "column 11"},
      {"unclosed quote", "banks: \"abc\n",
       "while scanning a quoted scalar, found unexpected end of stream at line 2 column 1"},
      {"document indicator in quote", "banks: 'abc\n---\n",
       "while scanning a quoted scalar, found unexpected document indicator at line 2 column 1"},
      {"block collection", "- a\nb: c\n",
       "while parsing a block collection, did not find expected '-' indicator at line 2 column 1"},
      {"block mapping", "a: 1\n- b\n",
       "while parsing a block mapping, did not find expected key at line 2 column 1"},
      {"block sequence entry", "a: - b\n",
       "block sequence entries are not allowed in this context at line 1 column 4"},
      {"anchor without name", "banks: & x\n",
       "while scanning an anchor or alias, did not find expected alphabetic or numeric character "
       "at line 1 column 9"},
      {"alias without name", "banks: *\n",
       "while scanning an anchor or alias, did not find expected alphabetic or numeric character "
       "at line 1 column 9"},
      {"indentation indicator 0", "banks: |0\n",
       "while scanning a block scalar, found an indentation indicator equal to 0 at line 1 column "
       "9"},
      {"block scalar header", "banks: |x\n",
       "while scanning a block scalar, did not find expected comment or line break at line 1 "
       "column 9"},
      {"verbatim tag", "banks: !<x\n",
       "while scanning a tag, did not find the expected '>' at line 1 column 11"},
      {"tag directive handle", "%TAG x\n---\na\n",
       "while parsing a tag directive, did not find expected '!' at line 1 column 6"},
      {"tag directive prefix", "%TAG !x! \n---\na\n",
       "while parsing a tag, did not find expected tag URI at line 1 column 10"},
      {"yaml directive version", "%YAML x\n---\na\n",
       "while scanning a YAML directive, did not find expected version number at line 1 column 7"},
      {"yaml directive digits", "%YAML 1x\n---\na\n",
       "while scanning a YAML directive, did not find expected digit or '.' character at line 1 "
       "column 8"},
      {"directive name", "% x\n---\na\n",
       "while scanning a directive, could not find expected directive name at line 1 column 2"},
      {"content after document end", "banks: []\n... x\n",
       "did not find expected <document start> at line 2 column 5"},
      {"missing node", "a\n---\nb: [\n",
       "while parsing a node, did not find expected node content at line 4 column 1"},
      {"NUL byte", std::string("banks: a\0b\n", 11),
       "control characters are not allowed at line 1 column 9"},
      {"control character on a later line", "banks:\n  - \x01\n",
       "control characters are not allowed at line 2 column 5"},
      {"syntax error wins over an earlier schema error", "banks: 5\nx: [\n",
       "while parsing a node, did not find expected node content at line 3 column 1"},
  });
}

// The debug form names the error case and its raw members. Its mark counts lines from 1 but
// columns and the index from 0, while the display form counts both lines and columns from 1.
TEST(ConfigReader, DebugFormsNameTheCase) {
  const auto at_node = read_config("banks:\n  - key: a\n");
  ASSERT_FALSE(at_node);
  EXPECT_EQ(
      at_node.error().debug(),
      "Message { message: \"missing field `title`\", mark: Mark { index: 11, line: 2, column: 4 }, "
      "path: \"banks[0]\" }");
  // An error at the top level has the path "." in the debug form, whereas the display form leaves
  // the path out. Quotes inside the message are escaped a second time, because the message itself
  // is printed as a quoted string.
  const auto top = read_config("hello");
  ASSERT_FALSE(top);
  EXPECT_EQ(top.error().debug(),
            "Message { message: \"invalid type: string \\\"hello\\\", expected struct Config\", "
            "mark: Mark "
            "{ index: 0, line: 1, column: 0 }, path: \".\" }");
  const auto syntax = read_config("a: 1\nb: c: d\n");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(
      syntax.error().debug(),
      "Syntax { mark: Mark { index: 9, line: 2, column: 4 }, message: \"mapping values are not "
      "allowed in this context\" }");
  // These two cases carry no data, so the debug form is the bare name. Calling error() directly on
  // the result relies on both reads failing.
  EXPECT_EQ(read_config("").error().debug(), "EndOfStream");
  EXPECT_EQ(read_config("a\n---\nb\n").error().debug(), "MoreThanOneDocument");
}

TEST(ConfigReader, AcceptsAByteOrderMark) {
  // The literal is split after the byte order mark on purpose. A hexadecimal escape runs on as
  // long as hexadecimal digits follow, so the b and a of banks would otherwise become part of the
  // last escape.
  const auto config = read_config(
      "\xEF\xBB\xBF"
      "banks: []\n");
  ASSERT_TRUE(config) << config.error().display();
  // The mark takes up no column: the value 5 is at column 8, the same place as without it.
  EXPECT_EQ(error_text("\xEF\xBB\xBF"
                       "banks: 5\n"),
            "banks: invalid type: integer `5`, expected a sequence at line 1 column 8");
}

// Columns are counted in code points, so an editor that shows characters points to the same place.
TEST(ConfigReader, PositionsCountCharactersNotBytes) {
  EXPECT_EQ(error_text("banks:\n  - title: \xC3\xA9\xC3\xA9\n    key: xy\n    samples: []\n"),
            "banks[0].key: invalid value: string \"xy\", expected a character at line 3 column 10");
  // The euro sign is three bytes but one column. In the second line the sign is at column 9,
  // followed by a comma and a space, and @ is at column 12; counted in bytes it would be at 14.
  // The signs in the comment line above must not disturb the count either.
  EXPECT_EQ(error_text("# \xE2\x82\xAC\xE2\x82\xAC\nbanks: [\xE2\x82\xAC, @]\n"),
            "unexpected character: `@' at line 2 column 12");
}

// The parser names the byte at fault inside a broken sequence; each malformed byte before it
// counts as one character, as it does wherever text is walked.
TEST(ConfigReader, PositionsCountEachMalformedByteAsACharacter) {
  // E2 announces a sequence of three bytes and 82 continues it, but the parenthesis does not. With
  // columns 8 and 9 given to the two stray bytes, the parenthesis is at column 10. In the second
  // check FF can begin no sequence at all, so it is itself the byte at fault, at column 9.
  EXPECT_EQ(error_text("banks: \xE2\x82(\n"), "invalid trailing UTF-8 octet at line 1 column 10");
  EXPECT_EQ(error_text("banks: a\xFF\n"), "invalid leading UTF-8 octet at line 1 column 9");
}

// A text without any storage behind it (as an empty buffer gives) is simply empty.
TEST(ConfigReader, TextWithoutStorageIsAnEmptyDocument) {
  // A default string_view has a null data pointer and length 0. The result must match that of the
  // empty literal, so the reader may not depend on a valid pointer when the length is zero.
  const auto config = read_config(std::string_view());
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().display(), "EOF while parsing a value");
}

// A note is a number from 0 to 127 or a name, written alone or in a record with a channel. A name
// counts twelve per octave starting at C-1 = 0, so C2 is 12 * 3 = 36, F#3 is 12 * 4 + 6 = 54 and
// G9 is 12 * 10 + 7 = 127.
TEST(ConfigReader, ReadsMidiNotesAsNumbersNamesOrRecords) {
  // The channel is an optional and keeps the number as written, from 1 to 16, without a shift to
  // zero. It is empty if left out or null. The sequence form gives the note first and then the
  // channel. Quotes do not matter for a name, and a null midi field means that the bank has no
  // note.
  const struct {
    std::string written;
    std::optional<MidiNote> note;
  } cases[] = {
      {"36", MidiNote{36, {}}},
      {"0", MidiNote{0, {}}},
      {"127", MidiNote{127, {}}},
      {"0x24", MidiNote{36, {}}},
      {"C2", MidiNote{36, {}}},
      {"F#3", MidiNote{54, {}}},
      {"Bb2", MidiNote{46, {}}},
      {"C-1", MidiNote{0, {}}},
      {"G9", MidiNote{127, {}}},
      {"'C4'", MidiNote{60, {}}},
      {"{note: 36, channel: 10}", MidiNote{36, 10}},
      {"{note: C2, channel: 1}", MidiNote{36, 1}},
      {"{note: C2, channel: 16}", MidiNote{36, 16}},
      {"{note: 40}", MidiNote{40, {}}},
      {"{note: 40, channel: ~}", MidiNote{40, {}}},
      {"[36, 10]", MidiNote{36, 10}},
      {"~", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto config = read_config(bank_with("    midi: " + c.written + "\n"));
    ASSERT_TRUE(config) << c.written << ": " << config.error().display();
    EXPECT_EQ(config->banks[0].midi, c.note) << c.written;
  }
}

// The field velocity is a plain bool that is false unless written, while midi is an optional that
// stays empty. The second bank must not take over anything from the first.
TEST(ConfigReader, ReadsVelocityAndLeavesBothOutByDefault) {
  const auto config = read_config(R"(banks:
  - title: Pad
    midi: 36
    velocity: true
    samples: []
  - title: Plain
    samples: []
)");
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_TRUE(config->banks[0].velocity);
  EXPECT_EQ(config->banks[1].midi, std::nullopt);
  EXPECT_FALSE(config->banks[1].velocity);
}

TEST(ConfigReader, ReportsWrongMidiFieldsWithPlaceLineAndColumn) {
  // The two expectations are kept in variables because most rows end in one of them; a change of
  // wording in the reader then needs one edit here.
  const std::string note = "a MIDI note from 0 to 127 or a note name from C-1 to G9";
  const std::string channel = "a MIDI channel from 1 to 16";
  // A name that is no note, such as H2, and one past the top, such as G#9, which would be 128, are
  // invalid values like a number out of range. The value 36.0 is an invalid type, though it is
  // whole. In the record form the path goes on to .note or .channel and the position is that of
  // the inner value: column 18 for the note and 31 for the channel. A note written alone is
  // reported at banks[0].midi itself, column 11.
  expect_errors({
      {"note above 127", bank_with("    midi: 128\n"),
       "banks[0].midi: invalid value: integer `128`, expected " + note + " at line 4 column 11"},
      {"negative note", bank_with("    midi: -1\n"),
       "banks[0].midi: invalid value: integer `-1`, expected " + note + " at line 4 column 11"},
      {"note beyond 64 bits", bank_with("    midi: 99999999999999999999\n"),
       "banks[0].midi: invalid value: integer `99999999999999999999`, expected " + note +
           " at line 4 column 11"},
      {"bad note name", bank_with("    midi: H2\n"),
       "banks[0].midi: invalid value: string \"H2\", expected " + note + " at line 4 column 11"},
      {"note name above G9", bank_with("    midi: G#9\n"),
       "banks[0].midi: invalid value: string \"G#9\", expected " + note + " at line 4 column 11"},
      {"note as a float", bank_with("    midi: 36.0\n"),
       "banks[0].midi: invalid type: floating point `36.0`, expected " + note +
           " at line 4 column 11"},
      {"note as a boolean", bank_with("    midi: true\n"),
       "banks[0].midi: invalid type: boolean `true`, expected " + note + " at line 4 column 11"},
      {"note in a record above 127", bank_with("    midi: {note: 200, channel: 10}\n"),
       "banks[0].midi.note: invalid value: integer `200`, expected " + note +
           " at line 4 column 18"},
      {"note in a record as a list", bank_with("    midi: {note: [36]}\n"),
       "banks[0].midi.note: invalid type: sequence, expected " + note + " at line 4 column 18"},
      {"channel 0", bank_with("    midi: {note: 36, channel: 0}\n"),
       "banks[0].midi.channel: invalid value: integer `0`, expected " + channel +
           " at line 4 column 31"},
      {"channel 17", bank_with("    midi: {note: 36, channel: 17}\n"),
       "banks[0].midi.channel: invalid value: integer `17`, expected " + channel +
           " at line 4 column 31"},
      {"channel as a name", bank_with("    midi: {note: 36, channel: drums}\n"),
       "banks[0].midi.channel: invalid type: string \"drums\", expected " + channel +
           " at line 4 column 31"},
      {"unknown record field", bank_with("    midi: {note: 36, chanel: 10}\n"),
       "banks[0].midi: unknown field `chanel`, expected `note` or `channel` at line 4 column 22"},
      {"record without a note", bank_with("    midi: {channel: 10}\n"),
       "banks[0].midi: missing field `note` at line 4 column 11"},
      {"velocity as a number", bank_with("    velocity: 100\n"),
       "banks[0].velocity: invalid type: integer `100`, expected a boolean at line 4 column 15"},
      {"midi is a bank's, not the sampler's", "midi: 36\nbanks: []\n",
       "unknown field `midi`, expected one of `banks`, `volume`, `loudness`, `outputs`, `hints` at "
       "line 1 "
       "column 1"},
      {"the sequence form of a bank holds no midi", "banks:\n  - [t, k, ~, [], 36]\n",
       "banks[0]: invalid length 5, expected sequence of 4 elements at line 2 column 5"},
  });
}

// With no outputs field the optional is empty, which differs from a record filled with defaults. A
// bank that names no output is set to Both.
TEST(ConfigReader, WithoutOutputsTheSamplerHasTheDefaultOutputAlone) {
  const auto config = read_config(bank_with(""));
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_EQ(config->outputs, std::nullopt);
  EXPECT_EQ(config->banks[0].output, BankOutput::Both);
}

// Gives every field of the outputs a value unlike its neighbours, so that two volumes stored in
// each other's place would be noticed.
TEST(ConfigReader, ReadsEveryFieldOfTheOutputs) {
  const auto config = read_config(R"(outputs:
  speakers: {volume: -10}
  microphone:
    name: Stream mix
    volume: 2.5
    voice: alsa_input.usb-mic
    voice_volume: -3
banks:
  - title: Cue
    samples: []
    output: speakers
  - title: Call
    samples: []
    output: microphone
  - title: Both
    samples: []
    output: ~
)");
  ASSERT_TRUE(config) << config.error().display();
  ASSERT_TRUE(config->outputs);
  EXPECT_EQ(config->outputs->speakers.volume, -10.0);
  // Checked with ASSERT because the next line binds a reference to the content of the optional.
  ASSERT_TRUE(config->outputs->microphone);
  const MicrophoneConfig& microphone = *config->outputs->microphone;
  EXPECT_EQ(microphone.name, "Stream mix");
  EXPECT_EQ(microphone.volume, 2.5);
  EXPECT_EQ(microphone.voice, "alsa_input.usb-mic");
  EXPECT_EQ(microphone.voice_volume, -3.0);
  EXPECT_EQ(config->banks[0].output, BankOutput::Speakers);
  EXPECT_EQ(config->banks[1].output, BankOutput::Microphone);
  // A null output means Both. The word both is not accepted, as the last error table shows, so
  // this case is written by leaving the field empty or out.
  EXPECT_EQ(config->banks[2].output, BankOutput::Both);
}

// Distinguishes three states: outputs absent or null gives no record at all, an empty mapping
// gives a record of defaults, and only a microphone that is written as a mapping, even an empty
// one, is present in it.
TEST(ConfigReader, OutputsLeftOutTakeTheirDefaults) {
  struct Case {
    std::string yaml;
    std::optional<OutputsConfig> outputs;
  };
  // A record with default members stands for a microphone written as {}. Null for its volume,
  // voice or voice volume must give the same record.
  const MicrophoneConfig plain_microphone{};
  MicrophoneConfig default_voice;
  default_voice.voice = "default";
  // In the expected records the first braces are the speakers with their defaults and the second
  // member is the microphone. The word default for the voice stays ordinary text and does not mean
  // the same as null, which leaves the voice empty.
  const std::vector<Case> cases = {
      {"outputs: ~\nbanks: []\n", std::nullopt},
      {"outputs: {}\nbanks: []\n", OutputsConfig{}},
      {"outputs: {speakers: ~}\nbanks: []\n", OutputsConfig{}},
      {"outputs: {speakers: {}}\nbanks: []\n", OutputsConfig{}},
      {"outputs: {microphone: ~}\nbanks: []\n", OutputsConfig{}},
      {"outputs: {microphone: {}}\nbanks: []\n", OutputsConfig{{}, plain_microphone}},
      {"outputs: {microphone: {voice: ~, volume: ~, voice_volume: ~}}\nbanks: []\n",
       OutputsConfig{{}, plain_microphone}},
      {"outputs: {microphone: {voice: default}}\nbanks: []\n", OutputsConfig{{}, default_voice}},
  };
  for (const auto& c : cases) {
    const auto config = read_config(c.yaml);
    ASSERT_TRUE(config) << c.yaml << config.error().display();
    EXPECT_EQ(config->outputs, c.outputs) << c.yaml;
  }
  // The rows above compare with default-constructed records and would pass whatever those defaults
  // are. These two checks fix the default name and the absence of a voice.
  EXPECT_EQ(plain_microphone.name, "Tolva Sampler");
  EXPECT_EQ(plain_microphone.voice, std::nullopt);
}

// Covers the nested records, whose paths grow by one name per level, as in
// outputs.microphone.voice_volume, and the output field of a bank, which accepts only two words.
TEST(ConfigReader, NamesEveryOutputsErrorWithItsPlace) {
  const std::string volume = "a volume in dB from -60 to 12";
  // An empty list counts as the sequence form of the record with too few elements, so it is a
  // length error, while a single word is a type error. An empty name or voice is text, but an
  // invalid value. For a bank's output a string that matches neither word, including one with a
  // capital letter, is an unknown variant, and a number or a list is an invalid type. The list of
  // allowed fields adapts to its size: one name alone, two joined by "or", more after "one of".
  expect_errors({
      {"outputs as an empty list", "outputs: []\nbanks: []\n",
       "outputs: invalid length 0, expected struct OutputsConfig with 2 elements at line 1 "
       "column 10"},
      {"outputs as a word", "outputs: both\nbanks: []\n",
       "outputs: invalid type: string \"both\", expected struct OutputsConfig at line 1 column 10"},
      {"unknown output", "outputs: {headphones: {}}\nbanks: []\n",
       "outputs: unknown field `headphones`, expected `speakers` or `microphone` at line 1 "
       "column 11"},
      {"duplicate microphone", "outputs:\n  microphone: {}\n  microphone: {}\nbanks: []\n",
       "outputs: duplicate field `microphone` at line 2 column 3"},
      {"unknown speakers field", "outputs: {speakers: {gain: 1}}\nbanks: []\n",
       "outputs.speakers: unknown field `gain`, expected `volume` at line 1 column 22"},
      {"speakers volume out of range", "outputs: {speakers: {volume: 13}}\nbanks: []\n",
       "outputs.speakers.volume: invalid value: integer `13`, expected " + volume +
           " at line 1 column 30"},
      {"speakers as a number", "outputs: {speakers: -10}\nbanks: []\n",
       "outputs.speakers: invalid type: integer `-10`, expected struct SpeakersConfig at line 1 "
       "column 21"},
      {"unknown microphone field", "outputs: {microphone: {label: x}}\nbanks: []\n",
       "outputs.microphone: unknown field `label`, expected one of `name`, `volume`, `voice`, "
       "`voice_volume` at line 1 column 24"},
      {"microphone as a word", "outputs: {microphone: yes}\nbanks: []\n",
       "outputs.microphone: invalid type: string \"yes\", expected struct MicrophoneConfig at "
       "line 1 column 23"},
      {"empty microphone name", "outputs: {microphone: {name: ''}}\nbanks: []\n",
       "outputs.microphone.name: invalid value: string \"\", expected a name that is not empty at "
       "line 1 column 30"},
      {"microphone name as a list", "outputs: {microphone: {name: [a]}}\nbanks: []\n",
       "outputs.microphone.name: invalid type: sequence, expected a string at line 1 column 30"},
      {"microphone volume as a word", "outputs: {microphone: {volume: loud}}\nbanks: []\n",
       "outputs.microphone.volume: invalid type: string \"loud\", expected " + volume +
           " at line 1 column 32"},
      {"empty voice", "outputs: {microphone: {voice: ''}}\nbanks: []\n",
       "outputs.microphone.voice: invalid value: string \"\", expected a name that is not empty "
       "at line 1 column 31"},
      {"voice as a map", "outputs: {microphone: {voice: {name: x}}}\nbanks: []\n",
       "outputs.microphone.voice: invalid type: map, expected a string at line 1 column 31"},
      {"voice volume below the range", "outputs: {microphone: {voice_volume: -61}}\nbanks: []\n",
       "outputs.microphone.voice_volume: invalid value: integer `-61`, expected " + volume +
           " at line 1 column 38"},
      {"unknown bank output", bank_with("    output: both\n"),
       "banks[0].output: unknown variant `both`, expected `speakers` or `microphone` at line 4 "
       "column 13"},
      {"bank output is case-sensitive", bank_with("    output: Speakers\n"),
       "banks[0].output: unknown variant `Speakers`, expected `speakers` or `microphone` at line "
       "4 column 13"},
      {"bank output as a number", bank_with("    output: 1\n"),
       "banks[0].output: invalid type: integer `1`, expected `speakers` or `microphone` at line 4 "
       "column 13"},
      {"bank output as a list", bank_with("    output: [speakers]\n"),
       "banks[0].output: invalid type: sequence, expected `speakers` or `microphone` at line 4 "
       "column 13"},
      {"outputs are the sampler's, not a bank's", bank_with("    outputs: {}\n"),
       "banks[0]: unknown field `outputs`, expected one of `title`, `key`, `gamepad`, `samples`, "
       "`volume`, `loudness`, `overlap`, `loop`, `hold`, `toggle`, `fade_in`, `fade_out`, `midi`, "
       "`velocity`, `output`, `loop_crossfade` at line 4 column 5"},
  });
}

}  // namespace
}  // namespace tolva
