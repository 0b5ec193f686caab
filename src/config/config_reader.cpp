/*
 * Turns YAML text into a Config by walking the flat event list of a parsed document and stopping
 * at the first error. Each struct is described by a table of fields; `record` reads a node in
 * mapping or sequence form and hands its values to a callback by table position, so the tables'
 * order and the numbers the callbacks test must agree. Nodes are resolved through aliases before
 * they are read, while steps from one node to the next use the indexes as written. Locations are
 * chained on the stack alongside the calls and become text when an error is made.
 */
#include "config/config_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/debug_form.hpp"
#include "base/utf8.hpp"
#include "config/midi_note_name.hpp"
#include "yaml/scalar_value.hpp"
#include "yaml/yaml_document.hpp"

namespace tolva {
namespace {

constexpr std::string_view size_type_name = "size_t";

// Where a node sits, from the top: mapping keys and sequence positions. Lives on the stack of
// the reading functions, each part pointing at its parent.
struct Location {
  // Marks a part that is named by `key`, so 0 stays usable as a real position.
  static constexpr std::size_t no_index = static_cast<std::size_t>(-1);
  const Location* parent = nullptr;
  std::string_view key;
  std::size_t index = no_index;

  // The child points back at this object and views `child_key`, so both must outlive it. The
  // readers pass the child straight into a call, which keeps it alive until that call returns.
  [[nodiscard]] Location child(std::string_view child_key) const { return {this, child_key}; }
  [[nodiscard]] Location child(std::size_t position) const { return {this, {}, position}; }

  // "banks[1].samples[0].file"; "." for the top level.
  [[nodiscard]] std::string text() const {
    if (!parent) return ".";
    // The top level adds no prefix, so its fields read "banks" and not "..banks".
    const std::string above = parent->parent ? parent->text() : "";
    // Positions are appended without a dot. With records in sequence form the path has no names at
    // all: the title of the second bank is then "[0][1][0]".
    if (index != no_index) return fmt::format("{}[{}]", above, index);
    return above.empty() ? std::string(key) : fmt::format("{}.{}", above, key);
  }
};

// One row of a record's table. `required` matters to the mapping form; the sequence form needs all
// of its leading fields, whatever this says.
struct Field {
  std::string_view name;
  bool required;
};

// The order of the members matters: sequence_length takes its default from `fields`, which must be
// initialized before it.
struct RecordShape {
  std::string_view name;  // "BankConfig"
  std::span<const Field> fields;
  // The fields a record written as a sequence holds: the first ones. The sound fields came
  // later and are written by name only, so that a sequence-form record reads as it always did.
  std::size_t sequence_length = fields.size();
};

// Positions are the field numbers that `config` tests: banks 0, volume 1, loudness 2, outputs 3,
// hints 4. A row inserted in the middle shifts those numbers, and one put first also changes what
// the sequence form holds.
constexpr Field config_fields[] = {
    {"banks", true}, {"volume", false}, {"loudness", false}, {"outputs", false}, {"hints", false}};
// `bank` switches on these positions, from title 0 and key 1 to loop_crossfade 15. Add new rows at
// the end, together with a case, so that the present numbers and the sequence form keep their
// meaning.
constexpr Field bank_fields[] = {
    {"title", true},   {"key", false},      {"gamepad", false}, {"samples", true},
    {"volume", false}, {"loudness", false}, {"overlap", false}, {"loop", false},
    {"hold", false},   {"toggle", false},   {"fade_in", false}, {"fade_out", false},
    {"midi", false},   {"velocity", false}, {"output", false},  {"loop_crossfade", false}};
// In sequence form the optional device still needs its place, held by a null: `[~, a]` is a button
// without a device.
constexpr Field gamepad_fields[] = {{"device", false}, {"button", true}};
constexpr Field midi_fields[] = {{"note", true}, {"channel", false}};
constexpr Field sample_fields[] = {{"file", true}};
constexpr Field outputs_fields[] = {{"speakers", false}, {"microphone", false}};
constexpr Field speakers_fields[] = {{"volume", false}};
constexpr Field microphone_fields[] = {
    {"name", false}, {"volume", false}, {"voice", false}, {"voice_volume", false}};

// As a sequence, a Config is a single element, which is itself the list of banks.
constexpr RecordShape config_shape{"Config", config_fields, 1};
// A bank written as a sequence is exactly title, key, gamepad, samples.
constexpr RecordShape bank_shape{"BankConfig", bank_fields, 4};
// No length is given here, so the sequence form takes both fields; the shapes below work alike.
constexpr RecordShape gamepad_shape{"Gamepad", gamepad_fields};
constexpr RecordShape midi_shape{"MidiNote", midi_fields};
constexpr RecordShape sample_shape{"SampleConfig", sample_fields};
constexpr RecordShape outputs_shape{"OutputsConfig", outputs_fields};
constexpr RecordShape speakers_shape{"SpeakersConfig", speakers_fields};
constexpr RecordShape microphone_shape{"MicrophoneConfig", microphone_fields};

// What the number fields accept, as their errors name it.
constexpr std::string_view volume_expected = "a volume in dB from -60 to 12";
constexpr std::string_view loudness_expected = "a loudness in LUFS from -60 to 0";
constexpr std::string_view fade_expected = "a fade in whole milliseconds from 0 to 60000";
static_assert(kMaxFadeMs == 60'000, "the fields' error names the range");
constexpr std::string_view note_expected =
    "a MIDI note from 0 to 127 or a note name from C-1 to G9";
constexpr std::string_view channel_expected = "a MIDI channel from 1 to 16";
constexpr std::string_view output_expected = "`speakers` or `microphone`";

// Only 1 is singular: "0 elements", "1 element", "4 elements".
std::string elements(std::size_t count) {
  return fmt::format("{} element{}", count, count == 1 ? "" : "s");
}

// "`banks`", "`device` or `button`", "one of `title`, `key`, `gamepad`, `samples`".
std::string expected_names(const RecordShape& shape) {
  const auto& fields = shape.fields;
  if (fields.size() == 1) return fmt::format("`{}`", fields[0].name);
  if (fields.size() == 2) return fmt::format("`{}` or `{}`", fields[0].name, fields[1].name);
  std::string text = "one of ";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text += ", ";
    text += fmt::format("`{}`", fields[i].name);
  }
  return text;
}

// A node to read: the index of its first event (never an alias).
struct Node {
  // Readers look at the event at this index directly, so an index as written has to go through
  // `resolve` before it becomes a Node.
  std::size_t index;
};

template <class T>
using Read = std::expected<T, ReaderError>;

// Hands a successfully read value to `keep`, or passes the error on.
template <class T, class Keep>
Read<void> then_keep(Read<T> read, Keep keep) {
  // On failure `keep` is not called, so the target is left as it was.
  if (!read) return std::unexpected(std::move(read.error()));
  keep(std::move(*read));
  return {};
}

// Reads one document. It refers to the document's events without owning them, so the document must
// outlive it, and it has no other state: the place in the text travels as Node and Location
// arguments, and results come back as return values.
class RecordReader {
 public:
  explicit RecordReader(const YamlDocument& document) : events_(document.events) {}

  Read<Config> config() {
    // The root of the location chain; it stays in this frame until the nested readers have
    // returned.
    const Location top;
    Config config;
    auto read = record(
        resolve(0), top, config_shape,
        [&](std::size_t field, Node value, const Location& at) -> Read<void> {
          // The field number is a position in config_fields. Banks, position 0, has no test and is
          // what remains after the last `if`.
          if (field == 1) {
            return then_keep(number(value, at, kMinVolumeDb, kMaxVolumeDb, volume_expected),
                             [&](std::optional<double> db) { config.volume = db; });
          }
          if (field == 2) {
            return then_keep(
                number(value, at, kMinLoudnessLufs, kMaxLoudnessLufs, loudness_expected),
                [&](std::optional<double> lufs) { config.loudness = lufs; });
          }
          if (field == 3) {
            return then_keep(outputs(value, at), [&](std::optional<OutputsConfig> outputs_read) {
              config.outputs = std::move(outputs_read);
            });
          }
          if (field == 4) {
            return then_keep(flag(value, at), [&](bool hints) { config.hints = hints; });
          }
          auto banks = sequence<BankConfig>(
              value, at,
              [&](Node element, const Location& element_at) { return bank(element, element_at); });
          return then_keep(std::move(banks), [&](std::vector<BankConfig> banks_read) {
            config.banks = std::move(banks_read);
          });
        });
    if (!read) return std::unexpected(std::move(read.error()));
    return config;
  }

 private:
  const DocumentEvent& event(const Node& node) const { return events_[node.index]; }

  // Follows an alias to the node its anchor marks. How much aliases may expand to has been
  // bounded when the document was read.
  Node resolve(std::size_t index) const {
    const DocumentEvent& at = events_[index];
    // One hop only: the link is taken as the final node. A node that is not an alias stands for
    // itself.
    return Node{at.kind == YamlEventKind::Alias ? at.link : index};
  }

  // The index of the node after the one starting at `index`, in the text as written.
  std::size_t next_sibling(std::size_t index) const {
    // A collection's link is the index of its end event. A sequence of two scalars that starts at
    // 5 ends at 8, so the next node is at 9. An alias counts as one event however large its target
    // is, so callers must pass the written index, not a resolved one.
    const DocumentEvent& at = events_[index];
    const bool collection =
        at.kind == YamlEventKind::SequenceStart || at.kind == YamlEventKind::MappingStart;
    return collection ? at.link + 1 : index + 1;
  }

  ReaderError error_at(const Node& node, const Location& at, std::string message) const {
    // The node has been resolved, so for an alias the position is that of the anchored text, while
    // the path tells where the alias was used.
    return ReaderError(ReaderError::Message{std::move(message), event(node).start, at.text()});
  }

  // For a node of the wrong kind. A value of the right kind that is not acceptable gets an
  // "invalid value" message from its own reader.
  ReaderError invalid_type(const Node& node, const Location& at, std::string_view expected) const {
    return error_at(
        node, at, fmt::format("invalid type: {}, expected {}", found_value(event(node)), expected));
  }

  using FieldReader = std::function<Read<void>(std::size_t field, Node value, const Location& at)>;

  // A record as a mapping of field names, or as a sequence of all field values in order.
  Read<void> record(const Node& node, const Location& at, const RecordShape& shape,
                    const FieldReader& read_field) {
    // A scalar is refused below, and a null is a scalar too, so readers that allow null have to
    // test for it before they call this.
    const DocumentEvent& start = event(node);
    if (start.kind == YamlEventKind::MappingStart)
      return mapping_record(node, at, shape, read_field);
    if (start.kind == YamlEventKind::SequenceStart) {
      return sequence_record(node, at, shape, read_field);
    }
    return std::unexpected(invalid_type(node, at, fmt::format("struct {}", shape.name)));
  }

  // Callbacks run in the order of the text, not of the table, so a callback can't rely on another
  // field having been read. An optional field that is absent gets no callback and leaves the
  // struct's default in place.
  Read<void> mapping_record(const Node& node, const Location& at, const RecordShape& shape,
                            const FieldReader& read_field) {
    // Indexed like shape.fields; it serves the duplicate check in the loop and the missing-field
    // check after it.
    std::vector<bool> seen(shape.fields.size(), false);
    const std::size_t end = event(node).link;
    // `end` is the mapping's closing event. In an empty mapping it directly follows the start, so
    // the loop is skipped and only the required fields are checked.
    for (std::size_t entry = node.index + 1; entry != end;) {
      // Both steps are taken from written indexes. Stepping on from a resolved node would continue
      // the walk at the place of the anchor, elsewhere in the document.
      const std::size_t value_index = next_sibling(entry);
      const std::size_t next_entry = next_sibling(value_index);
      const Node key = resolve(entry);
      // A key may be an alias, provided that it leads to a scalar.
      if (event(key).kind != YamlEventKind::Scalar) {
        return std::unexpected(invalid_type(key, at, "field identifier"));
      }
      const std::string name = scalar_text(event(key));
      std::size_t field = 0;
      while (field < shape.fields.size() && shape.fields[field].name != name) ++field;
      // The search ran off the table. The path is that of the record, as there is no known field
      // to add, while the position is that of the key.
      if (field == shape.fields.size()) {
        return std::unexpected(error_at(
            key, at, fmt::format("unknown field `{}`, expected {}", name, expected_names(shape))));
      }
      // Tested before the value is read, so a repeated key can't overwrite the first value. The
      // error carries the position of the mapping, not of the second key.
      if (seen[field]) {
        return std::unexpected(error_at(node, at, fmt::format("duplicate field `{}`", name)));
      }
      seen[field] = true;
      const Node value = resolve(value_index);
      if (auto read = read_field(field, value, at.child(shape.fields[field].name)); !read) {
        return read;
      }
      entry = next_entry;
    }
    // This has to wait until the whole mapping is read. Rows are checked in table order, so an
    // empty bank `{}` reports `title`, though `samples` is missing too.
    for (std::size_t field = 0; field < shape.fields.size(); ++field) {
      if (shape.fields[field].required && !seen[field]) {
        return std::unexpected(
            error_at(node, at, fmt::format("missing field `{}`", shape.fields[field].name)));
      }
    }
    return {};
  }

  // Position takes the place of the name: element 0 is field 0, and so on. The number of elements
  // must match sequence_length exactly.
  Read<void> sequence_record(const Node& node, const Location& at, const RecordShape& shape,
                             const FieldReader& read_field) {
    const std::size_t end = event(node).link;
    const std::size_t field_count = shape.sequence_length;
    std::size_t element = node.index + 1;
    for (std::size_t field = 0; field < field_count; ++field) {
      // `field` equals the number of elements read so far. A bank `[a, b]` stops here with
      // "invalid length 2, expected struct BankConfig with 4 elements".
      if (element == end) {
        return std::unexpected(error_at(node, at,
                                        fmt::format("invalid length {}, expected struct {} with {}",
                                                    field, shape.name, elements(field_count))));
      }
      const Node value = resolve(element);
      // Fields are read before the surplus is counted, so a bad value is reported ahead of a
      // sequence that is too long.
      if (auto read = read_field(field, value, at.child(field)); !read) return read;
      element = next_sibling(element);
    }
    std::size_t total = field_count;
    // Surplus elements are counted but not read, so that the message can give the real length: a
    // bank of six elements counts on from 4 to 6.
    for (; element != end; element = next_sibling(element)) ++total;
    if (total != field_count) {
      return std::unexpected(error_at(
          node, at,
          fmt::format("invalid length {}, expected sequence of {}", total, elements(field_count))));
    }
    return {};
  }

  template <class T, class ReadElement>
  Read<std::vector<T>> sequence(const Node& node, const Location& at, ReadElement read_element) {
    // An empty sequence is accepted and gives an empty vector, but a null is not a sequence and is
    // refused.
    if (event(node).kind != YamlEventKind::SequenceStart) {
      return std::unexpected(invalid_type(node, at, "a sequence"));
    }
    std::vector<T> items;
    const std::size_t end = event(node).link;
    for (std::size_t element = node.index + 1; element != end; element = next_sibling(element)) {
      const Node value = resolve(element);
      // The size of `items` is the position of this element, as each earlier one has already been
      // added.
      auto item = read_element(value, at.child(items.size()));
      if (!item) return std::unexpected(std::move(item.error()));
      items.push_back(std::move(*item));
    }
    return items;
  }

  // Any scalar, as its text.
  Read<std::string> text(const Node& node, const Location& at, std::string_view expected) {
    // The type of the scalar is not looked at, so a title written as 12 needs no quotes. A null
    // also comes through as text, so callers that take null as absent must test for it first.
    if (event(node).kind != YamlEventKind::Scalar) {
      return std::unexpected(invalid_type(node, at, expected));
    }
    return scalar_text(event(node));
  }

  Read<std::optional<char32_t>> key(const Node& node, const Location& at) {
    // Has to come before the text is taken: a null written as `~` is one character long and would
    // pass as a key.
    if (is_null(event(node))) return std::nullopt;
    auto written = text(node, at, "a character");
    if (!written) return std::unexpected(std::move(written.error()));
    // Code points are counted, not bytes: a single é passes although it takes two bytes, while a
    // letter followed by a combining mark is refused. A quoted empty string counts 0 and is
    // refused as well.
    if (utf8::count_code_points(*written) != 1) {
      return std::unexpected(error_at(node, at,
                                      fmt::format("invalid value: string {}, expected a character",
                                                  debug_form::quoted(*written))));
    }
    // The count above guarantees that there is a code point at offset 0.
    return utf8::decode_next(*written, 0).code_point;
  }

  Read<std::optional<std::size_t>> device(const Node& node, const Location& at) {
    const DocumentEvent& value = event(node);
    if (is_null(value)) return std::nullopt;
    // Only scalars are given to read_scalar. For a collection an empty reading stands in, and the
    // test of value.kind that follows refuses it without relying on that reading. The other typed
    // readers below use the same pattern.
    const ScalarReading reading =
        value.kind == YamlEventKind::Scalar ? read_scalar(value) : ScalarReading{};
    if (value.kind != YamlEventKind::Scalar || reading.kind != ScalarReading::Kind::Integer) {
      return std::unexpected(invalid_type(node, at, size_type_name));
    }
    // The magnitude is empty when the digits do not fit, so it must be tested before it is
    // dereferenced. A set `negative` is refused even with magnitude 0, unlike in fade_ms.
    if (reading.negative || !reading.magnitude) {
      return std::unexpected(error_at(node, at,
                                      fmt::format("invalid value: integer `{}`, expected {}",
                                                  reading.integer_text, size_type_name)));
    }
    return static_cast<std::size_t>(*reading.magnitude);
  }

  // The null scalar, or a plain integer or floating-point number from `low` to `high`.
  Read<std::optional<double>> number(const Node& node, const Location& at, double low, double high,
                                     std::string_view expected) {
    const DocumentEvent& value = event(node);
    if (is_null(value)) return std::nullopt;
    const ScalarReading reading =
        value.kind == YamlEventKind::Scalar ? read_scalar(value) : ScalarReading{};
    double read = 0;
    // Becomes false for an integer without a magnitude. `read` then stays 0, which lies within
    // both the volume and the loudness range and would pass without this flag.
    bool in_range = true;
    if (value.kind == YamlEventKind::Scalar && reading.kind == ScalarReading::Kind::Integer) {
      // Beyond 64 bits is beyond any range.
      in_range = reading.magnitude.has_value();
      if (in_range) {
        // The sign is kept apart from the digits: -6 has magnitude 6 and `negative` set, so this
        // gives 6.0 * -1.0 = -6.0.
        read = static_cast<double>(*reading.magnitude) * (reading.negative ? -1.0 : 1.0);
      }
    } else if (value.kind == YamlEventKind::Scalar && reading.kind == ScalarReading::Kind::Float) {
      read = reading.number;
    } else {
      return std::unexpected(invalid_type(node, at, expected));
    }
    // NaN compares false both ways, so it is out of range too.
    if (!in_range || !(read >= low && read <= high)) {
      return std::unexpected(error_at(
          node, at, fmt::format("invalid value: {}, expected {}", found_value(value), expected)));
    }
    return read;
  }

  // The null scalar (0), or a plain whole number of milliseconds from 0 to kMaxFadeMs.
  Read<unsigned> fade_ms(const Node& node, const Location& at) {
    const DocumentEvent& value = event(node);
    // Null gives 0 and not an empty optional, so a null fade and a fade of 0 can't be told apart
    // afterwards.
    if (is_null(value)) return 0u;
    const ScalarReading reading =
        value.kind == YamlEventKind::Scalar ? read_scalar(value) : ScalarReading{};
    // Stricter than `number`: a value that reads as floating point is refused even when it is
    // whole.
    if (value.kind != YamlEventKind::Scalar || reading.kind != ScalarReading::Kind::Integer) {
      return std::unexpected(invalid_type(node, at, fade_expected));
    }
    // Beyond 64 bits is beyond the range too; -0 is 0.
    const bool in_range = reading.magnitude && (*reading.magnitude == 0 || !reading.negative) &&
                          *reading.magnitude <= kMaxFadeMs;
    if (!in_range) {
      return std::unexpected(error_at(
          node, at,
          fmt::format("invalid value: {}, expected {}", found_value(value), fade_expected)));
    }
    // The value is at most 60000 here, so narrowing it to unsigned loses nothing.
    return static_cast<unsigned>(*reading.magnitude);
  }

  // The null scalar (false), or plain true or false.
  Read<bool> flag(const Node& node, const Location& at) {
    const DocumentEvent& value = event(node);
    if (is_null(value)) return false;
    const ScalarReading reading =
        value.kind == YamlEventKind::Scalar ? read_scalar(value) : ScalarReading{};
    // Nothing is converted: 1 is an integer and does not stand for true.
    if (value.kind != YamlEventKind::Scalar || reading.kind != ScalarReading::Kind::Boolean) {
      return std::unexpected(invalid_type(node, at, "a boolean"));
    }
    return reading.boolean;
  }

  Read<BankConfig> bank(const Node& node, const Location& at) {
    BankConfig bank;
    auto read = record(
        node, at, bank_shape,
        [&](std::size_t field, Node value, const Location& field_at) -> Read<void> {
          switch (field) {
            case 0:
              return then_keep(text(value, field_at, "a string"),
                               [&](std::string title) { bank.title = std::move(title); });
            case 1:
              // Tells a key with nothing written after it from an explicit `~` or `null`, whose
              // text is not empty; both leave the bank without a key. config_warnings reads the
              // flag. The null test is needed as well, since a quoted empty string has no text
              // either.
              bank.key_left_empty = is_null(event(value)) && event(value).value.empty();
              return then_keep(key(value, field_at),
                               [&](std::optional<char32_t> key) { bank.key = key; });
            case 2:
              // `gamepad` returns a plain Gamepad and can't express absence, and `record` would
              // refuse the null as not being a struct.
              if (is_null(event(value))) {
                bank.gamepad.reset();
                return {};
              }
              return then_keep(gamepad(value, field_at),
                               [&](Gamepad pad) { bank.gamepad = std::move(pad); });
            case 4:
              return then_keep(number(value, field_at, kMinVolumeDb, kMaxVolumeDb, volume_expected),
                               [&](std::optional<double> db) { bank.volume = db; });
            case 5:
              return then_keep(
                  number(value, field_at, kMinLoudnessLufs, kMaxLoudnessLufs, loudness_expected),
                  [&](std::optional<double> lufs) { bank.loudness = lufs; });
            case 6:
              return then_keep(flag(value, field_at),
                               [&](bool overlap) { bank.overlap = overlap; });
            case 7:
              return then_keep(flag(value, field_at), [&](bool loop) { bank.loop = loop; });
            case 8:
              return then_keep(flag(value, field_at), [&](bool hold) { bank.hold = hold; });
            case 9:
              return then_keep(flag(value, field_at), [&](bool toggle) { bank.toggle = toggle; });
            case 10:
              return then_keep(fade_ms(value, field_at),
                               [&](unsigned ms) { bank.fade_in_ms = ms; });
            case 11:
              return then_keep(fade_ms(value, field_at),
                               [&](unsigned ms) { bank.fade_out_ms = ms; });
            case 12:
              // `midi` takes any scalar for a note, null included, so absence has to be settled
              // before the call.
              if (is_null(event(value))) {
                bank.midi.reset();
                return {};
              }
              return then_keep(midi(value, field_at), [&](MidiNote note) { bank.midi = note; });
            case 13:
              return then_keep(flag(value, field_at),
                               [&](bool velocity) { bank.velocity = velocity; });
            case 14:
              return then_keep(bank_output(value, field_at),
                               [&](BankOutput output) { bank.output = output; });
            case 15:
              // Whether the bank loops can't be judged here, because `loop` may come later in the
              // mapping. config_warnings compares the two once everything is read.
              return then_keep(fade_ms(value, field_at),
                               [&](unsigned ms) { bank.loop_crossfade_ms = ms; });
            // Position 3, samples. A field number without a case of its own would land here too.
            default: {
              auto samples = sequence<SampleConfig>(value, field_at,
                                                    [&](Node element, const Location& element_at) {
                                                      return sample(element, element_at);
                                                    });
              return then_keep(std::move(samples), [&](std::vector<SampleConfig> samples_read) {
                bank.samples = std::move(samples_read);
              });
            }
          }
        });
    if (!read) return std::unexpected(std::move(read.error()));
    return bank;
  }

  Read<Gamepad> gamepad(const Node& node, const Location& at) {
    Gamepad pad;
    auto read = record(
        node, at, gamepad_shape,
        [&](std::size_t field, Node value, const Location& field_at) -> Read<void> {
          // Position 0 is device; the rest is button, which accepts any scalar, so `button: 3`
          // needs no quotes.
          if (field == 0) {
            return then_keep(device(value, field_at),
                             [&](std::optional<std::size_t> number) { pad.device = number; });
          }
          return then_keep(text(value, field_at, "a string"),
                           [&](std::string button) { pad.button = std::move(button); });
        });
    if (!read) return std::unexpected(std::move(read.error()));
    return pad;
  }

  // `midi:` as a note alone (every channel), or as a record of the note and its channel.
  Read<MidiNote> midi(const Node& node, const Location& at) {
    // Must be tested before `record`, which refuses scalars. `midi: 60` gives note 60 without a
    // channel; `{note: 60, channel: 10}` and the sequence `[60, 10]` both give note 60 on channel
    // 10.
    if (event(node).kind == YamlEventKind::Scalar) {
      auto number = note(node, at);
      if (!number) return std::unexpected(std::move(number.error()));
      return MidiNote{*number, std::nullopt};
    }
    MidiNote read_note;
    auto read = record(node, at, midi_shape,
                       [&](std::size_t field, Node value, const Location& field_at) -> Read<void> {
                         if (field == 0) {
                           return then_keep(note(value, field_at),
                                            [&](unsigned number) { read_note.note = number; });
                         }
                         return then_keep(
                             channel(value, field_at),
                             [&](std::optional<unsigned> number) { read_note.channel = number; });
                       });
    if (!read) return std::unexpected(std::move(read.error()));
    return read_note;
  }

  // A note number from 0 to 127, or a note name (midi_note_name.hpp).
  Read<unsigned> note(const Node& node, const Location& at) {
    const DocumentEvent& value = event(node);
    if (value.kind != YamlEventKind::Scalar) {
      return std::unexpected(invalid_type(node, at, note_expected));
    }
    const ScalarReading reading = read_scalar(value);
    // An integer that fails the test does not return here but falls through to the "invalid value"
    // error at the end, so 128 is a wrong value, while a floating-point number is a wrong type.
    if (reading.kind == ScalarReading::Kind::Integer) {
      if (!reading.negative && reading.magnitude && *reading.magnitude <= kMaxMidiNote) {
        return static_cast<unsigned>(*reading.magnitude);
      }
    } else if (reading.kind == ScalarReading::Kind::String) {
      // An unknown name falls through to the same final error. A quoted "60" is a string, so it is
      // tried as a name and not as a number.
      if (auto named = midi_note_from_name(value.value)) return *named;
    } else {
      return std::unexpected(invalid_type(node, at, note_expected));
    }
    return std::unexpected(
        error_at(node, at,
                 fmt::format("invalid value: {}, expected {}", found_value(value), note_expected)));
  }

  // The null scalar (every channel), or a channel from 1 to 16.
  Read<std::optional<unsigned>> channel(const Node& node, const Location& at) {
    const DocumentEvent& value = event(node);
    if (is_null(value)) return std::nullopt;
    const ScalarReading reading =
        value.kind == YamlEventKind::Scalar ? read_scalar(value) : ScalarReading{};
    if (value.kind != YamlEventKind::Scalar || reading.kind != ScalarReading::Kind::Integer) {
      return std::unexpected(invalid_type(node, at, channel_expected));
    }
    // The order of the tests matters: the magnitude must be known to exist before it is compared.
    if (reading.negative || !reading.magnitude || *reading.magnitude < 1 ||
        *reading.magnitude > kMidiChannels) {
      return std::unexpected(error_at(
          node, at,
          fmt::format("invalid value: {}, expected {}", found_value(value), channel_expected)));
    }
    // The channel is stored as written, counted from 1, with no shift to a count from 0.
    return static_cast<unsigned>(*reading.magnitude);
  }

  // The null scalar (no outputs section), or the record of the outputs.
  Read<std::optional<OutputsConfig>> outputs(const Node& node, const Location& at) {
    // Null means that there is no section, whereas `outputs: {}` gives a section with its
    // defaults, as neither of its fields is required.
    if (is_null(event(node))) return std::nullopt;
    OutputsConfig outputs;
    auto read =
        record(node, at, outputs_shape,
               [&](std::size_t field, Node value, const Location& field_at) -> Read<void> {
                 if (field == 0) {
                   return then_keep(speakers(value, field_at), [&](SpeakersConfig speakers_read) {
                     outputs.speakers = speakers_read;
                   });
                 }
                 return then_keep(microphone(value, field_at),
                                  [&](std::optional<MicrophoneConfig> microphone_read) {
                                    outputs.microphone = std::move(microphone_read);
                                  });
               });
    if (!read) return std::unexpected(std::move(read.error()));
    return outputs;
  }

  // The null scalar (the default output as it is), or its record.
  Read<SpeakersConfig> speakers(const Node& node, const Location& at) {
    SpeakersConfig speakers;
    // Returns the defaults instead of an empty optional, so `speakers:` and `speakers: {}` read
    // alike.
    if (is_null(event(node))) return speakers;
    auto read = record(node, at, speakers_shape,
                       [&](std::size_t, Node value, const Location& field_at) -> Read<void> {
                         // The field number is ignored because volume is the only row of
                         // speakers_fields; a second row would need a test here.
                         return then_keep(
                             number(value, field_at, kMinVolumeDb, kMaxVolumeDb, volume_expected),
                             [&](std::optional<double> db) { speakers.volume = db; });
                       });
    if (!read) return std::unexpected(std::move(read.error()));
    return speakers;
  }

  // The null scalar (no virtual microphone), or its record; `{}` takes every default.
  Read<std::optional<MicrophoneConfig>> microphone(const Node& node, const Location& at) {
    if (is_null(event(node))) return std::nullopt;
    MicrophoneConfig microphone;
    auto read = record(
        node, at, microphone_shape,
        [&](std::size_t field, Node value, const Location& field_at) -> Read<void> {
          switch (field) {
            case 0:
              return then_keep(source_name(value, field_at),
                               [&](std::string name) { microphone.name = std::move(name); });
            case 1:
              return then_keep(number(value, field_at, kMinVolumeDb, kMaxVolumeDb, volume_expected),
                               [&](std::optional<double> db) { microphone.volume = db; });
            case 2:
              // Must come before source_name, which would take the null as text instead of leaving
              // the voice unset.
              if (is_null(event(value))) {
                microphone.voice.reset();
                return {};
              }
              return then_keep(source_name(value, field_at),
                               [&](std::string voice) { microphone.voice = std::move(voice); });
            // Position 3, voice_volume, with the same range as the other volumes.
            default:
              return then_keep(number(value, field_at, kMinVolumeDb, kMaxVolumeDb, volume_expected),
                               [&](std::optional<double> db) { microphone.voice_volume = db; });
          }
        });
    if (!read) return std::unexpected(std::move(read.error()));
    return microphone;
  }

  // A name another program knows a source by: a string that is not empty.
  Read<std::string> source_name(const Node& node, const Location& at) {
    auto written = text(node, at, "a string");
    if (!written) return written;
    // `text` lets any scalar through, so this is where an empty one is stopped.
    if (written->empty()) {
      return std::unexpected(
          error_at(node, at, "invalid value: string \"\", expected a name that is not empty"));
    }
    return written;
  }

  // The null scalar (every output), `speakers` or `microphone`.
  Read<BankOutput> bank_output(const Node& node, const Location& at) {
    const DocumentEvent& value = event(node);
    if (is_null(value)) return BankOutput::Both;
    // A number or a boolean is a wrong type; a string that names no output gets the "unknown
    // variant" error below. The order of the two tests keeps read_scalar away from collections.
    if (value.kind != YamlEventKind::Scalar ||
        read_scalar(value).kind != ScalarReading::Kind::String) {
      return std::unexpected(invalid_type(node, at, output_expected));
    }
    const std::string name = scalar_text(value);
    // The match is exact, so `Speakers` is an unknown variant.
    if (name == "speakers") return BankOutput::Speakers;
    if (name == "microphone") return BankOutput::Microphone;
    return std::unexpected(error_at(
        node, at, fmt::format("unknown variant `{}`, expected {}", name, output_expected)));
  }

  Read<SampleConfig> sample(const Node& node, const Location& at) {
    SampleConfig sample;
    auto read =
        record(node, at, sample_shape,
               [&](std::size_t, Node value, const Location& field_at) -> Read<void> {
                 // The path is stored as written; it is neither resolved nor looked up on disk
                 // here. A sample has to be a record, `{file: a.wav}` or `[a.wav]`, as a bare
                 // string is refused by `record`.
                 return then_keep(text(value, field_at, "path string"), [&](std::string file) {
                   sample.file = std::filesystem::path(std::move(file));
                 });
               });
    if (!read) return std::unexpected(std::move(read.error()));
    return sample;
  }

  const std::vector<DocumentEvent>& events_;
};

}  // namespace

std::expected<Config, ReaderError> read_config(std::string_view text) {
  // Errors from parsing the YAML and from reading the records share one type, so the caller
  // handles both alike.
  auto document = read_yaml_document(text);
  if (!document) return std::unexpected(std::move(document.error()));
  // The reader borrows the events of `document`, which stays alive until `config` has returned.
  return RecordReader(*document).config();
}

}  // namespace tolva
