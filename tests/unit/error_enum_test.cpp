/*
 * Checks the base class ErrorEnum through ShelfError, whose variants differ in whether they hold a
 * cause and in how they give their debug form. ShelfError only stores the variant; the tests ask
 * it for its text, debug form, cause and held variant. Parcel and Wrapped go straight to
 * debug_form::of, with no error around them. A cause comes back as a pointer to the stored error,
 * not to a copy, which the tests check by address.
 */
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
  struct Empty : UnitVariant<"Empty", "the shelf is empty"> {};
  struct Unreadable {
    // Held by value, so the cause lives inside the variant itself. With no debug() here, the debug
    // form is built from the shape.
    IoError source;
    static constexpr auto shape = debug_form::record("Unreadable", "source");
    [[nodiscard]] std::string display() const { return "unreadable: " + source.display(); }
  };
  struct Fallen {
    // May be null: the variant then reports no cause, while its text and debug form, which do not
    // read it, stay the same.
    AnyError source;
    [[nodiscard]] std::string display() const { return "the shelf fell"; }
    [[nodiscard]] std::string debug() const { return "Fallen"; }
  };
  struct Misplaced {
    std::string title;
    [[nodiscard]] std::string display() const { return title + " is elsewhere"; }
    [[nodiscard]] std::string debug() const { return "Misplaced"; }
  };
  using Variant = std::variant<Empty, Unreadable, Fallen, Misplaced>;

  // ShelfError(ShelfError::Empty{}) first turns the alternative into a Variant, which is then
  // moved in.
  ShelfError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit on purpose

 private:
  friend ErrorEnum;
  Variant variant_;
};

// Variants whose debug forms are made from their shapes: every sort of field, and one value
// wrapped without a field name.
struct Parcel {
  std::string label;
  unsigned weight;
  IoError source;
  AnyError note;
  // The names stand in the order of the fields, which is also the order they print in.
  static constexpr auto shape = debug_form::record("Parcel", "label", "weight", "source", "note");
};
struct Wrapped {
  AnyError source;
  static constexpr auto shape = debug_form::wrapper("Wrapped");
};

TEST(ErrorEnum, IsTellsTheVariantHeld) {
  const ShelfError empty(ShelfError::Empty{});
  const ShelfError unreadable(ShelfError::Unreadable{IoError::from_errno(2)});
  EXPECT_TRUE(empty.is<ShelfError::Empty>());
  EXPECT_FALSE(empty.is<ShelfError::Unreadable>());
  EXPECT_TRUE(unreadable.is<ShelfError::Unreadable>());
  EXPECT_FALSE(unreadable.is<ShelfError::Misplaced>());
}

TEST(ErrorEnum, UnitVariantsNameTheirDebugFormAndText) {
  const ShelfError error(ShelfError::Empty{});
  EXPECT_EQ(error.display(), "the shelf is empty");
  EXPECT_EQ(error.debug(), "Empty");
}

TEST(ErrorEnum, DebugFormsAreMadeFromTheShape) {
  // Quotes inside the label come out escaped, the nested IoError as its own debug form, and the
  // null note as Unknown.
  EXPECT_EQ(debug_form::of(Parcel{"say \"hi\"", 3, IoError::from_errno(2), nullptr}),
            R"(Parcel { label: "say \"hi\"", weight: 3, source: Os { code: 2, kind: NotFound, )"
            R"(message: "No such file or directory" }, note: Unknown })");
  EXPECT_EQ(debug_form::of(Parcel{"", 0, IoError::from_errno(2), box_error(RecvError{})}),
            R"(Parcel { label: "", weight: 0, source: Os { code: 2, kind: NotFound, )"
            R"(message: "No such file or directory" }, note: RecvError })");
  EXPECT_EQ(debug_form::of(Wrapped{box_error(RecvError{})}), "Wrapped(RecvError)");
  EXPECT_EQ(debug_form::of(Wrapped{nullptr}), "Wrapped(Unknown)");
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
  // The same address, not just an equal error: source() points into the variant, so the pointer
  // lasts no longer than the error does.
  EXPECT_EQ(error.source(), &error.get_if<ShelfError::Unreadable>()->source);
  EXPECT_EQ(error.source()->display(), "Permission denied (os error 13)");
}

TEST(ErrorEnum, SourceIsTheErrorAnAnyErrorFieldHolds) {
  const ShelfError error(ShelfError::Fallen{box_error(IoError::from_errno(2))});
  ASSERT_NE(error.source(), nullptr);
  // The cause is the error inside the box, not the AnyError field.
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
  // Called on an rvalue, variant() gives the Variant up, and the box then moves on to taken. The
  // boxed error itself stays where it was, so its address still equals cause; a copy made on the
  // way would have another address.
  auto variant = std::move(error).variant();
  AnyError taken = std::move(std::get<ShelfError::Fallen>(variant).source);
  EXPECT_EQ(taken.get(), cause);
}

}  // namespace
}  // namespace tolva
