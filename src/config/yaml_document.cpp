/*
 * Reads YAML text into a flat event list in which collections and aliases are linked by index.
 * read_yaml_document feeds the parser's events one by one to a DocumentCollector, whose finish()
 * then judges the number of documents and hands over the list. In the collector, a stack of open
 * collections sums costs from the inside out, and a map of anchors keeps completed nodes for later
 * aliases. Aliases are linked and never copied out, so the list grows with the text and not with
 * its expansion.
 */
#include "config/yaml_document.hpp"

#include <algorithm>
#include <limits>
#include <map>

namespace tolva {
namespace {

// Costs saturate far below overflow: anything near this is over every budget anyway.
constexpr std::uint64_t cost_ceiling = std::uint64_t{1} << 62;

// Two costs at the ceiling add up to 2^63, which still fits in 64 bits, so the sum cannot wrap
// before it is capped.
std::uint64_t add_costs(std::uint64_t a, std::uint64_t b) {
  return std::min(a + b, cost_ceiling);
}

struct OpenCollection {
  std::size_t start;   // index of its start event
  std::string anchor;  // registered when the collection ends
  std::uint64_t cost;  // expanded cost so far
};

struct Anchored {
  std::size_t start;
  std::uint64_t cost;
};

class DocumentCollector {
 public:
  // Returns an error, or nothing when the event was taken.
  [[nodiscard]] std::expected<void, ReaderError> take(YamlEvent event) {
    switch (event.kind) {
      case YamlEventKind::StreamStart:
      case YamlEventKind::StreamEnd:
      case YamlEventKind::DocumentEnd:
        return {};
      case YamlEventKind::DocumentStart:
        ++documents_;
        // Anchors belong to their document; only the first document's events are kept.
        anchors_.clear();
        // Later documents are still collected, so that a syntax error or unknown alias in them is
        // reported ahead of the document count. Each one clears the one before it from discarded_.
        if (documents_ > 1) events_ = &discarded_;
        events_->clear();
        return {};
      case YamlEventKind::Alias:
        return take_alias(event);
      case YamlEventKind::Scalar: {
        DocumentEvent stored = stored_event(event);
        const std::uint64_t cost = event_cost(stored);
        written_cost_ = add_costs(written_cost_, cost);
        events_->push_back(std::move(stored));
        finish_node(events_->size() - 1, event.anchor, cost);
        return {};
      }
      case YamlEventKind::SequenceStart:
      case YamlEventKind::MappingStart: {
        // With 128 collections open the next start is refused, so depth 128 passes and 129 does
        // not.
        if (open_.size() >= max_nesting) {
          return std::unexpected(ReaderError::recursion_limit_exceeded(event.start));
        }
        DocumentEvent stored = stored_event(event);
        written_cost_ = add_costs(written_cost_, event_cost(stored));
        // Must come before the push into events_: the size now is the index the start event is
        // about to get.
        open_.push_back({events_->size(), std::move(event.anchor), event_cost(stored)});
        events_->push_back(std::move(stored));
        return {};
      }
      case YamlEventKind::SequenceEnd:
      case YamlEventKind::MappingEnd: {
        OpenCollection collection = std::move(open_.back());
        open_.pop_back();
        (*events_)[collection.start].link = events_->size();
        events_->push_back(stored_event(event));
        // End events add no cost. The list [a, bc] costs 1 for its start, 2 for a and 3 for bc, 6
        // in all.
        finish_node(collection.start, collection.anchor, collection.cost);
        return {};
      }
    }
    return {};
  }

  [[nodiscard]] std::expected<YamlDocument, ReaderError> finish() {
    if (documents_ == 0) return std::unexpected(ReaderError::end_of_stream());
    if (documents_ > 1) return std::unexpected(ReaderError::more_than_one_document());
    return YamlDocument{std::move(first_), written_cost_};
  }

 private:
  // Moves the value out of the event but leaves its anchor, which the callers still need.
  static DocumentEvent stored_event(YamlEvent& event) {
    DocumentEvent stored;
    stored.kind = event.kind;
    stored.style = event.style;
    stored.string_tag = event.tag == "tag:yaml.org,2002:str";
    stored.start = event.start;
    stored.value = std::move(event.value);
    return stored;
  }

  std::expected<void, ReaderError> take_alias(YamlEvent& event) {
    // An anchor is known once its node is complete, so an alias never refers to a node that
    // contains it.
    const auto found = anchors_.find(event.anchor);
    if (found == anchors_.end()) {
      return std::unexpected(
          ReaderError::syntax("while parsing node, found unknown anchor", event.start));
    }
    DocumentEvent stored = stored_event(event);
    stored.link = found->second.start;
    stored.expansion = found->second.cost;
    // As written an alias costs one event; expanded it also costs its node. For an anchored scalar
    // abc of cost 4, that is 1 here and 5 for the enclosing collection.
    written_cost_ = add_costs(written_cost_, event_cost(stored));
    const std::uint64_t cost = add_costs(event_cost(stored), stored.expansion);
    events_->push_back(std::move(stored));
    if (!open_.empty()) open_.back().cost = add_costs(open_.back().cost, cost);
    return {};
  }

  void finish_node(std::size_t start, const std::string& anchor, std::uint64_t cost) {
    // An anchor name used again replaces the earlier entry: later aliases get the new node, and
    // those already linked keep the old one.
    if (!anchor.empty()) anchors_[anchor] = {start, cost};
    // A finished collection must be off the stack by now, so that back() is its parent and nested
    // costs pass upward.
    if (!open_.empty()) open_.back().cost = add_costs(open_.back().cost, cost);
  }

  std::size_t documents_ = 0;
  std::vector<DocumentEvent> first_;
  std::vector<DocumentEvent> discarded_;
  std::vector<DocumentEvent>* events_ = &first_;
  std::vector<OpenCollection> open_;
  std::map<std::string, Anchored, std::less<>> anchors_;
  std::uint64_t written_cost_ = 0;
};

}  // namespace

std::expected<YamlDocument, ReaderError> read_yaml_document(std::string_view text) {
  YamlEventParser parser(text);
  DocumentCollector collector;
  for (;;) {
    auto event = parser.next();
    if (!event)
      return std::unexpected(ReaderError::syntax(event.error().message, event.error().mark));
    // Taken before the event is moved into the collector.
    const bool end = event->kind == YamlEventKind::StreamEnd;
    if (auto taken = collector.take(std::move(*event)); !taken) {
      return std::unexpected(std::move(taken.error()));
    }
    if (end) break;
  }
  return collector.finish();
}

}  // namespace tolva
