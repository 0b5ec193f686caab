#pragma once
// The one shape of every error type: an enumeration of variants.
//
//   class ThingError final : public ErrorEnum<ThingError> {
//    public:
//     enum class Kind { Missing, Broken };
//     struct Missing {
//       static constexpr Kind kind = Kind::Missing;
//       [[nodiscard]] std::string display() const;  // "the thing is missing"
//       [[nodiscard]] std::string debug() const;    // Missing
//     };
//     struct Broken {
//       static constexpr Kind kind = Kind::Broken;
//       IoError source;  // the cause, if the variant has one, is always the field `source`
//       [[nodiscard]] std::string display() const;  // "the thing is broken: {source}"
//       [[nodiscard]] std::string debug() const;    // Broken { source: ... }
//     };
//     using Variant = std::variant<Missing, Broken>;  // in the order of Kind
//
//     ThingError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit
//
//    private:
//     friend ErrorEnum;
//     Variant variant_;
//   };
//
// ErrorEnum checks at compile time that each variant's kind is its place in Variant, so kind()
// can never disagree with the variant held. display() and debug() are the variant's own;
// source() is the variant's `source` field (an Error or an AnyError), or nullptr without one.
// An error of a single case is an enumeration of one variant, whose debug form is the error's
// own name.

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error.hpp"

namespace tolva {

// Whether the variant V declares `static constexpr Kind kind` with the value `place`.
template <class Kind, class V>
consteval bool has_kind(std::size_t place) {
  if constexpr (std::is_same_v<decltype(V::kind), const Kind>) {
    return V::kind == static_cast<Kind>(place);
  } else {
    return false;
  }
}

// Whether every alternative of Variant has the kind of its own place in Variant.
template <class Kind, class Variant>
consteval bool kinds_follow_places() {
  return []<std::size_t... Place>(std::index_sequence<Place...>) {
    return (has_kind<Kind, std::variant_alternative_t<Place, Variant>>(Place) && ...);
  }(std::make_index_sequence<std::variant_size_v<Variant>>());
}

template <class Derived>
class ErrorEnum : public Error {
 public:
  [[nodiscard]] const auto& variant() const& { return static_cast<const Derived&>(*this).variant_; }
  // Gives the variant up, so that its fields can be moved on.
  [[nodiscard]] auto variant() && { return std::move(static_cast<Derived&>(*this).variant_); }
  [[nodiscard]] auto kind() const { return static_cast<typename Derived::Kind>(variant().index()); }
  // The variant V, or nullptr when the error holds another one.
  template <class V>
  [[nodiscard]] const V* get_if() const {
    return std::get_if<V>(&variant());
  }

  [[nodiscard]] std::string display() const final {
    return std::visit([](const auto& v) { return v.display(); }, variant());
  }
  [[nodiscard]] std::string debug() const final {
    return std::visit([](const auto& v) { return v.debug(); }, variant());
  }
  [[nodiscard]] const Error* source() const final {
    return std::visit([](const auto& v) { return source_of(v); }, variant());
  }

 protected:
  // Here Derived is complete: its variants can be checked against its kinds.
  ErrorEnum() {
    static_assert(kinds_follow_places<typename Derived::Kind, typename Derived::Variant>(),
                  "each variant's kind must be its place in Variant, as in Kind");
  }

 private:
  template <class V>
  static const Error* source_of(const V& v) {
    if constexpr (!requires { v.source; }) {
      return nullptr;
    } else if constexpr (std::is_same_v<decltype(V::source), AnyError>) {
      return v.source.get();
    } else {
      static_assert(std::is_base_of_v<Error, decltype(V::source)>,
                    "a variant's `source` is an Error or an AnyError");
      return &v.source;
    }
  }
};

}  // namespace tolva
