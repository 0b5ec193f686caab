/*
 * Answers lookups on a fixed list of banks by exact title or by key, and suggests titles when none
 * matches. from_banks builds everything once: the titles and the printed lines in the banks'
 * order, and two maps from title and key to an index into that order. The suggestions compare
 * folded titles, decoded to code points with case removed, so that one accented letter counts as
 * one edit rather than as several bytes. An index is good only for the bank list the directory was
 * built from.
 */
#include "control/bank_directory.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "base/utf8.hpp"
#include "control_protocol/request.hpp"

namespace tolva {
namespace {

// The lower-case letter of an upper-case one of the scripts whose case is a fixed offset
// apart: ASCII, Latin-1, Greek and Cyrillic. "drums" is one edit from "Drum".
char32_t lower(char32_t c) {
  // 0xD7 is the multiplication sign and 0x3A2 is unassigned, so both stay as they are. 0x416 (Ж)
  // gives 0x436 (ж).
  if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
      (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) {
    return c + 0x20;
  }
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;  // Cyrillic Ѐ to Џ
  return c;
}

std::u32string folded(std::string_view text) {
  std::u32string points;
  // Moves on by the bytes each code point took, so the loop ends only if decode_next's length is
  // never zero.
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = utf8::decode_next(text, at);
    points.push_back(lower(decoded.code_point));
    at += decoded.length;
  }
  return points;
}

// The words of a folded title: runs between blanks and punctuation.
std::vector<std::u32string_view> words_of(const std::u32string& text) {
  const auto separates = [](char32_t c) {
    return c == U' ' || c == U'\t' || c == U'-' || c == U'_' || c == U'.' || c == U',' ||
           c == U'/' || c == U':' || c == U'(' || c == U')';
  };
  // The words are views into `text`, which must outlive them.
  std::vector<std::u32string_view> words;
  std::size_t start = 0;
  // Runs one step past the last character so that the last word is closed too. Neighbouring
  // separators give no empty word: "kick - 2" gives "kick" and "2".
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at == text.size() || separates(text[at])) {
      if (at > start) words.emplace_back(text.data() + start, at - start);
      start = at + 1;
    }
  }
  return words;
}

// Whether one of `a` and `b` begins the other, the shorter one being at least `least` long: a
// short piece begins too much to say anything.
bool one_begins_the_other(std::u32string_view a, std::u32string_view b, std::size_t least) {
  const auto shorter = std::min(a.size(), b.size());
  return shorter >= least && (a.starts_with(b) || b.starts_with(a));
}

bool share_a_word(const std::u32string& a, const std::u32string& b) {
  constexpr std::size_t kShortestWord = 3;
  const auto words_of_b = words_of(b);
  for (const auto word : words_of(a)) {
    for (const auto other : words_of_b) {
      // "drums" and "drum kit" share a word, as "drum" begins "drums"; "hi hat" and "hi tom" share
      // none, as "hi" is under three letters.
      if (one_begins_the_other(word, other, kShortestWord)) return true;
    }
  }
  return false;
}

// How near a candidate is to the title asked for; the lower, the nearer.
enum class Nearness { ButForCase, Begins, SharesAWord, FewEdits, Unrelated };

// Counts the insertions, deletions and replacements that turn `a` into `b`, keeping one row of the
// usual table: before round i, row[j] is the distance from the first i - 1 code points of `a` to
// the first j of `b`.
std::size_t edit_distance(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // row[j] is about to be overwritten, but the next column needs its old value as its
      // diagonal.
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
  constexpr std::size_t kShortestBeginning = 3;
  const auto wanted = folded(title);
  struct Ranked {
    Nearness nearness;
    std::size_t edits;
    const std::string* title;
  };
  std::vector<Ranked> ranked;
  for (const auto& candidate : titles_) {
    if (std::any_of(ranked.begin(), ranked.end(),
                    [&](const Ranked& seen) { return *seen.title == candidate; })) {
      continue;
    }
    const auto near = folded(candidate);
    const std::size_t edits = edit_distance(wanted, near);
    // "durm" is two edits from "drum", and (4 + 2) / 3 = 2 lets it through.
    const std::size_t edit_bound = (std::max(wanted.size(), near.size()) + 2) / 3;
    Nearness nearness = Nearness::Unrelated;
    // The tests run from nearest to farthest, and the first that holds decides. An empty title
    // begins every other one, so it is kept out of Begins.
    if (near == wanted) {
      nearness = Nearness::ButForCase;
    } else if ((!wanted.empty() && near.starts_with(wanted)) ||
               (near.size() >= kShortestBeginning && wanted.starts_with(near))) {
      nearness = Nearness::Begins;
    } else if (share_a_word(wanted, near)) {
      nearness = Nearness::SharesAWord;
    } else if (edits <= edit_bound) {
      nearness = Nearness::FewEdits;
    }
    if (nearness != Nearness::Unrelated) ranked.push_back({nearness, edits, &candidate});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    // Compares by the order in which Nearness lists its values, then by edits; the stable sort
    // leaves equals in the banks' order.
    return std::pair(a.nearness, a.edits) < std::pair(b.nearness, b.edits);
  });
  std::vector<std::string> closest;
  for (std::size_t i = 0; i < ranked.size() && i < kNamed; ++i) closest.push_back(*ranked[i].title);
  return closest;
}

std::vector<std::string> BankDirectory::titles_but_for_case(std::string_view title) const {
  const auto wanted = folded(title);
  std::vector<std::string> found;
  for (const auto& candidate : titles_) {
    if (candidate != title && folded(candidate) == wanted &&
        std::find(found.begin(), found.end(), candidate) == found.end()) {
      found.push_back(candidate);
    }
  }
  return found;
}

}  // namespace tolva
