/*
 * Pins down how a base definition reads single JSON values, how its Id behaves as text, and how
 * definitions are sized, written and referenced. The reading tests parse small objects and pass
 * recognisable defaults such as 99 or "D", so that a fallback can be told from a real read. A
 * block of concepts and static assertions then fixes at compile time what may be done to an Id.
 * The last tests use live definitions, where an Id is set first and then seen in the JSON, in the
 * size and in references held by other definitions.
 */
#include "definitions/Vexaris.DefTypes.h"

#include <gtest/gtest.h>

#include "definitions/DefinitionsTestSupport.h"

#include <algorithm>
#include <functional>
#include <cctype>
#include <istream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>

namespace Vexaris {
namespace {

using Testing::ParseObject;

TEST(DefTypesBaseTest, ReadOperationsTakeTheirKindOrTheDefault) {
  const auto obj = ParseObject(R"({"s": "a/b\\c\"d", "n": 2.5, "m": 3.5, "i": 7, "b": false, "t": true,
      "ns": "7", "bs": "true", "null": null, "arr": [1], "o": {}, "neg": -2.5, "e": 1E2})");
  // A row holds the outcome of five readers for one key. Row "i" shows the split: 7 reads as text,
  // integer and float, while the string and boolean readers fall back to their defaults.
  struct TCase {
    const char* Name;
    std::string Text;  // ReadJSONValueText with default "D"
    std::string String;
    std::int32_t Integer;  // default 99
    double Float;          // default -1
    bool Boolean;          // default true
  };
  // Integer reads round halves to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
  // The kind is strict, so the quoted "7" is a string and leaves the integer at 99. As text, null
  // reads "null" and an array or object reads empty; only a missing key yields "D".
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
  // The key that throws as an integer is a valid float: 1E2 is 100.
  EXPECT_EQ(TCustomDef::ReadJSONFloat(obj.get(), "e", 0), 100.0);
  // A key holding null counts as present, although the typed readers treat its value like a
  // missing one.
  EXPECT_TRUE(TCustomDef::JSONKeyExists(obj.get(), "null"));
  EXPECT_FALSE(TCustomDef::JSONKeyExists(obj.get(), "missing"));
  EXPECT_TRUE(TCustomDef::JSONKeyIsClass<TJSONArray>(obj.get(), "arr"));
  EXPECT_FALSE(TCustomDef::JSONKeyIsClass<TJSONArray>(obj.get(), "o"));
  // A null object is accepted and yields the default.
  EXPECT_EQ(TCustomDef::ReadJSONString(nullptr, "s", "D"), "D");
}

// Unlike ReadJSONInteger this conversion has no default to fall back on, so a value it can't turn
// into a 32-bit integer throws. It is also looser about kind: the quoted "12" is converted.
TEST(DefTypesBaseTest, JSONValueToInt) {
  struct TCase {
    const char* Json;
    std::int32_t Expected;
  };
  // Halves go to the even neighbour here too, so -0.5 becomes 0. 2147483646.6 rounds up to
  // 2147483647, the largest value that still fits.
  const TCase good[] = {{"7", 7}, {"-7", -7}, {"2.5", 2}, {"3.5", 4}, {"-0.5", 0}, {"\"12\"", 12},
                        {"2147483647", 2147483647}, {"2147483646.6", 2147483647}};
  for (const TCase& c : good) {
    SCOPED_TRACE(c.Json);
    const auto value = TJSONValue::ParseJSONValue(c.Json, true);
    EXPECT_EQ(JSONValueToInt(value.get()), c.Expected);
  }
  // 2147483648 is one past the 32-bit maximum, and 2147483648.5 stays out of range after rounding.
  // 1e5 would fit by value but is refused for its exponent form.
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
  // Empty text counts as no value and keeps the default, just like a missing key.
  EXPECT_EQ(TCustomDef::ReadJSONPoint3D(obj.get(), "e", def), def);
  EXPECT_EQ(TCustomDef::ReadJSONPoint3D(obj.get(), "missing", def), def);
  // A JSON number passes through its text: 4 is read as "4", which fills X and leaves the other
  // components 0.
  EXPECT_EQ(TCustomDef::ReadJSONPoint3D(obj.get(), "num", def), TPoint3D::Create(4, 0, 0));
  // With three components given, alpha becomes 0, not an opaque 1.
  EXPECT_EQ(TCustomDef::ReadJSONColorF(obj.get(), "c", TAlphaColorF()), TAlphaColorF::Create(0.5f, 0.5f, 0.5f, 0));
  TMatrix3D m = TMatrix3D::CreateScaling(TPoint3D::Create(2, 2, 2));
  EXPECT_EQ(TCustomDef::ReadJSONMatrix3D(obj.get(), "m", m), m);
  EXPECT_EQ(TCustomDef::ReadJSONGUID(obj.get(), "g", TGUID()).ToString(), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
  EXPECT_TRUE(TCustomDef::ReadJSONGUID(obj.get(), "missing", TGUID()).IsEmpty());
  // A malformed GUID throws instead of giving the default; the default is for the missing key
  // above.
  EXPECT_THROW(TCustomDef::ReadJSONGUID(obj.get(), "bad", TGUID()), EConvertError);
}

// The ways to change a text in place, each asked of a type.
template <class T> concept WritesAtIndex = requires(T& AId) { AId[0] = 'c'; };
template <class T> concept WritesThroughData = requires(T& AId) { *AId.data() = 'c'; };
// Absent from the std::string assertion below because c_str() of a std::string is already
// read-only, so this concept is false for it.
template <class T> concept WritesThroughCStr = requires(T& AId) { AId.c_str()[0] = 'c'; };
template <class T> concept WritesThroughIterator = requires(T& AId) { *AId.begin() = 'c'; };
// std::ranges::transform constrains its output iterator, so a read-only one makes the concept
// false instead of failing inside the algorithm.
template <class T> concept TransformsInto = requires(T& AId) { std::ranges::transform(AId, AId.begin(), std::identity{}); };
// getline deduces its character types from an actual basic_string, so a type that only converts to
// one doesn't match.
template <class T> concept ReadsLineInto = requires(T& AId, std::istream& AIn) { std::getline(AIn, AId); };
template <class T> concept ExtractsInto = requires(T& AId, std::istream& AIn) { AIn >> AId; };
// Called from the string's side, since swap needs a mutable std::string reference and would
// exchange the text behind the Id's back.
template <class T> concept SwapsWithString = requires(T& AId, std::string& AText) { AText.swap(AId); };
template <class T> concept Clears = requires(T& AId) { AId.clear(); };
template <class T> concept Appends = requires(T& AId) { AId += "x"; };
template <class T> concept AppendsByCall = requires(T& AId) { AId.append("x"); };
template <class T> concept PushesBack = requires(T& AId) { AId.push_back('x'); };
template <class T> concept Resizes = requires(T& AId) { AId.resize(0); };
template <class T> concept Inserts = requires(T& AId) { AId.insert(0, "x"); };
template <class T> concept Erases = requires(T& AId) { AId.erase(0, 1); };
template <class T> concept Replaces = requires(T& AId) { AId.replace(0, 1, "x"); };
template <class T> concept AssignsByCall = requires(T& AId) { AId.assign("x"); };

// The checks hold for a std::string, so they would catch an Id that hands its text out.
static_assert(WritesAtIndex<std::string> && WritesThroughData<std::string> && WritesThroughIterator<std::string> &&
              TransformsInto<std::string> && ReadsLineInto<std::string> && ExtractsInto<std::string> &&
              SwapsWithString<std::string> && Clears<std::string> && Appends<std::string> && AppendsByCall<std::string> &&
              PushesBack<std::string> && Resizes<std::string> && Inserts<std::string> && Erases<std::string> &&
              Replaces<std::string> && AssignsByCall<std::string>);

// An Id changes only by assignment, which tells the indexes holding its definition: every way
// to change the text in place fails to compile.
static_assert(!std::is_base_of_v<std::string, TDefId>);
// No conversion may hand out a mutable or movable std::string or a pointer to one, as the text
// could then change without an assignment.
static_assert(!std::is_convertible_v<TDefId&, std::string&>);
static_assert(!std::is_convertible_v<TDefId&, std::string&&>);
static_assert(!std::is_convertible_v<TDefId*, std::string*>);
// begin() is asked of a non-const Id, the case in which a container would normally give a writable
// iterator.
static_assert(!std::output_iterator<decltype(std::declval<TDefId&>().begin()), char>);
static_assert(!WritesAtIndex<TDefId> && !WritesThroughData<TDefId> && !WritesThroughCStr<TDefId> &&
              !WritesThroughIterator<TDefId> && !TransformsInto<TDefId> && !ReadsLineInto<TDefId> &&
              !ExtractsInto<TDefId> && !SwapsWithString<TDefId> && !Clears<TDefId> && !Appends<TDefId> &&
              !AppendsByCall<TDefId> && !PushesBack<TDefId> && !Resizes<TDefId> && !Inserts<TDefId> &&
              !Erases<TDefId> && !Replaces<TDefId> && !AssignsByCall<TDefId>);
// What reads it and what changes it as a whole.
static_assert(std::is_convertible_v<const TDefId&, const std::string&>);
static_assert(std::is_convertible_v<const TDefId&, std::string_view>);
static_assert(std::is_convertible_v<const TDefId&, std::string>);
static_assert(std::is_assignable_v<TDefId&, std::string>);
static_assert(std::is_assignable_v<TDefId&, const char*>);
static_assert(std::is_assignable_v<TDefId&, const TDefId&>);
// These two concepts demand the comparisons in both operand orders, so neither side has to be
// converted by hand.
static_assert(std::equality_comparable_with<TDefId, std::string>);
static_assert(std::totally_ordered_with<TDefId, std::string>);

TEST(DefTypesBaseTest, AnIdReadsAsItsTextAndChangesOnlyAsAWhole) {
  TCustomDef def;
  def.Id = "Cube";
  // The reference binds to the text held by the Id itself, not to a temporary, which is why it
  // shows "Sphere" later. The view is read only before that assignment, since assigning may
  // replace the buffer it points into.
  const std::string& text = def.Id;
  const std::string_view view = def.Id;
  EXPECT_EQ(text, "Cube");
  EXPECT_EQ(view, "Cube");
  EXPECT_TRUE(def.Id == std::string("Cube"));
  EXPECT_TRUE(std::string("Cube") == def.Id);
  EXPECT_TRUE(def.Id == "Cube");
  EXPECT_TRUE("Cubes" != def.Id);
  // Order is that of the text: "Cube" is a prefix of "Cuber" and sorts before it, and after "Cub".
  EXPECT_TRUE(def.Id < std::string("Cuber"));
  EXPECT_TRUE(def.Id > "Cub");
  EXPECT_EQ(def.Id + "s", "Cubes");
  EXPECT_EQ("a " + def.Id, "a Cube");
  EXPECT_EQ(TValue(def.Id).AsString(), "Cube");
  EXPECT_EQ(Format("%s!", {def.Id}), "Cube!");
  std::ostringstream out;
  out << def.Id;
  EXPECT_EQ(out.str(), "Cube");
  EXPECT_EQ(std::hash<TDefId>()(def.Id), std::hash<std::string>()("Cube"));
  std::unordered_set<TDefId> ids;
  ids.insert(def.Id);
  EXPECT_EQ(ids.count(def.Id), 1u);
  // The read-only view follows an assignment; a copy is a value of its own.
  TDefId copy = def.Id;
  def.Id = std::string("Sphere");
  EXPECT_EQ(text, "Sphere");
  EXPECT_EQ(copy, "Cube");
  std::string upper;
  // The iterators are read-only, so the result has to go into a separate string.
  std::transform(def.Id.begin(), def.Id.end(), std::back_inserter(upper), [](char C) { return char(std::toupper(C)); });
  EXPECT_EQ(upper, "SPHERE");
  EXPECT_EQ(def.Id[0], 'S');
}

TEST(DefTypesBaseTest, BaseDefinitionJSONSizeAndPackage) {
  TCustomDef def;
  def.Id = "Cube";
  EXPECT_EQ(def.ToJSON()->ToJSON(), R"({"Type":"Vexaris.DefTypes.TCustomDef","Id":"Cube"})");
  // The four-character Id adds 8 to the instance size; the light further down has no Id set and
  // adds nothing.
  EXPECT_EQ(def.GetSize(), static_cast<std::int64_t>(sizeof(TCustomDef)) + 8);
  TCustomDef other;
  other.Id = "Old";
  // Without an "Id" key the old Id is kept; other keys don't disturb it.
  other.FromJSON(nullptr, ParseObject(R"({"Type": "x"})").get());
  EXPECT_EQ(other.Id, "Old");
  other.FromJSON(nullptr, ParseObject(R"({"Id": "New"})").get());
  EXPECT_EQ(other.Id, "New");
  EXPECT_TRUE(other.LateResolveFromJSON(nullptr, nullptr));

  TLightDef light(nullptr);
  // Caught by hand because the message matters: it names the actual class, TLightDef, although the
  // method belongs to TCustomDef.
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
  // Held by a unique_ptr so that the owner can be freed while the node that refers to it lives on.
  auto target = std::make_unique<TTransformDef>(nullptr);
  TTransformDef node(target.get());
  EXPECT_EQ(node.GetOwnerRef(), target.get());
  target->Id = "T";
  // The owner is written as its Id, looked up at the time of writing: the Id was set after the
  // node was made.
  EXPECT_EQ(node.ToJSON()->GetValue("Owner")->Value(), "T");
  target.reset();
  EXPECT_EQ(node.GetOwnerRef(), nullptr);
  EXPECT_TRUE(node.ToJSON()->GetValue("Owner")->Null());
}

}  // namespace
}  // namespace Vexaris
