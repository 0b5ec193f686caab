/*
 * Checks the map from a key to the position of the bank it plays. banks_by_key counts positions in
 * the whole list, and a key maps to one bank.
 */
#include "config/bank_keys.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolva {
namespace {

BankConfig bank(std::string title, std::optional<char32_t> key) {
  BankConfig made;
  made.title = std::move(title);
  made.key = key;
  return made;
}

TEST(BankKeys, EveryBankCountsForTheIndexWithOrWithoutAKey) {
  const auto by_key = banks_by_key({bank("Stop", std::nullopt), bank("Drums", U'd'),
                                    bank("Bass", std::nullopt), bank("Bell", U'é')});
  EXPECT_EQ(by_key, (BankKeyMap{{U'd', 1}, {U'é', 3}}));
}

TEST(BankKeys, TheLaterBankWinsASharedKey) {
  // The key d is on banks 0 and 2, and the map keeps 2; b is untouched at 1.
  const auto by_key = banks_by_key({bank("Drums", U'd'), bank("Bass", U'b'), bank("Door", U'd')});
  EXPECT_EQ(by_key, (BankKeyMap{{U'd', 2}, {U'b', 1}}));
}

TEST(BankKeys, AKeyIsAnExactCodePoint) {
  const auto by_key = banks_by_key({bank("Drums", U'd'), bank("Drone", U'D')});
  EXPECT_EQ(by_key, (BankKeyMap{{U'd', 0}, {U'D', 1}}));
}

TEST(BankKeys, NoBanksNoKeys) {
  EXPECT_TRUE(banks_by_key({}).empty());
}

}  // namespace
}  // namespace tolva
