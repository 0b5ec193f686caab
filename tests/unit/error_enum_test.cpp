#include "base/error_enum.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "base/channel.hpp"
#include "base/io_error.hpp"

namespace tolva {
namespace {

// An error of every sort of variant: none with a cause, an Error cause, an AnyError cause, and
// fields that are no cause.
class ShelfError final : public ErrorEnum<ShelfError> {
 public:
  enum class Kind { Empty, Unreadable, Fallen, Misplaced };
  struct Empty {
    static constexpr Kind kind = Kind::Empty;
    [[nodiscard]] std::string display() const { return "the shelf is empty"; }
    [[nodiscard]] std::string debug() const { return "Empty"; }
  };
  struct Unreadable {
    static constexpr Kind kind = Kind::Unreadable;
    IoError source;
    [[nodiscard]] std::string display() const { return "unreadable: " + source.display(); }
    [[nodiscard]] std::string debug() const {
      return "Unreadable { source: " + source.debug() + " }";
    }
  };
  struct Fallen {
    static constexpr Kind kind = Kind::Fallen;
    AnyError source;
    [[nodiscard]] std::string display() const { return "the shelf fell"; }
    [[nodiscard]] std::string debug() const { return "Fallen"; }
  };
  struct Misplaced {
    static constexpr Kind kind = Kind::Misplaced;
    std::string title;
    [[nodiscard]] std::string display() const { return title + " is elsewhere"; }
    [[nodiscard]] std::string debug() const { return "Misplaced"; }
  };
  using Variant = std::variant<Empty, Unreadable, Fallen, Misplaced>;

  ShelfError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit on purpose

 private:
  friend ErrorEnum;
  Variant variant_;
};

// The compile-time check that ErrorEnum's constructor makes: a kind out of its place is caught.
static_assert(kinds_follow_places<ShelfError::Kind, ShelfError::Variant>());
static_assert(!kinds_follow_places<ShelfError::Kind,
                                   std::variant<ShelfError::Unreadable, ShelfError::Empty>>());
static_assert(!kinds_follow_places<RecvTimeoutError::Kind, ShelfError::Variant>());

TEST(ErrorEnum, KindFollowsTheVariantHeld) {
  const struct {
    ShelfError error;
    ShelfError::Kind kind;
  } cases[] = {
      {ShelfError(ShelfError::Empty{}), ShelfError::Kind::Empty},
      {ShelfError(ShelfError::Unreadable{IoError::from_errno(2)}), ShelfError::Kind::Unreadable},
      {ShelfError(ShelfError::Misplaced{"Dune"}), ShelfError::Kind::Misplaced},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.kind(), c.kind) << c.error.debug();
}

TEST(ErrorEnum, DisplayAndDebugAreTheVariantsOwn) {
  const ShelfError error(ShelfError::Unreadable{IoError::from_errno(2)});
  const Error& any = error;
  EXPECT_EQ(any.display(), "unreadable: No such file or directory (os error 2)");
  EXPECT_EQ(
      any.debug(),
      R"(Unreadable { source: Os { code: 2, kind: NotFound, message: "No such file or directory" } })");
}

TEST(ErrorEnum, SourceIsAnErrorField) {
  const ShelfError error(ShelfError::Unreadable{IoError::from_errno(13)});
  ASSERT_NE(error.source(), nullptr);
  EXPECT_EQ(error.source(), &error.get_if<ShelfError::Unreadable>()->source);
  EXPECT_EQ(error.source()->display(), "Permission denied (os error 13)");
}

TEST(ErrorEnum, SourceIsTheErrorAnAnyErrorFieldHolds) {
  const ShelfError error(ShelfError::Fallen{box_error(IoError::from_errno(2))});
  ASSERT_NE(error.source(), nullptr);
  EXPECT_EQ(error.source(), error.get_if<ShelfError::Fallen>()->source.get());
  EXPECT_EQ(error.source()->debug(),
            R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })");

  const ShelfError empty_box(ShelfError::Fallen{nullptr});
  EXPECT_EQ(empty_box.source(), nullptr);
}

TEST(ErrorEnum, VariantsWithoutASourceFieldHaveNoSource) {
  EXPECT_EQ(ShelfError(ShelfError::Empty{}).source(), nullptr);
  EXPECT_EQ(ShelfError(ShelfError::Misplaced{"Dune"}).source(), nullptr);
}

TEST(ErrorEnum, GetIfFindsOnlyTheVariantHeld) {
  const ShelfError error(ShelfError::Misplaced{"Dune"});
  ASSERT_NE(error.get_if<ShelfError::Misplaced>(), nullptr);
  EXPECT_EQ(error.get_if<ShelfError::Misplaced>()->title, "Dune");
  EXPECT_EQ(error.get_if<ShelfError::Empty>(), nullptr);
}

TEST(ErrorEnum, GivingTheVariantUpMovesItsCauseOn) {
  ShelfError error(ShelfError::Fallen{box_error(IoError::from_errno(2))});
  const Error* cause = error.source();
  auto variant = std::move(error).variant();
  AnyError taken = std::move(std::get<ShelfError::Fallen>(variant).source);
  EXPECT_EQ(taken.get(), cause);
}

}  // namespace
}  // namespace tolva
