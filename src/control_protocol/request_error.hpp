#pragma once
// Why a request line was refused. The display text is what the client shows after
// "tolva-sampler-ctl: ", so it names the request's fault in words a user can act on.

#include <string>
#include <variant>

#include "base/error_enum.hpp"

namespace tolva {

class RequestError final : public ErrorEnum<RequestError> {
 public:
  enum class Kind { NotUtf8, TooLong, Empty, UnknownVerb, MissingArgument, ExtraArgument, BadKey };
  struct NotUtf8 {
    static constexpr Kind kind = Kind::NotUtf8;
    [[nodiscard]] std::string display() const { return "the request is not UTF-8"; }
    [[nodiscard]] std::string debug() const { return "NotUtf8"; }
  };
  struct TooLong {
    static constexpr Kind kind = Kind::TooLong;
    std::size_t limit;
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const;
  };
  struct Empty {
    static constexpr Kind kind = Kind::Empty;
    [[nodiscard]] std::string display() const { return "the request is empty"; }
    [[nodiscard]] std::string debug() const { return "Empty"; }
  };
  struct UnknownVerb {
    static constexpr Kind kind = Kind::UnknownVerb;
    std::string verb;
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const;
  };
  struct MissingArgument {
    static constexpr Kind kind = Kind::MissingArgument;
    std::string verb;
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const;
  };
  struct ExtraArgument {
    static constexpr Kind kind = Kind::ExtraArgument;
    std::string verb;
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const;
  };
  struct BadKey {
    static constexpr Kind kind = Kind::BadKey;
    std::string text;
    std::string reason;
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const;
  };
  using Variant =
      std::variant<NotUtf8, TooLong, Empty, UnknownVerb, MissingArgument, ExtraArgument, BadKey>;

  RequestError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit

 private:
  friend ErrorEnum;
  Variant variant_;
};

}  // namespace tolva
