/*
 * Feeds whole answers to reply::parse and compares the kind, banks and message it gives with a
 * table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control_protocol/reply.hpp"

namespace tolva {
namespace {

using Kind = reply::Answer::Kind;

struct Case {
  std::string text;
  reply::Answer answer;
};

// The last line decides, with or without its line end, so "ok" followed by "more" is not
// understood. Lines before it that name no bank, such as "noise", are skipped. An escape already
// in the text, as in "key \e", is not escaped again.
TEST(ControlReply, AnswersAreReadByTheirLastLineAndMadePrintable) {
  const std::vector<Case> cases = {
      {"ok\n", {.kind = Kind::Ok}},
      {"ok", {.kind = Kind::Ok}},
      {"bank Drums\td\tSouth\nbank A\\\\b\t\t\nok\n",
       {.kind = Kind::Ok, .banks = {"Drums\td\tSouth", "A\\\\b\t\t"}}},
      {"bank \x1b[2J\r\t\t\nnoise\nok\n", {.kind = Kind::Ok, .banks = {"\\e[2J\\r\t\t"}}},
      {"bank \xff\t\t\nok\n", {.kind = Kind::Ok, .banks = {"\\xFF\t\t"}}},
      {"error no-bank no bank has the key \\e\n",
       {.kind = Kind::NoBank, .message = "no bank has the key \\e"}},
      {"error refused the request is empty\n",
       {.kind = Kind::Refused, .message = "the request is empty"}},
      {"error refused \x1b]0;x\x07\n", {.kind = Kind::Refused, .message = "\\e]0;x\\x07"}},
      {"", {.kind = Kind::Empty}},
      {"ok\nmore\n", {.kind = Kind::NotUnderstood}},
      {"error other thing\n", {.kind = Kind::NotUnderstood}},
  };
  for (const auto& c : cases) EXPECT_EQ(reply::parse(c.text), c.answer) << c.text;
}

}  // namespace
}  // namespace tolva
