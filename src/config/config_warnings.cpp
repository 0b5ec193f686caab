/*
 * Goes through the banks of a Config once and returns warning lines for settings that are accepted
 * but clash or have no effect; the Config is not changed. Two maps remember which bank holds a
 * title or key.
 */
#include "config/config_warnings.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <string_view>
#include <unordered_map>

#include "base/debug_form.hpp"
#include "base/utf8.hpp"

namespace tolva {
namespace {

std::string quoted_key(char32_t key) {
  return debug_form::quoted(utf8::encode(key));
}

// Empty, or blanks alone: a button without a visible label.
bool is_blank(std::string_view title) {
  // An empty title gives npos too, so one search covers both cases.
  return title.find_first_not_of(" \t") == std::string_view::npos;
}

}  // namespace

std::vector<std::string> config_warnings(const Config& config) {
  std::vector<std::string> lines;
  if (config.banks.empty()) {
    lines.emplace_back(
        "Warning: banks is empty: the window has no buttons; add banks to the configuration file");
  }
  // The bank that holds each key or title so far.
  std::unordered_map<char32_t, std::size_t> key_holder;
  // The views point into the titles in `config`, so `bank` below must stay a reference; a copy's
  // title would dangle.
  std::unordered_map<std::string_view, std::size_t> title_holder;
  for (std::size_t index = 0; index < config.banks.size(); ++index) {
    const BankConfig& bank = config.banks[index];
    if (is_blank(bank.title)) {
      lines.push_back(fmt::format("Warning: banks[{}].title {} is blank: its button has no label",
                                  index, debug_form::quoted(bank.title)));
    }
    // emplace keeps an existing entry, so with one title at banks 0, 1 and 2, both warnings name
    // bank 0.
    if (const auto [held, first] = title_holder.emplace(bank.title, index); !first) {
      lines.push_back(fmt::format(
          "Warning: banks[{}].title {} is also the title of banks[{}]: tolva-sampler-ctl play "
          "takes the first bank",
          index, debug_form::quoted(bank.title), held->second));
    }
    if (bank.key_left_empty) {
      lines.push_back(fmt::format(
          "Warning: banks[{}].key is empty, so the bank has no key: # starts a YAML comment; "
          "write key: \"#\" for the # key",
          index));
    }
    if (bank.output == BankOutput::Microphone && !(config.outputs && config.outputs->microphone)) {
      lines.push_back(fmt::format(
          "Warning: banks[{}].output is microphone, but outputs has no microphone: the bank plays "
          "on the speakers",
          index));
    }
    if (bank.loop_crossfade_ms > 0 && !bank.loop) {
      lines.push_back(
          fmt::format("Warning: banks[{}].loop_crossfade is set, but the bank does not loop: it "
                      "changes nothing",
                      index));
    }
    // This ends the round for banks without a key, so checks on other fields belong above it.
    if (!bank.key) continue;
    const auto [held, first] = key_holder.try_emplace(*bank.key, index);
    if (first) continue;
    lines.push_back(fmt::format(
        "Warning: banks[{}].key {} is also the key of banks[{}] {}: the later bank plays", index,
        quoted_key(*bank.key), held->second, debug_form::quoted(config.banks[held->second].title)));
    // Moved on after the message is built: with one key at banks 0, 2 and 5, bank 2 names 0 and
    // bank 5 names 2.
    held->second = index;
  }
  return lines;
}

}  // namespace tolva
