/*
 * Checks how a bank is looked up by title or key, how a set is listed, and which titles are
 * offered as near to an asked one. The tests build banks in memory with the two helpers below,
 * hand them to BankDirectory::from_banks and query the result. The finds answer with positions in
 * the vector that was handed over.
 */
#include "control/bank_directory.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolva {
namespace {

BankConfig bank(std::string title, std::optional<char32_t> key = std::nullopt,
                std::optional<Gamepad> gamepad = std::nullopt) {
  BankConfig bank;
  bank.title = std::move(title);
  bank.key = key;
  bank.gamepad = std::move(gamepad);
  return bank;
}

Gamepad button(std::string name, std::optional<std::size_t> device = std::nullopt) {
  return Gamepad{.device = device, .button = std::move(name), .button_id = GamepadButton::Unknown};
}

TEST(BankDirectory, ATitleFindsTheFirstBankAndAKeyTheLastAsTheWindowDoes) {
  // Drums is at 0 and 2 and the key d at 0 and 3, so the two searches must settle duplicates in
  // opposite ways: 0 for the title, 3 for the key.
  const auto banks = BankDirectory::from_banks(
      {bank("Drums", U'd'), bank("Bass", U'b'), bank("Drums", U'x'), bank("Late", U'd')});
  EXPECT_EQ(banks.find_title("Drums"), 0u);
  EXPECT_EQ(banks.find_title("Bass"), 1u);
  EXPECT_EQ(banks.find_title("drums"), std::nullopt);
  EXPECT_EQ(banks.find_title(""), std::nullopt);
  EXPECT_EQ(banks.find_key(U'd'), 3u);
  EXPECT_EQ(banks.find_key(U'x'), 2u);
  EXPECT_EQ(banks.find_key(U'q'), std::nullopt);
}

TEST(BankDirectory, ListHasOneTabSeparatedLineABankInOrder) {
  // A tab inside a title would look like a field separator, so it is written as backslash and t,
  // and a backslash is doubled to keep the two apart. A device number follows the button as @2.
  const auto banks = BankDirectory::from_banks(
      {bank("Drums", U'd', button("South")), bank("No binding"),
       bank("Tab\there\\", U'\x1B', button("DPadUp", 2)), bank("Drums", U'\t')});
  EXPECT_EQ(banks.list(),
            (std::vector<std::string>{"Drums\td\tSouth", "No binding\t\t",
                                      "Tab\\there\\\\\t\\e\tDPadUp@2", "Drums\t\\t\t"}));
}

TEST(BankDirectory, EveryControlCharacterOfATitleIsListedAsAnEscape) {
  // The bytes C2 9B are one character, U+009B, listed by its code point as \x9B. Its literal is
  // split because the 2 after it would otherwise be read as part of the hex escape.
  const auto banks = BankDirectory::from_banks({bank("\x1b]0;owned\x07"), bank("Ends in CR\r"),
                                                bank("C1 \xc2\x9b"
                                                     "2J"),
                                                bank("Del\x7f"), bank("")});
  EXPECT_EQ(banks.list(), (std::vector<std::string>{"\\e]0;owned\\x07\t\t", "Ends in CR\\r\t\t",
                                                    "C1 \\x9B2J\t\t", "Del\\x7F\t\t", "\t\t"}));
}

TEST(BankDirectory, ClosestTitlesComeByCaseThenBeginningThenWordThenEditsEachOnce) {
  const std::vector<BankConfig> set = {bank("Drums"),         bank("Bass"),     bank("Drums"),
                                       bank("Drum Roll"),     bank("Applause"), bank("Boum"),
                                       bank("Musique douce"), bank("Batterie"), bank("BATTERIE"),
                                       bank("Éclat"),         bank("Кошка"),    bank("Kick drum")};
  const auto banks = BankDirectory::from_banks(set);
  const struct {
    std::string asked;
    std::vector<std::string> closest;
  } cases[] = {
      // The same but for case first, whatever the edits.
      {"batterie", {"Batterie", "BATTERIE"}},
      {"éclat", {"Éclat"}},
      {"кошка", {"Кошка"}},
      // Then titles the asked one begins, or that begin it.
      {"Musique", {"Musique douce"}},
      {"drum", {"Drums", "Drum Roll", "Kick drum"}},
      {"APPLAUS", {"Applause"}},
      {"Applause loud", {"Applause"}},
      // Then a shared word, one word possibly the start of the other.
      {"douce", {"Musique douce"}},
      {"Roll", {"Drum Roll"}},
      {"kick drums", {"Kick drum", "Drums", "Drum Roll"}},
      // Then a few edits: a third of the longer length, rounded up.
      {"Bas", {"Bass"}},
      {"Batery", {"Batterie", "BATTERIE"}},
      {"Boom", {"Boum"}},
      // Never anything unrelated.
      {"Piano", {}},
      {"Stop", {}},
      {"x", {}},
  };
  // Batery, for example, is three edits from Batterie: a t added, y changed to i, an e added. The
  // longer length is 8, and 8 / 3 rounded up allows 3.
  for (const auto& c : cases) {
    EXPECT_EQ(banks.closest_titles(c.asked), c.closest) << c.asked;
  }
  EXPECT_TRUE(BankDirectory::from_banks({}).closest_titles("x").empty());
}

TEST(BankDirectory, TitlesButForCaseAreNamedEachOnceInOrder) {
  // An exact match is left out: batterie gives the two other spellings and not itself. Whole
  // titles are compared, so Drum does not find Drums.
  const auto banks = BankDirectory::from_banks(
      {bank("Batterie"), bank("Drums"), bank("BATTERIE"), bank("Batterie"), bank("batterie")});
  const struct {
    std::string asked;
    std::vector<std::string> found;
  } cases[] = {
      {"batTerie", {"Batterie", "BATTERIE", "batterie"}},
      {"batterie", {"Batterie", "BATTERIE"}},
      {"DRUMS", {"Drums"}},
      {"Drums", {}},
      {"Drum", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(banks.titles_but_for_case(c.asked), c.found) << c.asked;
  }
}

}  // namespace
}  // namespace tolva
