/*
 * Reads a whole answer into an Answer by splitting it into lines and letting the last one choose
 * the kind, so bank lines count only under a closing "ok" and an answer cut short before it yields
 * no partial list.
 */
#include "control_protocol/reply.hpp"

#include "control_protocol/request.hpp"

namespace tolva::reply {

Answer parse(std::string_view answer) {
  std::vector<std::string_view> lines;
  for (std::string_view rest = answer; !rest.empty();) {
    const auto end = rest.find('\n');
    // Without a further line feed `end` is npos and substr takes all that remains. A final line
    // feed adds no empty line: "ok" gives one line with or without it.
    lines.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  if (lines.empty()) return Answer{.kind = Answer::Kind::Empty};
  const std::string_view last = lines.back();
  if (last == kOk) {
    Answer ok{.kind = Answer::Kind::Ok};
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      if (lines[i].starts_with(kBank)) {
        // A sampler escapes its titles' backslashes itself; only control characters remain.
        ok.banks.push_back(
            escape_controls(lines[i].substr(kBank.size()), Keep{.tab = true, .backslash = true}));
      }
    }
    return ok;
  }
  const auto message = [&](std::string_view prefix) {
    return escape_controls(last.substr(prefix.size()), Keep{.backslash = true});
  };
  if (last.starts_with(kNoBank))
    return Answer{.kind = Answer::Kind::NoBank, .message = message(kNoBank)};
  if (last.starts_with(kRefused)) {
    return Answer{.kind = Answer::Kind::Refused, .message = message(kRefused)};
  }
  // A lone line feed also ends here, as one empty line; only zero bytes count as Empty.
  return Answer{.kind = Answer::Kind::NotUnderstood};
}

}  // namespace tolva::reply
