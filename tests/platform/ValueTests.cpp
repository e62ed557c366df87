/*
 * Checks that a TValue remembers the type it was made from and converts only where that type
 * allows. Values are built mostly by implicit construction, then asked for their kind, type name,
 * typed content and text. Integers convert among themselves when the number fits, but Booleans,
 * enumerations, floats and strings do not pass as integers. A refused conversion raises
 * EInvalidCast, while ToString gives a text even for values that AsString refuses.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "rtl/Components.h"
#include "rtl/DateTime.h"
#include "rtl/Value.h"

namespace Vexaris {

enum class TShade { shLight, shDark };
VEXARIS_ENUM_NAMES(TShade, "shLight", "shDark");
// Has no registered names, so its values are shown as their ordinal: unB gives "1".
enum class TUnnamed { unA, unB };

namespace {

// Adds nothing but a type of its own, which the downcast checks need.
class TDerivedComponent : public TComponent {
public:
  using TComponent::TComponent;
};

TEST(Value, KnowsKindAndTypeName) {
  struct TCase {
    TValue Value;
    TTypeKind Kind;
    const char* Name;
  };
  // Size and sign choose the name, and 64-bit integers have a kind of their own. A null pointer
  // still carries the class it was declared with.
  const std::vector<TCase> Cases = {
      {TValue(), tkUnknown, ""},
      {std::int8_t(1), tkInteger, "ShortInt"},
      {std::uint8_t(1), tkInteger, "Byte"},
      {std::int16_t(1), tkInteger, "SmallInt"},
      {std::uint16_t(1), tkInteger, "Word"},
      {1, tkInteger, "Integer"},
      {1u, tkInteger, "Cardinal"},
      {std::int64_t(1), tkInt64, "Int64"},
      {std::uint64_t(1), tkInt64, "UInt64"},
      {true, tkEnumeration, "Boolean"},
      {1.0f, tkFloat, "Single"},
      {1.0, tkFloat, "Double"},
      {1.0L, tkFloat, "Extended"},
      {TValue::FromDateTime(1), tkFloat, "TDateTime"},
      {"text", tkUString, "string"},
      {'c', tkChar, "AnsiChar"},
      {TPoint(1, 2), tkRecord, "TPoint"},
      {TPointF(1, 2), tkRecord, "TPointF"},
      {TShade::shDark, tkEnumeration, "TShade"},
      {static_cast<TComponent*>(nullptr), tkClass, "TComponent"},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(C.Value.Kind(), C.Kind) << C.Name;
    EXPECT_EQ(C.Value.TypeName(), C.Name);
  }
}

// Each conversion either gives the value or raises the invalid-cast error.
TEST(Value, ConvertsOnlyWhereTheTypeAllows) {
  // True only for EInvalidCast with this exact message; no exception or another message gives
  // false, and other exception types escape and fail the test.
  const auto Raises = [](const std::function<void()>& AAction) {
    try {
      AAction();
    } catch (const EInvalidCast& E) {
      return E.Message() == "Invalid class typecast";
    }
    return false;
  };
  // 2^40 is beyond the 32-bit limit of 2,147,483,647, and so is 4,000,000,000 below, although that
  // one fits an unsigned 32-bit integer.
  const TValue LBig = std::int64_t(1) << 40;
  const TValue LCardinal = 4000000000u;
  EXPECT_EQ(TValue(std::int64_t(-5)).AsInteger(), -5);
  EXPECT_TRUE(Raises([&] { (void)LBig.AsInteger(); }));
  EXPECT_EQ(LBig.AsInt64(), std::int64_t(1) << 40);
  EXPECT_TRUE(Raises([&] { (void)LCardinal.AsInteger(); }));
  EXPECT_EQ(LCardinal.AsInt64(), 4000000000);
  EXPECT_EQ(TValue(std::numeric_limits<std::uint64_t>::max()).AsUInt64(), std::numeric_limits<std::uint64_t>::max());
  // Refused rather than wrapped round to -1; likewise -1 does not become 4,294,967,295 below.
  EXPECT_TRUE(Raises([] { (void)TValue(std::numeric_limits<std::uint64_t>::max()).AsInt64(); }));
  EXPECT_TRUE(Raises([] { (void)TValue(-1).AsType<std::uint32_t>(); }));
  // From here on the type decides, not the number: true and shDark both have ordinal 1, yet
  // neither reads as an integer.
  EXPECT_TRUE(Raises([] { (void)TValue(true).AsInteger(); }));
  EXPECT_TRUE(Raises([] { (void)TValue(1.0).AsInteger(); }));
  EXPECT_TRUE(Raises([] { (void)TValue("5").AsInteger(); }));
  EXPECT_TRUE(Raises([] { (void)TValue(TShade::shDark).AsInteger(); }));

  EXPECT_TRUE(TValue(true).AsBoolean());
  EXPECT_TRUE(Raises([] { (void)TValue(1).AsBoolean(); }));
  EXPECT_TRUE(Raises([] { (void)TValue("True").AsBoolean(); }));

  // Integers widen to floating point, but Booleans and numeric text do not.
  EXPECT_EQ(TValue(3).AsExtended(), 3.0);
  EXPECT_EQ(TValue(0.1f).AsType<float>(), 0.1f);
  EXPECT_TRUE(Raises([] { (void)TValue(true).AsExtended(); }));
  EXPECT_TRUE(Raises([] { (void)TValue("1.5").AsExtended(); }));

  // AsString accepts numbers, Booleans and enumerations, but not records.
  EXPECT_EQ(TValue(42).AsString(), "42");
  EXPECT_EQ(TValue(0.5).AsString(), "0.5");
  EXPECT_EQ(TValue(false).AsString(), "False");
  EXPECT_EQ(TValue(TShade::shLight).AsString(), "shLight");
  EXPECT_TRUE(Raises([] { (void)TValue(TPoint(1, 2)).AsString(); }));

  // The empty value reads as the type's zero.
  EXPECT_EQ(TValue().AsInteger(), 0);
  EXPECT_FALSE(TValue().AsBoolean());
  EXPECT_EQ(TValue().AsExtended(), 0.0);
  EXPECT_EQ(TValue().AsString(), "");
  EXPECT_EQ(TValue().AsType<TPointF>(), TPointF());
}

TEST(Value, RecordsEnumerationsAndObjectsKeepTheirExactType) {
  const TValue LPoint = TPointF(1.5f, -2);
  EXPECT_EQ(LPoint.AsType<TPointF>(), TPointF(1.5f, -2));
  EXPECT_TRUE(LPoint.IsType<TPointF>());
  EXPECT_FALSE(LPoint.IsType<TPoint>());
  // Starts at a value that is not the default, to show that a failed TryAsType leaves its target
  // alone.
  TPoint LOut(7, 7);
  EXPECT_FALSE(LPoint.TryAsType(LOut));
  EXPECT_EQ(LOut, TPoint(7, 7));
  EXPECT_THROW((void)LPoint.AsType<TPoint>(), EInvalidCast);

  const TValue LShade = TShade::shDark;
  EXPECT_EQ(LShade.AsType<TShade>(), TShade::shDark);
  // AsOrdinal is the way to an enumeration's number, since AsInteger refuses it.
  EXPECT_EQ(LShade.AsOrdinal(), 1);
  // TUnnamed has a value with ordinal 1 too, but a matching number does not make the types
  // interchangeable.
  EXPECT_THROW((void)LShade.AsType<TUnnamed>(), EInvalidCast);
  EXPECT_EQ(TValue::FromOrdinal(TypeInfo<TShade>(), 0).AsType<TShade>(), TShade::shLight);
  // A record type has no ordinals to build a value from.
  EXPECT_THROW((void)TValue::FromOrdinal(TypeInfo<TPoint>(), 0), EInvalidCast);

  TDerivedComponent LDerived(nullptr);
  TComponent LPlain(nullptr);
  // Stored through a base pointer; the cast below succeeds because it goes by the object's real
  // class, and fails for LPlain.
  const TValue LObject = static_cast<TComponent*>(&LDerived);
  EXPECT_EQ(LObject.AsType<TDerivedComponent*>(), &LDerived);
  EXPECT_EQ(LObject.AsObject(), &LDerived);
  EXPECT_THROW((void)TValue(&LPlain).AsType<TDerivedComponent*>(), EInvalidCast);
  EXPECT_THROW((void)TValue(5).AsObject(), EInvalidCast);
}

TEST(Value, EmptinessAndTextForm) {
  EXPECT_TRUE(TValue().IsEmpty());
  // Null pointers count as empty even though their type is known; zero and the empty string are
  // values and do not.
  EXPECT_TRUE(TValue(static_cast<TComponent*>(nullptr)).IsEmpty());
  EXPECT_TRUE(TValue(static_cast<void*>(nullptr)).IsEmpty());
  EXPECT_FALSE(TValue(0).IsEmpty());
  EXPECT_FALSE(TValue("").IsEmpty());

  // The float 0.1f shows its widened value to 15 significant digits, hence 0.100000001490116. Day
  // 13 makes the month-first order of the date plain.
  const std::vector<std::pair<TValue, const char*>> Cases = {
      {TValue(), "(empty)"},
      {-5, "-5"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {0.1f, "0.100000001490116"},
      {12.5, "12.5"},
      {true, "True"},
      {TShade::shDark, "shDark"},
      {TUnnamed::unB, "1"},
      {"x", "x"},
      {'c', "c"},
      {TPoint(1, 2), "(record)"},
      {TValue::FromDateTime(EncodeDate(2026, 12, 13)), "12/13/2026"},
  };
  for (const auto& [Value, Expected] : Cases) EXPECT_EQ(Value.ToString(), Expected);
}

}  // namespace
}  // namespace Vexaris
