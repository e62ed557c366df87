/*
 * Puts parameters into a map, writes the map as JSON text and checks both that text and the map
 * read back from it. RoundTrip takes the full path: map to JSON tree, tree to text, text parsed
 * again, and the parsed object into a new map. FromText runs just the reading half, so
 * hand-written JSON can reach the reader with shapes the writer would not produce. Scalars carry
 * no type name in the text, so the kind read back may differ from the kind stored, while records
 * carry their class name beside their numbers.
 */
#include "support/TestSupport.h"
#include "game/Vexaris.Utils.Parameters.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>

#include "gfx/Types3D.h"
#include "rtl/Colors.h"
#include "rtl/Json.h"
#include "rtl/Matrix.h"
#include "rtl/Types.h"

namespace Vexaris {
namespace {

// Sad is the third name, so its ordinal is 2, the number expected in the JSON below.
enum class TParamTestMood : std::uint8_t { Calm, Angry, Sad };

// Writes the map to JSON text, parses it and reads it into a new map.
TVexarisParametersMap RoundTrip(const TVexarisParametersMap& AMap, std::string* AText = nullptr) {
  // The inner ToJSON builds a tree and the outer one renders it. The temporary tree lives to the
  // end of this statement, by which time the text is held in LText.
  const std::string LText = AMap.ToJSON()->ToJSON();
  if (AText) *AText = LText;
  auto LParsed = TJSONValue::ParseJSONValue(LText, true);
  TVexarisParametersMap LBack;
  // Text that does not parse to an object gives a null pointer here, which FromJSON takes as an
  // empty map. A broken writer therefore shows up as a failed Count in the caller, not as a crash.
  LBack.FromJSON(dynamic_cast<TJSONObject*>(LParsed.get()));
  return LBack;
}

// Exceptions from FromJSON pass straight through to the caller, which the tests of bad values rely
// on.
TVexarisParametersMap FromText(const std::string& AText) {
  auto LParsed = TJSONValue::ParseJSONValue(AText, true);
  TVexarisParametersMap LMap;
  LMap.FromJSON(dynamic_cast<TJSONObject*>(LParsed.get()));
  return LMap;
}

TEST(ParametersMapTest, ScalarsReadBackWithTheirKinds) {
  // A comma-decimal locale must not change the text.
  Testing::TCommaDecimalLocale German;

  // The reader picks a kind from the number's form. -42 fits 32 bits and reads as tkInteger,
  // -9000000000 does not and reads as tkInt64, and "2.0" keeps its fraction so that a whole float
  // does not come back as an integer.
  struct TCase {
    const char* Name;
    TValue Value;
    const char* Json;      // the "Value" as written
    TTypeKind ReadKind;    // the kind read back
  } const cases[] = {
      {"int", TValue(std::int32_t{-42}), "-42", tkInteger},
      {"int64", TValue(std::int64_t{-9000000000}), "-9000000000", tkInt64},
      {"uint64", TValue(std::uint64_t{18446744073709551615u}), "18446744073709551615", tkInt64},
      {"whole float", TValue(2.0), "2.0", tkFloat},
      {"float", TValue(2.5), "2.5", tkFloat},
      {"exponent", TValue(1e20), "1E20", tkFloat},
      {"small", TValue(-1.5e-7), "-1.5E-7", tkFloat},
      {"single", TValue(0.1f), "0.100000001490116", tkFloat},
      {"bool", TValue(true), "true", tkEnumeration},
      {"text", TValue(std::string("a \"q\" \\ b\r\nc")), "\"a \\\"q\\\" \\\\ b\\r\\nc\"", tkUString},
      {"enum", TValue(TParamTestMood::Sad), "2", tkInteger},
      {"empty", TValue(), "null", tkUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TVexarisParametersMap map;
    map.AddOrSetValue(c.Name, c.Value);
    std::string text;
    TVexarisParametersMap back = RoundTrip(map, &text);
    // The whole text is compared, so member order and the absence of spaces are part of the check:
    // the first row must give {"Values":[{"Key":"int","Value":-42}]}.
    EXPECT_EQ(text, std::string(R"({"Values":[{"Key":")") + c.Name + R"(","Value":)" + c.Json + "}]}");
    // Has to stop the test on failure, because front() on an empty list is undefined.
    ASSERT_EQ(back.Count(), 1u);
    const TValue& value = back.Items().front().second;
    EXPECT_EQ(value.Kind(), c.ReadKind);
    if (c.ReadKind == tkFloat) {
      // Fifteen digits keep a double's value closely and a single's exactly.
      if (c.Value.TypeName() == "Single") {
        EXPECT_EQ(value.AsType<float>(), c.Value.AsType<float>());
      } else {
        EXPECT_DOUBLE_EQ(value.AsExtended(), c.Value.AsExtended());
      }
    }
    // Tested by source type before the kind, since this row also reads back as tkInt64. The same
    // 64 bits taken as signed would be -1, so both sides are read as unsigned.
    if (c.Value.TypeInfo() == TypeInfo<std::uint64_t>()) {
      EXPECT_EQ(value.AsUInt64(), c.Value.AsUInt64());
    } else if (c.ReadKind == tkInteger || c.ReadKind == tkInt64) {
      // AsOrdinal on the source side lets the enum row share this branch: it was stored as Sad and
      // returns as the plain integer 2.
      EXPECT_EQ(value.AsInt64(), c.Value.AsOrdinal());
    }
    if (c.ReadKind == tkUString) {
      EXPECT_EQ(value.AsString(), c.Value.AsString());
    }
    if (c.ReadKind == tkEnumeration) {
      EXPECT_EQ(value.AsBoolean(), c.Value.AsBoolean());
    }
    if (c.ReadKind == tkUnknown) {
      EXPECT_TRUE(value.IsEmpty());
    }
  }
}

TEST(ParametersMapTest, RecordsReadBackComponentByComponent) {
  TVexarisParametersMap map;
  map.AddOrSetValue("p", TValue(TPoint(3, -4)));
  map.AddOrSetValue("pf", TValue(TPointF(1.5f, -0.25f)));
  map.AddOrSetValue("p3", TValue(TPoint3D::Create(1, 2, 3)));
  map.AddOrSetValue("v", TValue(TVector3D::Create(1, 2, 3, 0.5f)));
  map.AddOrSetValue("q", TValue(TQuaternion3D::Create(TPoint3D::Create(0.1f, 0.2f, 0.3f), 0.9f)));
  map.AddOrSetValue("m", TValue(TMatrix::Create(1, 2, 3, 4, 5, 6, 7, 8, 9)));
  map.AddOrSetValue("m3", TValue(TMatrix3D::Create(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)));
  map.AddOrSetValue("c", TValue(TAlphaColorF::Create(0.25f, 0.5f, 0.75f, 1)));
  std::string text;
  TVexarisParametersMap back = RoundTrip(map, &text);
  // Whole components are written without a fraction, as [3,-4], unlike a lone float of 2, which is
  // written as 2.0.
  EXPECT_NE(text.find(R"({"Key":"p","Value":{"Class":"TPoint","FloatArrayValue":[3,-4]}})"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("Class":"TQuaternion3D","FloatArrayValue":[0.100000001490116,)"), std::string::npos) << text;

  EXPECT_EQ(back.Find("p")->AsType<TPoint>(), TPoint(3, -4));
  EXPECT_EQ(back.Find("pf")->AsType<TPointF>(), TPointF(1.5f, -0.25f));
  const auto p3 = back.Find("p3")->AsType<TPoint3D>();
  EXPECT_EQ(p3.Z, 3.0f);
  EXPECT_EQ(back.Find("v")->AsType<TVector3D>().W, 0.5f);
  const auto q = back.Find("q")->AsType<TQuaternion3D>();
  EXPECT_EQ(q.ImagPart.X, 0.1f);
  EXPECT_EQ(q.RealPart, 0.9f);
  // The eighth of nine numbers given row by row is row 3, column 2. A reader that mixed up rows
  // and columns would give 6 here.
  EXPECT_EQ(back.Find("m")->AsType<TMatrix>().m32, 8.0f);
  const auto m3 = back.Find("m3")->AsType<TMatrix3D>();
  // Two mirrored elements are checked, since swapping rows and columns on reading would exchange
  // the 4 and the 13.
  EXPECT_EQ(m3.m14, 4.0f);
  EXPECT_EQ(m3.m41, 13.0f);
  EXPECT_EQ(back.Find("c")->AsType<TAlphaColorF>().B, 0.75f);
}

TEST(ParametersMapTest, ReadingRecordsAndNumbers) {
  // Halves of a point round to the even neighbour.
  auto map = FromText(R"({"Values":[{"Key":"p","Value":{"Class":"TPoint","FloatArrayValue":[2.5,3.5]}},
      {"Key":"unknown","Value":{"Class":"TRectF","FloatArrayValue":[1,2,3,4]}},
      {"Key":"noclass","Value":{"FloatArrayValue":[1,2]}},
      {"Key":"noarray","Value":{"Class":"TPointF","FloatArrayValue":"1,2"}},
      {"Key":"longer","Value":{"Class":"TPointF","FloatArrayValue":[1,2,3]}},
      {"Key":"array","Value":[1,2]},
      {"Key":"null","Value":null}]})");
  // 2.5 becomes 2 and 3.5 becomes 4. The first is the telling one, as rounding halves up would
  // make it 3.
  EXPECT_EQ(map.Find("p")->AsType<TPoint>(), TPoint(2, 4));
  // An entry whose value cannot be understood keeps its key and holds an empty value. Checking
  // Find first tells this apart from an entry that was dropped.
  for (const char* empty : {"unknown", "noclass", "noarray", "array", "null"}) {
    ASSERT_NE(map.Find(empty), nullptr) << empty;
    EXPECT_TRUE(map.Find(empty)->IsEmpty()) << empty;
  }
  // Numbers beyond those the record needs are ignored, whereas too few raise an exception, as the
  // next table shows.
  EXPECT_EQ(map.Find("longer")->AsType<TPointF>(), TPointF(1, 2));

  // Too few numbers, a coordinate too large for TPoint and an integer of 30 digits raise
  // EConvertError. A string among the numbers raises EInvalidCast instead.
  struct TBad {
    const char* Json;
    bool Convert;  // EConvertError, else EInvalidCast
  } const bad[] = {
      {R"({"Class":"TMatrix","FloatArrayValue":[1,2,3]})", true},
      {R"({"Class":"TPointF","FloatArrayValue":[]})", true},
      {R"({"Class":"TPointF","FloatArrayValue":[1,"2"]})", false},
      {R"({"Class":"TPoint","FloatArrayValue":[1e30,0]})", true},
      {"123456789012345678901234567890", true},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.Json);
    const std::string text = std::string(R"({"Values":[{"Key":"x","Value":)") + b.Json + "}]}";
    if (b.Convert) {
      EXPECT_THROW(FromText(text), EConvertError);
    } else {
      EXPECT_THROW(FromText(text), EInvalidCast);
    }
  }
}

TEST(ParametersMapTest, MalformedEntriesAreSkippedAndAssignCopies) {
  // The first four entries lack a key, have a number as key, lack a value, or are no object. They
  // are skipped without an exception, and the three good entries share two keys, hence a count of
  // 2.
  auto map = FromText(R"({"Values":[{"Value":1},{"Key":5,"Value":1},{"Key":"novalue"},"x",
      {"Key":"a","Value":1},{"Key":"b","Value":"two"},{"Key":"a","Value":3}]})");
  ASSERT_EQ(map.Count(), 2u);
  EXPECT_EQ(map.Items()[0].first, "a");
  EXPECT_EQ(map.Items()[0].second.AsInteger(), 3);  // a later duplicate replaces in place
  EXPECT_EQ(map.Items()[1].second.AsString(), "two");

  TVexarisParametersMap copy;
  // Put in beforehand so that the test can see Assign replace the content and not merge into it.
  copy.AddOrSetValue("old", TValue(1));
  copy.Assign(&map);
  ASSERT_EQ(copy.Count(), 2u);
  EXPECT_EQ(copy.Find("old"), nullptr);
  copy.Assign(nullptr);
  EXPECT_TRUE(copy.IsEmpty());

  TVexarisParametersMap none;
  // Filled first, so that being empty afterwards proves that reading from null clears the map.
  none.AddOrSetValue("x", TValue(1));
  none.FromJSON(nullptr);
  EXPECT_TRUE(none.IsEmpty());
}

}  // namespace
}  // namespace Vexaris
