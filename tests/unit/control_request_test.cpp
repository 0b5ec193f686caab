/*
 * Holds the request parser and the key notation to exact results. Tables of lines go through
 * parse_request, and each line must give either the expected ControlRequest or an error whose
 * display and debug texts both match. One more test meets the length bound from both sides, and
 * the last runs format_key and parse_key against each other, so that a key written out can be read
 * in again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control_protocol/request.hpp"

namespace tolva {
namespace {

using Kind = ControlRequest::Kind;

struct Good {
  std::string line;
  ControlRequest request;
};

// Only one blank after the verb is taken as the separator: "play  lead blank" keeps a leading
// blank in its title, and "key" with two blanks means the space key. A carriage return at the end
// is dropped. A lone backslash is a key by itself, as is the doubled one.
TEST(ControlRequest, WellFormedLinesGiveTheirRequests) {
  const std::vector<Good> cases = {
      {"play Drums", {.kind = Kind::Play, .title = "Drums"}},
      {"play Big Drums", {.kind = Kind::Play, .title = "Big Drums"}},
      {"play  lead blank", {.kind = Kind::Play, .title = " lead blank"}},
      {"play 🥁", {.kind = Kind::Play, .title = "🥁"}},
      {"play Drums\r", {.kind = Kind::Play, .title = "Drums"}},
      {"release Drums", {.kind = Kind::Release, .title = "Drums"}},
      {"release Big Drums", {.kind = Kind::Release, .title = "Big Drums"}},
      {"release Drums\r", {.kind = Kind::Release, .title = "Drums"}},
      {"key d", {.kind = Kind::Key, .key = U'd'}},
      {"key ä", {.kind = Kind::Key, .key = U'ä'}},
      {"key  ", {.kind = Kind::Key, .key = U' '}},
      {"key \\", {.kind = Kind::Key, .key = U'\\'}},
      {"key \\e", {.kind = Kind::Key, .key = U'\x1B'}},
      {"key \\t", {.kind = Kind::Key, .key = U'\t'}},
      {"key \\r", {.kind = Kind::Key, .key = U'\r'}},
      {"key \\b", {.kind = Kind::Key, .key = U'\b'}},
      {"key \\n", {.kind = Kind::Key, .key = U'\n'}},
      {"key \\0", {.kind = Kind::Key, .key = U'\0'}},
      {"key \\\\", {.kind = Kind::Key, .key = U'\\'}},
      {"key \\x01", {.kind = Kind::Key, .key = U'\x01'}},
      {"key \\x7F", {.kind = Kind::Key, .key = U'\x7F'}},
      {"key \\u00e4", {.kind = Kind::Key, .key = U'ä'}},
      {"key \\U0001F941", {.kind = Kind::Key, .key = U'🥁'}},
      {"stop", {.kind = Kind::Stop}},
      {"list", {.kind = Kind::List}},
      {"reload", {.kind = Kind::Reload}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_request(c.line);
    // ASSERT leaves the test here, because the next line reads the parsed value.
    ASSERT_TRUE(parsed) << c.line << ": " << parsed.error().debug();
    EXPECT_EQ(*parsed, c.request) << c.line;
  }
}

// `display` is the sentence for people; `debug` names the error's variant and its fields.
struct Bad {
  std::string line;
  std::string display;
  std::string debug;
};

TEST(ControlRequest, FaultyLinesNameTheirFault) {
  const std::vector<Bad> cases = {
      {"", "the request is empty", "Empty"},
      {"\r", "the request is empty", "Empty"},
      {"play \xff", "the request is not UTF-8", "NotUtf8"},
      {std::string(1025, 'x'), "the request is longer than 1024 bytes", "TooLong { limit: 1024 }"},
      {"dance", "unknown request \"dance\" (known: play, release, key, stop, list, reload)",
       "UnknownVerb { verb: \"dance\" }"},
      {"PLAY Drums", "unknown request \"PLAY\" (known: play, release, key, stop, list, reload)",
       "UnknownVerb { verb: \"PLAY\" }"},
      {"play", "play needs a bank title", "MissingArgument { verb: \"play\" }"},
      {"play ", "play needs a bank title", "MissingArgument { verb: \"play\" }"},
      {"release", "release needs a bank title", "MissingArgument { verb: \"release\" }"},
      {"release ", "release needs a bank title", "MissingArgument { verb: \"release\" }"},
      {"RELEASE Drums",
       "unknown request \"RELEASE\" (known: play, release, key, stop, list, reload)",
       "UnknownVerb { verb: \"RELEASE\" }"},
      {"key", "key needs a character", "MissingArgument { verb: \"key\" }"},
      {"stop now", "stop takes no argument", "ExtraArgument { verb: \"stop\" }"},
      {"list ", "list takes no argument", "ExtraArgument { verb: \"list\" }"},
      {"reload now", "reload takes no argument", "ExtraArgument { verb: \"reload\" }"},
      {"key ab", "the key \"ab\" is more than one character",
       "BadKey { text: \"ab\", reason: \"is more than one character\" }"},
      {"key \\q",
       "the key \"\\\\q\" is not an escape (known: \\e \\t \\r \\n \\b \\0 \\\\ \\x \\u \\U)",
       "BadKey { text: \"\\\\q\", reason: \"is not an escape (known: \\\\e \\\\t \\\\r \\\\n \\\\b "
       "\\\\0 \\\\\\\\ \\\\x \\\\u \\\\U)\" }"},
      {"key \\x1", "the key \"\\\\x1\" needs exactly 2 hexadecimal digits",
       "BadKey { text: \"\\\\x1\", reason: \"needs exactly 2 hexadecimal digits\" }"},
      {"key \\xg1", "the key \"\\\\xg1\" has a digit that is not hexadecimal",
       "BadKey { text: \"\\\\xg1\", reason: \"has a digit that is not hexadecimal\" }"},
      {"key \\uD800", "the key \"\\\\uD800\" is not a Unicode character",
       "BadKey { text: \"\\\\uD800\", reason: \"is not a Unicode character\" }"},
      {"key \\U00110000", "the key \"\\\\U00110000\" is not a Unicode character",
       "BadKey { text: \"\\\\U00110000\", reason: \"is not a Unicode character\" }"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_request(c.line);
    ASSERT_FALSE(parsed) << c.line;
    // A backslash from the request is doubled in both texts, and the reason in the debug text is
    // quoted and escaped as well.
    EXPECT_EQ(parsed.error().display(), c.display) << c.line;
    EXPECT_EQ(parsed.error().debug(), c.debug) << c.line;
  }
}

TEST(ControlRequest, ALineOfExactlyTheBoundIsRead) {
  // "play " takes 5 bytes, so the line is exactly kMaxRequestBytes long; with one more x it must
  // fail.
  const std::string line = "play " + std::string(kMaxRequestBytes - 5, 'x');
  ASSERT_TRUE(parse_request(line));
  EXPECT_FALSE(parse_request(line + "x"));
}

// The text itself is checked as well as the way back, since two spellings can mean one key: a
// backslash is written doubled although a single one is read too. Control characters without a
// short escape get two upper-case digits, as U+0085 gives \x85, while ä and the drum stand as they
// are.
TEST(ControlRequest, FormatKeyWritesWhatParseKeyReadsBack) {
  const std::vector<std::pair<char32_t, std::string>> cases = {
      {U'a', "a"},     {U'ä', "ä"},        {U'🥁', "🥁"},  {U' ', " "},        {U'\x1B', "\\e"},
      {U'\t', "\\t"},  {U'\r', "\\r"},     {U'\n', "\\n"},     {U'\b', "\\b"},     {U'\0', "\\0"},
      {U'\\', "\\\\"}, {U'\x01', "\\x01"}, {U'\x7F', "\\x7F"}, {U'\x85', "\\x85"},
  };
  for (const auto& [key, text] : cases) {
    EXPECT_EQ(format_key(key), text);
    const auto back = parse_key(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, key) << text;
  }
}

}  // namespace
}  // namespace tolva
