#include "definitions/Vexaris.DefTypes.h"

#include <gtest/gtest.h>

#include "definitions/DefinitionsTestSupport.h"

#include <limits>

namespace Vexaris {
namespace {

using Testing::ParseObject;

TEST(DefTypesBaseTest, ReadOperationsTakeTheirKindOrTheDefault) {
  const auto obj = ParseObject(R"({"s": "a/b\\c\"d", "n": 2.5, "m": 3.5, "i": 7, "b": false, "t": true,
      "ns": "7", "bs": "true", "null": null, "arr": [1], "o": {}, "neg": -2.5, "e": 1E2})");
  struct TCase {
    const char* Name;
    std::string Text;  // ReadJSONValueText with default "D"
    std::string String;
    std::int32_t Integer;  // default 99
    double Float;          // default -1
    bool Boolean;          // default true
  };
  const TCase cases[] = {
      {"s", "a/b\\c\"d", "a/b\\c\"d", 99, -1, true},
      {"n", "2.5", "D", 2, 2.5, true},
      {"m", "3.5", "D", 4, 3.5, true},
      {"neg", "-2.5", "D", -2, -2.5, true},
      {"i", "7", "D", 7, 7, true},
      {"b", "false", "D", 99, -1, false},
      {"t", "true", "D", 99, -1, true},
      {"ns", "7", "7", 99, -1, true},
      {"bs", "true", "true", 99, -1, true},
      {"null", "null", "D", 99, -1, true},
      {"arr", "", "D", 99, -1, true},
      {"o", "", "D", 99, -1, true},
      {"missing", "D", "D", 99, -1, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(TCustomDef::ReadJSONValueText(obj.get(), c.Name, "D"), c.Text);
    EXPECT_EQ(TCustomDef::ReadJSONString(obj.get(), c.Name, "D"), c.String);
    EXPECT_EQ(TCustomDef::ReadJSONInteger(obj.get(), c.Name, 99), c.Integer);
    EXPECT_EQ(TCustomDef::ReadJSONFloat(obj.get(), c.Name, -1), c.Float);
    EXPECT_EQ(TCustomDef::ReadJSONBoolean(obj.get(), c.Name, true), c.Boolean);
  }
  // An exponent without a fraction is no 32-bit integer text.
  EXPECT_THROW(TCustomDef::ReadJSONInteger(obj.get(), "e", 0), EConvertError);
  EXPECT_EQ(TCustomDef::ReadJSONFloat(obj.get(), "e", 0), 100.0);
  EXPECT_TRUE(TCustomDef::JSONKeyExists(obj.get(), "null"));
  EXPECT_FALSE(TCustomDef::JSONKeyExists(obj.get(), "missing"));
  EXPECT_TRUE(TCustomDef::JSONKeyIsClass<TJSONArray>(obj.get(), "arr"));
  EXPECT_FALSE(TCustomDef::JSONKeyIsClass<TJSONArray>(obj.get(), "o"));
  EXPECT_EQ(TCustomDef::ReadJSONString(nullptr, "s", "D"), "D");
}

TEST(DefTypesBaseTest, JSONValueToInt) {
  struct TCase {
    const char* Json;
    std::int32_t Expected;
  };
  const TCase good[] = {{"7", 7}, {"-7", -7}, {"2.5", 2}, {"3.5", 4}, {"-0.5", 0}, {"\"12\"", 12},
                        {"2147483647", 2147483647}, {"2147483646.6", 2147483647}};
  for (const TCase& c : good) {
    SCOPED_TRACE(c.Json);
    const auto value = TJSONValue::ParseJSONValue(c.Json, true);
    EXPECT_EQ(JSONValueToInt(value.get()), c.Expected);
  }
  for (const char* json : {"1e5", "2147483648", "\"x\"", "true", "1e300", "2147483648.5", "[]"}) {
    SCOPED_TRACE(json);
    const auto value = TJSONValue::ParseJSONValue(json, true);
    EXPECT_THROW(JSONValueToInt(value.get()), EConvertError);
  }
}

TEST(DefTypesBaseTest, TextValuedReads) {
  const auto obj = ParseObject(R"({"p": "1 2 3", "e": "", "c": "0.5 0.5 0.5", "m": "", "g": "{01234567-89AB-CDEF-0123-456789ABCDEF}",
      "bad": "{0123}", "num": 4})");
  const TPoint3D def = TPoint3D::Create(9, 9, 9);
  EXPECT_EQ(TCustomDef::ReadJSONPoint3D(obj.get(), "p", def), TPoint3D::Create(1, 2, 3));
  EXPECT_EQ(TCustomDef::ReadJSONPoint3D(obj.get(), "e", def), def);
  EXPECT_EQ(TCustomDef::ReadJSONPoint3D(obj.get(), "missing", def), def);
  EXPECT_EQ(TCustomDef::ReadJSONPoint3D(obj.get(), "num", def), TPoint3D::Create(4, 0, 0));
  EXPECT_EQ(TCustomDef::ReadJSONColorF(obj.get(), "c", TAlphaColorF()), TAlphaColorF::Create(0.5f, 0.5f, 0.5f, 0));
  TMatrix3D m = TMatrix3D::CreateScaling(TPoint3D::Create(2, 2, 2));
  EXPECT_EQ(TCustomDef::ReadJSONMatrix3D(obj.get(), "m", m), m);
  EXPECT_EQ(TCustomDef::ReadJSONGUID(obj.get(), "g", TGUID()).ToString(), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
  EXPECT_TRUE(TCustomDef::ReadJSONGUID(obj.get(), "missing", TGUID()).IsEmpty());
  EXPECT_THROW(TCustomDef::ReadJSONGUID(obj.get(), "bad", TGUID()), EConvertError);
}

TEST(DefTypesBaseTest, BaseDefinitionJSONSizeAndPackage) {
  TCustomDef def;
  def.Id = "Cube";
  EXPECT_EQ(def.ToJSON()->ToJSON(), R"({"Type":"Vexaris.DefTypes.TCustomDef","Id":"Cube"})");
  EXPECT_EQ(def.GetSize(), static_cast<std::int64_t>(sizeof(TCustomDef)) + 8);
  TCustomDef other;
  other.Id = "Old";
  other.FromJSON(nullptr, ParseObject(R"({"Type": "x"})").get());
  EXPECT_EQ(other.Id, "Old");
  other.FromJSON(nullptr, ParseObject(R"({"Id": "New"})").get());
  EXPECT_EQ(other.Id, "New");
  EXPECT_TRUE(other.LateResolveFromJSON(nullptr, nullptr));

  TLightDef light(nullptr);
  try {
    light.GetAssetsPackage();
    FAIL() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "TODO: override TCustomDef.GetAssetsPackage() in TLightDef");
  }
  // Each class counts its own instance.
  EXPECT_EQ(light.GetSize(), static_cast<std::int64_t>(sizeof(TLightDef)));
}

TEST(DefTypesBaseTest, ReferencesForgetFreedDefinitions) {
  auto target = std::make_unique<TTransformDef>(nullptr);
  TTransformDef node(target.get());
  EXPECT_EQ(node.GetOwnerRef(), target.get());
  target->Id = "T";
  EXPECT_EQ(node.ToJSON()->GetValue("Owner")->Value(), "T");
  target.reset();
  EXPECT_EQ(node.GetOwnerRef(), nullptr);
  EXPECT_TRUE(node.ToJSON()->GetValue("Owner")->Null());
}

}  // namespace
}  // namespace Vexaris
