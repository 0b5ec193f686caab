#pragma once
// A text's one YAML document (the configuration's, say) as a flat list of events, checked and
// linked for a record reader: exactly one document, nesting at most `max_nesting` deep, every
// alias linked to the node its anchor marks, every collection start linked to its end, and
// aliases that expand to a bounded amount only.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "yaml/reader_error.hpp"
#include "yaml/yaml_events.hpp"

namespace tolva {

inline constexpr std::size_t max_nesting = 128;

// What aliases may add to a document when expanded, measured in event_cost units: this base
// plus a multiple of the document's size as written. Ordinary reuse of a bank or a sample list
// stays far below; a document built to expand exponentially ("billion laughs") is stopped at
// the alias that crosses the bound, before anything is expanded.
inline constexpr std::uint64_t alias_budget_base = 100'000;
inline constexpr std::uint64_t alias_budget_factor = 10;

struct DocumentEvent {
  // Scalar, SequenceStart, SequenceEnd, MappingStart, MappingEnd or Alias.
  YamlEventKind kind = YamlEventKind::Scalar;
  YamlScalarStyle style = YamlScalarStyle::Plain;
  bool string_tag = false;  // a scalar explicitly tagged !!str
  YamlMark start;
  std::string value;  // text of a Scalar
  // SequenceStart, MappingStart: index of the matching end. Alias: index of the anchored node.
  std::size_t link = 0;
};

struct YamlDocument {
  std::vector<DocumentEvent> events;  // the top-level node starts at index 0
};

// What one event costs whoever reads it: one, plus the length of a scalar's text.
[[nodiscard]] inline std::uint64_t event_cost(const DocumentEvent& event) {
  return 1 + event.value.size();
}

// Reads the whole text. Syntax errors, too deep nesting, unknown aliases and too much expansion
// are reported for each document in text order; then "no document" and "more than one
// document".
[[nodiscard]] std::expected<YamlDocument, ReaderError> read_yaml_document(std::string_view text);

}  // namespace tolva
