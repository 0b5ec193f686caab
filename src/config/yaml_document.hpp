#pragma once
// The configuration's one YAML document as a flat list of events, checked and linked for the
// record reader: exactly one document, nesting at most `max_nesting` deep, every alias linked
// to the node its anchor marks, every collection start linked to its end.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "config/reader_error.hpp"
#include "platform/yaml_events.hpp"

namespace tolva {

inline constexpr std::size_t max_nesting = 128;

struct DocumentEvent {
  // Scalar, SequenceStart, SequenceEnd, MappingStart, MappingEnd or Alias.
  YamlEventKind kind = YamlEventKind::Scalar;
  YamlScalarStyle style = YamlScalarStyle::Plain;
  bool string_tag = false;  // a scalar explicitly tagged !!str
  YamlMark start;
  std::string value;  // text of a Scalar
  // SequenceStart, MappingStart: index of the matching end. Alias: index of the anchored node.
  std::size_t link = 0;
  // Alias: the cost of the anchored node with every alias inside it expanded (see node_cost).
  std::uint64_t expansion = 0;
};

struct YamlDocument {
  std::vector<DocumentEvent> events;  // the top-level node starts at index 0
  std::uint64_t written_cost = 0;     // the summed cost of the events as written
};

// What one event costs the record reader: one, plus the length of a scalar's text. The reader
// limits what aliases may add, measured in this unit.
[[nodiscard]] inline std::uint64_t event_cost(const DocumentEvent& event) {
  return 1 + event.value.size();
}

// Reads the whole text: syntax errors anywhere, too deep nesting and unknown aliases come first,
// then "no document" and "more than one document".
[[nodiscard]] std::expected<YamlDocument, ReaderError> read_yaml_document(std::string_view text);

}  // namespace tolva
