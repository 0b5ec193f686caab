// Text from outside made fit for a terminal: the one escape of `list`'s titles and of every
// console line that carries a title, a path or a device's name.

#include "base/escape.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolva {
namespace {

struct Escaped {
  std::string text;
  std::string controls;   // escape_controls(text)
  std::string printable;  // printable(text)
};

TEST(Escape, EveryControlCharacterAndBrokenByteIsWrittenAsAnEscape) {
  const std::vector<Escaped> cases = {
      {"Drums", "Drums", "Drums"},
      {"Big Drums 🥁 ä", "Big Drums 🥁 ä", "Big Drums 🥁 ä"},
      {"", "", ""},
      {"\x1B]0;owned\x07", "\\e]0;owned\\x07", "\\e]0;owned\\x07"},  // retitles the terminal
      {"\x1B[2J\x1B[H", "\\e[2J\\e[H", "\\e[2J\\e[H"},               // clears it
      {"a\tb\rc\nd\be\x7F", "a\\tb\\rc\\nd\\be\\x7F", "a\\tb\\rc\\nd\\be\\x7F"},
      {std::string("nul\0", 4), "nul\\0", "nul\\0"},
      {"\xC2\x9B"
       "2J",
       "\\x9B2J", "\\x9B2J"},  // the C1 control sequence introducer
      {"\x9B"
       "2J",
       "\\x9B2J", "\\x9B2J"},  // the same byte alone: not UTF-8
      {"\xC3(", "\\xC3(", "\\xC3("},
      {"AC\\DC", "AC\\\\DC", "AC\\DC"},  // a backslash: escaped by list, as it is in a line
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_controls(c.text), c.controls) << c.text;
    EXPECT_EQ(printable(c.text), c.printable) << c.text;
  }
}

TEST(Escape, KeepLeavesTabsOrBackslashesAlone) {
  EXPECT_EQ(escape_controls("a\tb\\c\x1B", Keep{.tab = true}), "a\tb\\\\c\\e");
  EXPECT_EQ(escape_controls("a\tb\\c\x1B", Keep{.backslash = true}), "a\\tb\\c\\e");
}

TEST(Escape, KeysAreWrittenAsTheConfigurationFileEscapesThem) {
  EXPECT_EQ(format_key(U'd'), "d");
  EXPECT_EQ(format_key(U'\x1B'), "\\e");
  EXPECT_EQ(format_key(U'\x07'), "\\x07");
  EXPECT_EQ(format_key(U'\x85'), "\\x85");
  EXPECT_EQ(format_key(U'\\'), "\\\\");
  EXPECT_TRUE(is_control(U'\x9F'));
  EXPECT_FALSE(is_control(U'\xA0'));
}

}  // namespace
}  // namespace tolva
