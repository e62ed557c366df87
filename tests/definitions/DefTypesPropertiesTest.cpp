/*
 * Exercises how property values become JSON and come back with their type. Plain values use the
 * bare JSON kinds, while records are wrapped in an object whose "RecordType" tells the reader what
 * to build. Numbers carry no type name, so their written form has to be enough to tell integers
 * from floats. The last test covers the dictionary that stores such values by name, including
 * which entries it skips and how it adds the property and its definition to an error.
 */
#include "definitions/Vexaris.DefTypes.h"

#include <gtest/gtest.h>

#include "rtl/Matrix.h"

namespace Vexaris {

// An enumeration with no JSON form of its own, used to show the fallback to text.
enum class TSample : std::uint8_t { sOne, sTwo };
// Names are matched to enumerators by position, so both lists must keep the same order.
VEXARIS_ENUM_NAMES(TSample, "sOne", "sTwo");

namespace {

// Accepts any JSON value at the root, not just an object, because single property values are often
// bare numbers or arrays.
std::unique_ptr<TJSONValue> Parse(const std::string& AText) { return TJSONValue::ParseJSONValue(AText, true); }

std::string Written(const TValue& AValue) { return RttiValueToJSON(AValue)->ToJSON(); }

TValue ReadBack(const TValue& AValue) {
  const auto json = Parse(Written(AValue));  // through text, as a stored file would be
  // The class name passed here does not affect the result; it appears in the error messages.
  return JSONToRttiValue("TCustomDef", json.get());
}

TEST(DefTypesPropertiesTest, ValuesWriteTheirJSONForm) {
  TMatrix3D m3d;
  // Sixteen different numbers, so swapped rows and columns would show: i = 5 puts 6 at row 1,
  // column 1.
  for (int i = 0; i < 16; ++i) m3d(i / 4, i % 4) = float(i + 1);
  struct TCase {
    TValue Value;
    const char* Json;
  };
  // Signed and small unsigned integers are written as bare numbers, but the unsigned 32-bit type
  // is written as a colour whatever it holds: 5 has just the blue byte set and gives [0,0,5,0].
  const TCase cases[] = {
      {TValue(), "null"},
      {TValue(true), "true"},
      {TValue(std::string("abc")), "\"abc\""},
      {TValue(std::int32_t(-3)), "-3"},
      {TValue(std::uint8_t(200)), "200"},
      {TValue(std::uint16_t(65535)), "65535"},
      // Unsigned 32-bit (colours): the colour record form, R, G, B, A, which keeps the type.
      {TValue(std::uint32_t(0xFFFF0000u)), R"({"RecordType":"TAlphaColor","Value":[255,0,0,255]})"},
      {TValue(std::uint32_t(5)), R"({"RecordType":"TAlphaColor","Value":[0,0,5,0]})"},
      {TValue(std::int64_t(5000000000)), "5000000000"},
      {TValue(2.5), "2.5"},
      {TValue(3.0f), "3.0"},  // a fraction keeps it floating point
      {TValue(1e20), "1.0E20"},
      {TValue('x'), "\"x\""},
      {TValue(TPoint(1, -2)), R"({"RecordType":"TPoint","Value":[1,-2]})"},
      {TValue(TPointF(1.5f, 2)), R"({"RecordType":"TPointF","Value":[1.5,2.0]})"},
      {TValue(TPoint3D::Create(1, 2, 3)), R"({"RecordType":"TPoint3D","Value":[1.0,2.0,3.0]})"},
      {TValue(TVector3D::Create(1, 2, 3, 4)), R"({"RecordType":"TVector3D","Value":[1.0,2.0,3.0,4.0]})"},
      {TValue(TMatrix::Identity()), R"({"RecordType":"TMatrix","Value":[1.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,1.0]})"},
      {TValue(TAlphaColorF::Create(1, 0.5f, 0, 1)), R"({"RecordType":"TAlphaColorF","Value":[1.0,0.5,0.0,1.0]})"},
      {TValue(TUBOUniformDef{"u", 1, 2, 3, "v"}),
       R"({"RecordType":"TUBOUniformDef","Name":"u","DataType":1,"Layout":2,"ArrayLength":3,"ValueAsString":"v"})"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Json);
    EXPECT_EQ(Written(c.Value), c.Json);
  }
  // The first 50 characters end after the fourth number, which is enough to show that the first
  // row is written first.
  EXPECT_EQ(Written(TValue(m3d)).substr(0, 50), R"({"RecordType":"TMatrix3D","Value":[1.0,2.0,3.0,4.0)");
  // JSON has no notation for NaN. The result is the same text as for the empty value, so a NaN
  // cannot be told from it after a read.
  EXPECT_EQ(Written(TValue(std::numeric_limits<double>::quiet_NaN())), "null");
}

TEST(DefTypesPropertiesTest, ValuesReadBackWithTheirType) {
  TMatrix3D m3d;
  // Multiples of 0.25 are exact in binary, so comparing for equality is sound.
  for (int i = 0; i < 16; ++i) m3d(i / 4, i % 4) = float(i) * 0.25f;
  EXPECT_EQ(ReadBack(TValue(TPoint3D::Create(1, 2, 3))).AsType<TPoint3D>(), TPoint3D::Create(1, 2, 3));
  EXPECT_EQ(ReadBack(TValue(TPoint(7, -8))).AsType<TPoint>(), TPoint(7, -8));
  EXPECT_EQ(ReadBack(TValue(TPointF(0.5f, 8))).AsType<TPointF>(), TPointF(0.5f, 8));
  EXPECT_EQ(ReadBack(TValue(TVector3D::Create(1, 2, 3, 0))).AsType<TVector3D>(), TVector3D::Create(1, 2, 3, 0));
  EXPECT_EQ(ReadBack(TValue(TMatrix::Identity())).AsType<TMatrix>(), TMatrix::Identity());
  EXPECT_EQ(ReadBack(TValue(m3d)).AsType<TMatrix3D>(), m3d);
  // 0.1, 0.2 and 0.3 have no exact binary form, so the text needs enough digits to give back the
  // same floats.
  EXPECT_EQ(ReadBack(TValue(TAlphaColorF::Create(0.1f, 0.2f, 0.3f, 1))).AsType<TAlphaColorF>(),
            TAlphaColorF::Create(0.1f, 0.2f, 0.3f, 1));
  const TUBOUniformDef uniform{"Light", 5, 1, 8, "1 2 3"};
  EXPECT_EQ(ReadBack(TValue(uniform)).AsType<TUBOUniformDef>(), uniform);

  // Kinds survive: 32-bit and 64-bit integers, floats with integral values, the empty value.
  const TValue three = ReadBack(TValue(std::int32_t(3)));
  // The text holds nothing but digits, so the reader chooses the type by range: 3 fits in 32 bits,
  // while -5000000000 below needs 64.
  EXPECT_EQ(three.TypeInfo(), TypeInfo<std::int32_t>());
  EXPECT_EQ(three.AsInteger(), 3);
  const TValue big = ReadBack(TValue(std::int64_t(-5000000000)));
  EXPECT_EQ(big.Kind(), tkInt64);
  EXPECT_EQ(big.AsInt64(), -5000000000);
  const TValue whole = ReadBack(TValue(3.0));
  // Written as "3.0"; without the fraction it would return as an integer.
  EXPECT_EQ(whole.Kind(), tkFloat);
  EXPECT_EQ(whole.AsExtended(), 3.0);
  EXPECT_EQ(ReadBack(TValue(1e20)).AsExtended(), 1e20);
  EXPECT_TRUE(ReadBack(TValue()).IsEmpty());
  EXPECT_EQ(ReadBack(TValue(false)).TypeInfo(), TypeInfo<bool>());
  // The colour type comes back as itself.
  const TValue colour = ReadBack(TValue(TAlphaColor(0xFF102030u)));
  EXPECT_EQ(colour.TypeInfo(), TypeInfo<TAlphaColor>());
  // The record holds [16,32,48,255], and the reader puts alpha back into the high byte.
  EXPECT_EQ(colour.AsType<TAlphaColor>(), 0xFF102030u);
  // Other enumerations and records without a form of their own come back as their text.
  EXPECT_EQ(Written(TValue(TSample::sTwo)), "\"sTwo\"");
  // The enumeration type is lost: the value returns as a plain string, and the caller has to
  // convert it.
  EXPECT_EQ(ReadBack(TValue(TSample::sTwo)).AsString(), "sTwo");
}

TEST(DefTypesPropertiesTest, ReaderForms) {
  struct TCase {
    const char* Json;
    std::string Text;  // the value's string form
  };
  // Arrays, and objects whose "RecordType" is missing or not a string, are kept as compact JSON
  // text instead of being refused.
  const TCase strings[] = {
      {"[1, 2]", "[1,2]"},
      {R"({"a": 1})", R"({"a":1})"},
      {R"({"RecordType": 5})", R"({"RecordType":5})"},
      {R"("text")", "text"},
  };
  for (const TCase& c : strings) {
    SCOPED_TRACE(c.Json);
    const TValue value = JSONToRttiValue("TCustomDef", Parse(c.Json).get());
    EXPECT_EQ(value.Kind(), tkUString);
    EXPECT_EQ(value.AsString(), c.Text);
  }
  const TValue exponent = JSONToRttiValue("TCustomDef", Parse("1e5").get());
  // An exponent makes the number a float even without a decimal point and with an integral value.
  EXPECT_EQ(exponent.Kind(), tkFloat);
  EXPECT_EQ(exponent.AsExtended(), 1e5);
  const TValue red = JSONToRttiValue("TCustomDef", Parse(R"({"RecordType": "TAlphaColor", "Value": [255, 0, 0, 255]})").get());
  EXPECT_EQ(static_cast<std::uint32_t>(red.AsType<TAlphaColor>()), 0xFFFF0000u);
  // Every channel value in every place: A, R, G, B from the high byte down.
  for (std::uint32_t place = 0; place < 4; ++place)
    for (std::uint32_t channel = 0; channel < 256; ++channel) {
      // The other three places hold different small numbers, so a channel that lands in the wrong
      // byte changes the result.
      std::string channels[4] = {"7", "8", "9", "10"};
      channels[place] = std::to_string(channel);
      const TValue read = JSONToRttiValue("TCustomDef", Parse(R"({"RecordType": "TAlphaColor", "Value": [)" + channels[0] + "," +
                                                                  channels[1] + "," + channels[2] + "," + channels[3] + "]}").get());
      std::uint32_t want[4] = {7, 8, 9, 10};
      want[place] = channel;
      // The text order is R, G, B, A but the packed order is A, R, G, B. For place 0 and channel
      // 200 the text is [200,8,9,10] and the colour 0x0AC80809.
      ASSERT_EQ(static_cast<std::uint32_t>(read.AsType<TAlphaColor>()), want[3] << 24 | want[0] << 16 | want[1] << 8 | want[2])
          << place << " " << channel;
    }
  const TValue partial = JSONToRttiValue("TCustomDef", Parse(R"({"RecordType": "TUBOUniformDef", "Name": 3, "Layout": 2.6})").get());
  // Missing fields and a "Name" that is not a string give the defaults, and 2.6 is rounded to 3
  // rather than cut to 2.
  EXPECT_EQ(partial.AsType<TUBOUniformDef>(), (TUBOUniformDef{"", 0, 3, 0, ""}));
}

TEST(DefTypesPropertiesTest, ReaderErrors) {
  struct TCase {
    const char* Json;
    const char* Message;
  };
  // A wrong number of elements, or a value that is no array, is reported as a wrong type. With the
  // right count but a bad element, the message quotes the whole array. Colour channels must be
  // whole numbers from 0 to 255, so 257 and 4.4 both fail.
  const TCase cases[] = {
      {R"({"RecordType": "TPoint", "Value": [1]})", "Unexpected value type in RecordType \"TPoint\" found in JSONToRttiValue of TCustomDef"},
      {R"({"RecordType": "TPoint3D", "Value": "1 2 3"})", "Unexpected value type in RecordType \"TPoint3D\" found in JSONToRttiValue of TCustomDef"},
      {R"({"RecordType": "TPoint", "Value": ["a", 2]})", "TCustomDef.JSONToRttiValue(TPoint) - unexpected value found \"[\"a\",2]\""},
      {R"({"RecordType": "TAlphaColor", "Value": [1, 2, 3, 1e9]})", "TCustomDef.JSONToRttiValue(TAlphaColor) - unexpected value found \"[1,2,3,1e9]\""},
      {R"({"RecordType": "TAlphaColor", "Value": [257, 2, 3, 4]})", "TCustomDef.JSONToRttiValue(TAlphaColor) - unexpected value found \"[257,2,3,4]\""},
      {R"({"RecordType": "TAlphaColor", "Value": [1, 2, 3, 4.4]})", "TCustomDef.JSONToRttiValue(TAlphaColor) - unexpected value found \"[1,2,3,4.4]\""},
      {R"({"RecordType": "TQuaternion3D", "Value": []})", "Unsupported RecordType \"TQuaternion3D\" found in JSONToRttiValue of TCustomDef"},
      {R"({"RecordType": "TMatrix"})", "Missing value in RecordType \"TMatrix\" in JSONToRttiValue of TCustomDef"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Json);
    try {
      JSONToRttiValue("TCustomDef", Parse(c.Json).get());
      ADD_FAILURE() << "no exception";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), c.Message);
    }
  }
  // A quoted number is not converted for this type, and the failure surfaces as the cast error
  // itself, unlike the worded message for TPoint.
  EXPECT_THROW(JSONToRttiValue("TCustomDef", Parse(R"({"RecordType": "TPointF", "Value": [1, "2"]})").get()), EInvalidCast);
  // 24 digits do not fit in 64 bits; the reader throws instead of falling back to a float.
  EXPECT_THROW(JSONToRttiValue("TCustomDef", Parse("123456789012345678901234").get()), EConvertError);
}

TEST(DefTypesPropertiesTest, DictionaryJSON) {
  TProperties properties;
  TJSONObject empty;
  properties.ToJSON(empty);
  // The pair is written even when there is nothing in it.
  EXPECT_EQ(empty.ToJSON(), R"({"Properties":[]})");
  EXPECT_EQ(properties.GetSize(), static_cast<std::int64_t>(sizeof(TProperties)));

  properties.Add("Flat", TValue(true));
  properties.Add("Where", TValue(TPoint3D::Create(1, 2, 3)));
  properties.Add("Nothing", TValue());
  // The charge is a flat 44 for each entry, whatever the length of the name or the size of the
  // value.
  EXPECT_EQ(properties.GetSize(), static_cast<std::int64_t>(sizeof(TProperties)) + 3 * 44);
  TJSONObject written;
  properties.ToJSON(written);
  TProperties back;
  back.Add("Stale", TValue(1));
  // The parsed tree lives until the end of this statement, which is as long as the read needs it.
  back.FromJSON(dynamic_cast<TJSONObject*>(Parse(written.ToJSON()).get()));
  ASSERT_EQ(back.Count(), 3u);
  TValue value;
  EXPECT_FALSE(back.TryGetValue("Stale", value));
  ASSERT_TRUE(back.TryGetValue("Where", value));
  EXPECT_EQ(value.AsType<TPoint3D>(), TPoint3D::Create(1, 2, 3));
  ASSERT_TRUE(back.TryGetValue("Nothing", value));
  // An explicit null is a real entry with an empty value; an entry without a "Value" pair, as
  // tested below, is dropped.
  EXPECT_TRUE(value.IsEmpty());

  // The number, the entry with a numeric name and the one without a value are passed over. Names
  // are trimmed, so the two "Padded" entries collide.
  const auto odd = Parse(R"({"Properties": [1, {"Name": 2, "Value": 1}, {"Name": "  Padded  ", "Value": 1},
      {"Name": "NoValue"}, {"Name": "Padded", "Value": 2}]})");
  TProperties read;
  EXPECT_THROW(read.FromJSON(dynamic_cast<TJSONObject*>(odd.get())), EListError);
  ASSERT_EQ(read.Count(), 1u);  // what came before the duplicate stays
  ASSERT_TRUE(read.TryGetValue("Padded", value));
  // The first value stays; the duplicate throws before it can overwrite it.
  EXPECT_EQ(value.AsInteger(), 1);

  // A value refused names its property and definition, and keeps its class.
  const struct {
    const char* Value;
    std::string Message;
  } refused[] = {
      {R"({"RecordType": "TAlphaColor", "Value": [1, 2]})",
       "Unexpected value type in RecordType \"TAlphaColor\" found in JSONToRttiValue of TCustomDef"},
      {"123456789012345678901234", "'123456789012345678901234' is not a valid integer value"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.Value);
    const auto node = Parse(std::string(R"({"Type": "Vexaris.DefTypes.TMeshDef", "Id": "Body", "Properties": [{"Name": " Tint ", "Value": )") +
                            c.Value + "}]}");
    try {
      read.FromJSON(dynamic_cast<TJSONObject*>(node.get()));
      ADD_FAILURE() << "read";
    } catch (const Exception& E) {
      // The definition is named by the part of "Type" after the last dot and by its Id, and the
      // property by its trimmed name.
      EXPECT_EQ(E.Message(), c.Message + " in property \"Tint\" of TMeshDef \"Body\"");
    }
  }
  // The loop above catches the base class and so cannot see the type; this shows that adding the
  // property name does not change the class thrown.
  EXPECT_THROW(read.FromJSON(dynamic_cast<TJSONObject*>(Parse(R"({"Properties": [{"Name": "N", "Value": 123456789012345678901234}]})").get())),
               EConvertError);

  // An object where an array is expected counts as no properties and raises no error.
  read.FromJSON(dynamic_cast<TJSONObject*>(Parse(R"({"Properties": {}})").get()));
  EXPECT_EQ(read.Count(), 0u);
}

}  // namespace
}  // namespace Vexaris
