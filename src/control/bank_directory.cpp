#include "control/bank_directory.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "base/utf8.hpp"
#include "control_protocol/request.hpp"

namespace tolva {
namespace {

// Code points, ASCII letters folded to lower case: "drums" is one edit from "Drum".
std::u32string folded(std::string_view text) {
  std::u32string points;
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = utf8::decode_next(text, at);
    char32_t c = decoded.code_point;
    if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
    points.push_back(c);
    at += decoded.length;
  }
  return points;
}

std::size_t edit_distance(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string list_line(const BankConfig& bank) {
  std::string gamepad;
  if (bank.gamepad) {
    gamepad = bank.gamepad->button;
    if (bank.gamepad->device) gamepad += fmt::format("@{}", *bank.gamepad->device);
  }
  return fmt::format("{}\t{}\t{}", escape_controls(bank.title),
                     bank.key ? format_key(*bank.key) : "", gamepad);
}

BankDirectory BankDirectory::from_banks(const std::vector<BankConfig>& banks) {
  BankDirectory directory;
  for (std::size_t index = 0; index < banks.size(); ++index) {
    const auto& bank = banks[index];
    directory.titles_.push_back(bank.title);
    directory.first_by_title_.emplace(bank.title, index);  // keeps the first
    directory.list_.push_back(list_line(bank));
  }
  directory.by_key_ = banks_by_key(banks);
  return directory;
}

std::optional<std::size_t> BankDirectory::find_title(std::string_view title) const {
  const auto found = first_by_title_.find(std::string(title));
  if (found == first_by_title_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::size_t> BankDirectory::find_key(char32_t key) const {
  const auto found = by_key_.find(key);
  if (found == by_key_.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> BankDirectory::closest_titles(std::string_view title) const {
  constexpr std::size_t kNamed = 3;
  const auto wanted = folded(title);
  std::vector<std::pair<std::size_t, std::string>> ranked;
  for (const auto& candidate : titles_) {
    if (std::any_of(ranked.begin(), ranked.end(),
                    [&](const auto& seen) { return seen.second == candidate; })) {
      continue;
    }
    ranked.emplace_back(edit_distance(wanted, folded(candidate)), candidate);
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> closest;
  for (std::size_t i = 0; i < ranked.size() && i < kNamed; ++i) {
    closest.push_back(std::move(ranked[i].second));
  }
  return closest;
}

}  // namespace tolva
