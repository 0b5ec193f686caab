/*
 * Pulls events from the parser one at a time and feeds each to a collector, which stores them in a
 * flat vector and connects them by index. A stack of open collections adds up what each node would
 * cost with its aliases expanded; that cost is kept beside the node's anchor and charged again
 * wherever an alias names it. The sum is judged when a document ends, from numbers alone. Later
 * documents pass the same checks into a scratch vector, and their presence is reported only once
 * the stream has ended.
 */
#include "yaml/yaml_document.hpp"

#include <algorithm>
#include <map>

namespace tolva {
namespace {

// Costs saturate far below overflow: anything near this is over every budget anyway.
constexpr std::uint64_t cost_ceiling = std::uint64_t{1} << 60;

// Two costs at the ceiling add up to 2^61, so the sum cannot wrap before it is cut back.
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
  std::uint64_t cost;  // with every alias inside expanded
};

// Where an alias stands, and what all aliases up to and including it add when expanded.
struct AliasCheckpoint {
  YamlMark mark;
  std::uint64_t added;
};

class DocumentCollector {
 public:
  [[nodiscard]] std::expected<void, ReaderError> take(YamlEvent event) {
    switch (event.kind) {
      case YamlEventKind::StreamStart:
      case YamlEventKind::StreamEnd:
        return {};
      case YamlEventKind::DocumentStart:
        start_document();
        return {};
      case YamlEventKind::DocumentEnd:
        return check_expansion();
      case YamlEventKind::Alias:
        return take_alias(event);
      case YamlEventKind::Scalar: {
        // This moves the value out of `event` but leaves its anchor, which finish_node still
        // needs.
        DocumentEvent stored = stored_event(event);
        const std::uint64_t cost = event_cost(stored);
        written_cost_ = add_costs(written_cost_, cost);
        events_->push_back(std::move(stored));
        finish_node(events_->size() - 1, event.anchor, cost);
        return {};
      }
      case YamlEventKind::SequenceStart:
      case YamlEventKind::MappingStart: {
        // 128 open collections are accepted; the start of a 129th is refused at its own position,
        // before it is stored.
        if (open_.size() >= max_nesting) {
          return std::unexpected(ReaderError(ReaderError::RecursionLimitExceeded{event.start}));
        }
        DocumentEvent stored = stored_event(event);
        const std::uint64_t cost = event_cost(stored);
        written_cost_ = add_costs(written_cost_, cost);
        // The size is read before the push below, so it is the index the start event is about to
        // get.
        open_.push_back({events_->size(), std::move(event.anchor), cost});
        events_->push_back(std::move(stored));
        return {};
      }
      case YamlEventKind::SequenceEnd:
      case YamlEventKind::MappingEnd: {
        OpenCollection collection = std::move(open_.back());
        // Popped before finish_node runs, so that the top of the stack is then the parent, which
        // takes over this collection's cost. libyaml pairs each end with a start, so there is an
        // entry to pop.
        open_.pop_back();
        (*events_)[collection.start].link = events_->size();
        events_->push_back(stored_event(event));
        finish_node(collection.start, collection.anchor, collection.cost);
        return {};
      }
    }
    return {};
  }

  [[nodiscard]] std::expected<YamlDocument, ReaderError> finish() {
    if (documents_ == 0) return std::unexpected(ReaderError(ReaderError::EndOfStream{}));
    if (documents_ > 1) return std::unexpected(ReaderError(ReaderError::MoreThanOneDocument{}));
    // Links are indices, so they stay valid when the vector moves out.
    return YamlDocument{std::move(first_)};
  }

 private:
  static DocumentEvent stored_event(YamlEvent& event) {
    DocumentEvent stored;
    stored.kind = event.kind;
    stored.style = event.style;
    stored.string_tag = event.tag == "tag:yaml.org,2002:str";
    stored.start = event.start;
    stored.value = std::move(event.value);
    return stored;
  }

  void start_document() {
    ++documents_;
    // Anchors belong to their document; only the first document's events are kept.
    if (documents_ > 1) events_ = &discarded_;
    events_->clear();
    anchors_.clear();
    checkpoints_.clear();
    written_cost_ = 0;
    added_cost_ = 0;
  }

  std::expected<void, ReaderError> take_alias(YamlEvent& event) {
    // An anchor is known once its node is complete, so an alias never refers to a node that
    // contains it.
    const auto found = anchors_.find(event.anchor);
    if (found == anchors_.end()) {
      return std::unexpected(ReaderError(
          ReaderError::Syntax{event.start, "while parsing node, found unknown anchor"}));
    }
    DocumentEvent stored = stored_event(event);
    stored.link = found->second.start;
    const std::uint64_t own_cost = event_cost(stored);
    written_cost_ = add_costs(written_cost_, own_cost);
    // With `x: &a [p, q]` and `y: *a`, the sequence costs 1 + 2 + 2 = 5: the alias adds 5 here,
    // while only its own 1 counts as written.
    added_cost_ = add_costs(added_cost_, found->second.cost);
    checkpoints_.push_back({event.start, added_cost_});
    events_->push_back(std::move(stored));
    if (!open_.empty()) {
      // The enclosing collection takes both, 6 in that example, so an anchor on it carries the
      // nested expansion along to its own aliases.
      open_.back().cost = add_costs(open_.back().cost, add_costs(own_cost, found->second.cost));
    }
    return {};
  }

  void finish_node(std::size_t start, const std::string& anchor, std::uint64_t cost) {
    // A repeated anchor name replaces the earlier entry: later aliases reach the newer node, while
    // aliases already stored keep their link.
    if (!anchor.empty()) anchors_[anchor] = {start, cost};
    if (!open_.empty()) open_.back().cost = add_costs(open_.back().cost, cost);
  }

  // The first alias at which the expansion crosses the document's budget, if any.
  std::expected<void, ReaderError> check_expansion() const {
    // The budget depends on the size of the whole document, so it is known only at its end. 10 *
    // 2^60 + 100,000 still fits 64 bits.
    const std::uint64_t budget =
        alias_budget_base + alias_budget_factor * std::min(written_cost_, cost_ceiling);
    if (checkpoints_.empty() || checkpoints_.back().added <= budget) return {};
    // The sums never fall from one alias to the next, so the checkpoints are sorted and can be
    // searched by halves. The test above ensures that one lies over the budget; a sum equal to it
    // passes.
    const auto crossing =
        std::upper_bound(checkpoints_.begin(), checkpoints_.end(), budget,
                         [](std::uint64_t limit, const AliasCheckpoint& checkpoint) {
                           return limit < checkpoint.added;
                         });
    return std::unexpected(ReaderError(ReaderError::RepetitionLimitExceeded{crossing->mark}));
  }

  std::size_t documents_ = 0;
  std::vector<DocumentEvent> first_;
  std::vector<DocumentEvent> discarded_;
  // Points into this same object, so a copied or moved collector would still write to the old one.
  std::vector<DocumentEvent>* events_ = &first_;
  std::vector<OpenCollection> open_;
  std::map<std::string, Anchored, std::less<>> anchors_;
  std::vector<AliasCheckpoint> checkpoints_;
  std::uint64_t written_cost_ = 0;  // this document's events as written
  std::uint64_t added_cost_ = 0;    // what its aliases add when expanded
};

}  // namespace

std::expected<YamlDocument, ReaderError> read_yaml_document(std::string_view text) {
  YamlEventParser parser(text);
  DocumentCollector collector;
  for (;;) {
    auto event = parser.next();
    if (!event) {
      const auto& syntax = std::get<YamlSyntaxError::Reported>(event.error().variant());
      return std::unexpected(ReaderError(ReaderError::Syntax{syntax.mark, syntax.message}));
    }
    const bool end = event->kind == YamlEventKind::StreamEnd;
    if (auto taken = collector.take(std::move(*event)); !taken) {
      return std::unexpected(std::move(taken.error()));
    }
    if (end) break;
  }
  return collector.finish();
}

}  // namespace tolva
