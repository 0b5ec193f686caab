#pragma once
// The sampler's answer to a request: lines, the last of which is either "ok" or
// "error <kind> <message>". A list answer has one "bank <list line>" line a bank before its
// "ok". The kinds: "no-bank" (no bank has that title or key; the message names the closest
// titles) and "refused" (the request itself was refused; the message says why).

#include <string_view>

namespace tolva::reply {

inline constexpr std::string_view kOk = "ok";
inline constexpr std::string_view kBank = "bank ";
inline constexpr std::string_view kNoBank = "error no-bank ";
inline constexpr std::string_view kRefused = "error refused ";

}  // namespace tolva::reply
