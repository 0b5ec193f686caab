#pragma once
// Debug forms of error values: `Name`, `Name { field: value, ... }`, `Name(value)`, text quoted
// with escapes. A variant declares its shape once and its form is made from it:
//   struct TooLarge {
//     std::uint64_t needed, available;  // TooLarge { needed: 9, available: 4 }
//     static constexpr auto shape = debug_form::record("TooLarge", "needed", "available");
//   };
// The shape names every field in declaration order (else it does not compile); wrapper("Name")
// shows the one field as `Name(value)`. Values: text quoted, anything with debug() by it, an
// AnyError by its error's (`Unknown` when empty), numbers plainly.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace tolva::debug_form {

// The text in double quotes, with quotes, backslashes and control characters escaped.
[[nodiscard]] std::string quoted(std::string_view text);

// `Name(inner)`, where inner is already in its debug form.
[[nodiscard]] std::string tuple(std::string_view name, std::string_view inner);

// `Name { a: x, b: y }`; with no fields it is just `Name`.
class Record {
 public:
  explicit Record(std::string_view name) : text_(name) {}
  // `value` must already be in its debug form (use quoted() for text).
  Record& field(std::string_view name, std::string_view value);
  [[nodiscard]] std::string finish() const;

 private:
  std::string text_;
  bool has_fields_ = false;
};

template <std::size_t N>
struct Shape {
  std::string_view name;
  std::array<std::string_view, N> fields;
  bool wraps = false;  // `Name(value)`: the one field without its name
};
template <class... Field>
consteval Shape<sizeof...(Field)> record(std::string_view name, Field... fields) {
  return {name, {std::string_view(fields)...}};
}
consteval Shape<1> wrapper(std::string_view name) {
  return {name, {""}, true};
}

template <class T>
[[nodiscard]] std::string value(const T& v) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>)
    return debug_form::quoted(v);
  else if constexpr (requires { v.debug(); })
    return v.debug();
  else if constexpr (requires { v->debug(); })
    return v ? v->debug() : "Unknown";
  else
    return std::to_string(v);
}

// The aggregate's fields by reference, as many as N (a structured binding of another count
// does not compile).
template <std::size_t N, class V>
[[nodiscard]] auto fields_of(const V& v) {
  static_assert(N >= 1 && N <= 4, "one to four fields");
  if constexpr (N == 1) {
    const auto& [a] = v;
    return std::tie(a);
  } else if constexpr (N == 2) {
    const auto& [a, b] = v;
    return std::tie(a, b);
  } else if constexpr (N == 3) {
    const auto& [a, b, c] = v;
    return std::tie(a, b, c);
  } else if constexpr (N == 4) {
    const auto& [a, b, c, d] = v;
    return std::tie(a, b, c, d);
  }
}

// The variant's own debug() where it has one (an irregular form), else the form of its shape.
template <class V>
[[nodiscard]] std::string of(const V& v) {
  if constexpr (requires { v.debug(); }) {
    return v.debug();
  } else {
    return std::apply(
        [](const auto&... values) {
          if constexpr (V::shape.wraps)
            return debug_form::tuple(V::shape.name, debug_form::value(values)...);
          Record form(V::shape.name);
          std::size_t place = 0;
          (form.field(V::shape.fields[place++], debug_form::value(values)), ...);
          return form.finish();
        },
        fields_of<V::shape.fields.size()>(v));
  }
}

}  // namespace tolva::debug_form
