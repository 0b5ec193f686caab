#pragma once
// The sampler's answer to a request: lines, the last of which is either "ok" or
// "error <kind> <message>". A list answer has one "bank <list line>" line a bank before its
// "ok". The kinds: "no-bank" (no bank has that title or key; the message names the closest
// titles) and "refused" (the request itself was refused; the message says why).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::reply {

inline constexpr std::string_view kOk = "ok";
inline constexpr std::string_view kBank = "bank ";
inline constexpr std::string_view kNoBank = "error no-bank ";
inline constexpr std::string_view kRefused = "error refused ";

// The most the command reads of an answer: far more than a list of thousands of banks, and a
// bound on what an answer that never ends can make it hold.
inline constexpr std::size_t kMaxAnswerBytes = 4 << 20;

// An answer as the command reads it. Whatever came from the other end is made printable: a
// control character in it (a tab between a bank line's fields excepted) is written as an
// escape, so that no answer can drive the terminal.
struct Answer {
  enum class Kind { Ok, NoBank, Refused, Empty, NotUnderstood };
  Kind kind = Kind::Empty;
  std::vector<std::string> banks{};  // Ok: the bank lines, without "bank "
  std::string message{};             // NoBank, Refused: the message

  bool operator==(const Answer&) const = default;
};

[[nodiscard]] Answer parse(std::string_view answer);

}  // namespace tolva::reply
