#pragma once
// The one shape of every error type: an enumeration of variants, each a struct of its fields
// (the cause, if any, always in `source`) with its display() and the shape of its debug form.
//
//   class ThingError final : public ErrorEnum<ThingError> {
//    public:
//     struct Missing : UnitVariant<"Missing", "the thing is missing"> {};  // debug, display
//     struct Broken {
//       IoError source;
//       static constexpr auto shape = debug_form::record("Broken", "source");
//       std::string display() const { return "broken: " + source.display(); }
//     };
//     using Variant = std::variant<Missing, Broken>;
//     ThingError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit
//
//    private:
//     friend ErrorEnum;
//     Variant variant_;
//   };
//
// debug() is made from the variant's `shape` (debug_form.hpp), or is the variant's own debug()
// where its form is irregular. source() is the `source` field (an Error or an AnyError), or
// nullptr. An error of a single case is an enumeration of one variant.

#include <algorithm>
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/debug_form.hpp"
#include "base/error.hpp"

namespace tolva {

// Text as a template argument.
template <std::size_t N>
struct FixedText {
  consteval FixedText(const char (&text)[N]) { std::copy_n(text, N, chars); }  // NOLINT: implicit
  char chars[N];
};

// A variant without fields: its debug form and its display text.
template <FixedText Debug, FixedText Display>
struct UnitVariant {
  [[nodiscard]] std::string display() const { return Display.chars; }
  [[nodiscard]] std::string debug() const { return Debug.chars; }
};

template <class Derived>
class ErrorEnum : public Error {
 public:
  [[nodiscard]] const auto& variant() const& { return static_cast<const Derived&>(*this).variant_; }
  // Gives the variant up, so that its fields can be moved on.
  [[nodiscard]] auto variant() && { return std::move(static_cast<Derived&>(*this).variant_); }
  template <class V>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<V>(variant());
  }
  // The variant V, or nullptr when the error holds another one.
  template <class V>
  [[nodiscard]] const V* get_if() const {
    return std::get_if<V>(&variant());
  }

  [[nodiscard]] std::string display() const final {
    return std::visit([](const auto& v) { return v.display(); }, variant());
  }
  [[nodiscard]] std::string debug() const final {
    return std::visit([](const auto& v) { return debug_form::of(v); }, variant());
  }
  [[nodiscard]] const Error* source() const final {
    return std::visit(
        [](const auto& v) -> const Error* {
          if constexpr (!requires { v.source; }) {
            return nullptr;
          } else if constexpr (std::is_same_v<decltype(v.source), AnyError>) {
            return v.source.get();
          } else {
            static_assert(std::is_base_of_v<Error, decltype(v.source)>,
                          "a variant's `source` is an Error or an AnyError");
            return &v.source;
          }
        },
        variant());
  }
};

}  // namespace tolva
