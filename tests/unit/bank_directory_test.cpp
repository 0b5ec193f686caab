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
  const auto banks = BankDirectory::from_banks(
      {bank("Drums", U'd', button("South")), bank("No binding"),
       bank("Tab\there\\", U'\x1B', button("DPadUp", 2)), bank("Drums", U'\t')});
  EXPECT_EQ(banks.list(),
            (std::vector<std::string>{"Drums\td\tSouth", "No binding\t\t",
                                      "Tab\\there\\\\\t\\e\tDPadUp@2", "Drums\t\\t\t"}));
}

TEST(BankDirectory, EveryControlCharacterOfATitleIsListedAsAnEscape) {
  const auto banks = BankDirectory::from_banks({bank("\x1b]0;owned\x07"), bank("Ends in CR\r"),
                                                bank("C1 \xc2\x9b"
                                                     "2J"),
                                                bank("Del\x7f"), bank("")});
  EXPECT_EQ(banks.list(), (std::vector<std::string>{"\\e]0;owned\\x07\t\t", "Ends in CR\\r\t\t",
                                                    "C1 \\x9B2J\t\t", "Del\\x7F\t\t", "\t\t"}));
}

TEST(BankDirectory, ClosestTitlesAreTheFewestEditsAwayIgnoringCaseEachOnce) {
  const auto banks = BankDirectory::from_banks(
      {bank("Drums"), bank("Bass"), bank("Drums"), bank("Drum Roll"), bank("Applause")});
  EXPECT_EQ(banks.closest_titles("drum"), (std::vector<std::string>{"Drums", "Bass", "Drum Roll"}));
  EXPECT_EQ(banks.closest_titles("APPLAUS"),
            (std::vector<std::string>{"Applause", "Bass", "Drums"}));
  EXPECT_TRUE(BankDirectory::from_banks({}).closest_titles("x").empty());
}

}  // namespace
}  // namespace tolva
