/*
 * Carries a refusal out of the parser as a variant with one struct per cause, whose strings are
 * held by value so that the error can outlive the request line it was made from.
 */
#pragma once
// Why a request line was refused. The display text is what the client shows after
// "tolva-sampler-ctl: ", so it names the request's fault in words a user can act on.

#include <cstddef>
#include <string>
#include <variant>

#include "base/error_enum.hpp"

namespace tolva {

class RequestError final : public ErrorEnum<RequestError> {
 public:
  struct NotUtf8 : UnitVariant<"NotUtf8", "the request is not UTF-8"> {};
  struct TooLong {
    std::size_t limit;
    // The names are spelled as strings, so renaming the struct or its member does not change them;
    // keep them in step by hand.
    static constexpr auto shape = debug_form::record("TooLong", "limit");
    std::string display() const {
      return "the request is longer than " + std::to_string(limit) + " bytes";
    }
  };
  struct Empty : UnitVariant<"Empty", "the request is empty"> {};
  struct UnknownVerb {
    std::string verb;
    static constexpr auto shape = debug_form::record("UnknownVerb", "verb");
    std::string display() const {
      return "unknown request " + debug_form::quoted(verb) +
             " (known: play, release, key, stop, list, reload)";
    }
  };
  struct MissingArgument {
    std::string verb;
    static constexpr auto shape = debug_form::record("MissingArgument", "verb");
    std::string display() const {
      return verb + " needs " + (verb == "key" ? "a character" : "a bank title");
    }
  };
  struct ExtraArgument {
    std::string verb;
    static constexpr auto shape = debug_form::record("ExtraArgument", "verb");
    std::string display() const { return verb + " takes no argument"; }
  };
  struct BadKey {
    std::string text;
    std::string reason;
    static constexpr auto shape = debug_form::record("BadKey", "text", "reason");
    std::string display() const { return "the key " + debug_form::quoted(text) + " " + reason; }
  };
  using Variant =
      std::variant<NotUtf8, TooLong, Empty, UnknownVerb, MissingArgument, ExtraArgument, BadKey>;
  // Converts from Variant, not from a single cause: that would take two user-defined conversions
  // in a row, which C++ does not chain, so callers write RequestError(RequestError::Empty{}).
  RequestError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit

 private:
  // Gives the base class template access to the private `variant_`.
  friend ErrorEnum;
  Variant variant_;
};

}  // namespace tolva
