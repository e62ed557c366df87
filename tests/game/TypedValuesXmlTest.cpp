// Typed values as element text: the type a text alone would lose is kept by a "type"
// attribute, in inventories and skills as in dialogues, and files without one read as before.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "rtl/Streams.h"
#include "game/Vexaris.Utils.Inventory.h"
#include "game/Vexaris.Utils.Parameters.h"
#include "game/Vexaris.Utils.SkillSystem.h"
#include "xml/Vexaris.Xml.Document.h"
#include "xml/Vexaris.Xml.Node.h"

namespace Vexaris {
namespace {

// The type name is compared first, so an integer 123 read back in place of the string "123" fails
// even though both print the same text.
bool SameValue(const TValue& A, const TValue& B) {
  if (A.TypeName() != B.TypeName()) return false;
  if (A.Kind() != tkFloat) return A.ToString() == B.ToString();
  const double X = A.AsExtended(), Y = B.AsExtended();
  // Bits are compared because == would accept 0.0 for the -0.0 in the table. NaN never equals
  // itself and its bits may differ, so two NaNs count as the same value.
  return std::bit_cast<std::uint64_t>(X) == std::bit_cast<std::uint64_t>(Y) || (std::isnan(X) && std::isnan(Y));
}

// Strings that look like numbers or booleans sit beside numbers at the ends of their ranges. Order
// matters: values are matched by index after loading, and "plain" has to stay at index 15 because
// the inventory test searches for p15.
const TValue ParameterValues[] = {TValue::From(std::string("123")), TValue::From(std::string("true")), TValue::From(std::string("")),
                         TValue::From(std::string("1.0")), TValue::From(2.0), TValue::From(1e20), TValue::From(DBL_MAX),
                         TValue::From(-0.0), TValue::From(std::numeric_limits<double>::infinity()),
                         TValue::From(std::int64_t(1) << 40), TValue::From(std::numeric_limits<std::int64_t>::max()),
                         TValue::From(std::numeric_limits<std::uint64_t>::max()), TValue::From(0.1f),
                         TValue::From(std::int32_t(-7)), TValue::From(false), TValue::From(std::string("plain"))};

TEST(TypedValuesXml, InventoryParametersComeBackAsTheirType) {
  TVexarisInventory inventory(nullptr);
  TVexarisInventoryItemTemplate* item = inventory.AddItemTemplate("t");
  for (std::size_t i = 0; i < std::size(ParameterValues); ++i) item->Parameters().AddOrSetValue("p" + std::to_string(i), ParameterValues[i]);
  TStringStream saved;
  inventory.SaveToStream(&saved);
  // Only where the text alone would mislead.
  EXPECT_NE(saved.DataString().find("type=\"string\">123<"), std::string::npos) << saved.DataString();
  // Text that is guessed as a string anyway is written without a type attribute, so the whole
  // element must match exactly.
  EXPECT_NE(saved.DataString().find("<param id=\"p15\">plain</param>"), std::string::npos);
  TVexarisInventory back(nullptr);
  // Loading uses the stream that saving wrote, so the position goes back to the start first.
  saved.SetPosition(0);
  back.LoadFromStream(&saved);
  const TVexarisInventoryItemTemplate* read = back.FindItemTemplate("t");
  ASSERT_NE(read, nullptr);
  for (std::size_t i = 0; i < std::size(ParameterValues); ++i) {
    const TValue* v = read->Parameters().Find("p" + std::to_string(i));
    ASSERT_NE(v, nullptr) << i;
    EXPECT_TRUE(SameValue(*v, ParameterValues[i])) << i << ": " << v->TypeName() << " " << v->ToString();
  }
}

TEST(TypedValuesXml, SkillDataComesBackAsItsType) {
  auto make = [] {
    auto s = std::make_unique<TVexarisSkillSystem>(nullptr);
    s->Leveling()->SetPollInterval(60000);
    return s;
  };
  auto system = make();
  TVexarisSkillGroup* group = system->AddGroup();
  // Skills get no key here, so each value is later found by its position in the group.
  for (const TValue& value : ParameterValues) group->AddSkill()->SetData(value);
  group->AddSkill();  // no data
  TStringStream saved;
  system->SaveToStream(&saved);
  auto back = make();
  saved.SetPosition(0);
  back->LoadFromStream(&saved);
  ASSERT_EQ(back->Groups()->Count(), 1);
  const TVexarisSkillGroup* read = back->Groups()->Items(0);
  // 16 values and the skill without data make 17. ASSERT stops on a wrong count, before Items is
  // called with indexes up to 16.
  ASSERT_EQ(read->Skills()->Count(), static_cast<int>(std::size(ParameterValues)) + 1);
  for (std::size_t i = 0; i < std::size(ParameterValues); ++i) {
    const TValue& data = static_cast<const TVexarisSkill*>(read->Skills()->Items(static_cast<int>(i)))->Data();
    EXPECT_TRUE(SameValue(data, ParameterValues[i])) << i << ": " << data.TypeName() << " " << data.ToString();
  }
  // The skill at index 16 must come back empty, which is distinct from the empty string held at
  // index 2.
  EXPECT_TRUE(static_cast<const TVexarisSkill*>(read->Skills()->Items(static_cast<int>(std::size(ParameterValues))))->Data().IsEmpty());
}

// Feeds the reader XML directly. 3000000000 exceeds the 32-bit limit 2147483647, so "integer" is
// dropped and the guess gives a string, while 7 under the unknown "colour" is still guessed as
// Integer. Untyped 1E20 reads as a string, so a double with that text needs its type.
TEST(TypedValuesXml, TypesAreHonouredAndGuessedWithout) {
  struct TCase {
    const char* Xml;
    const char* TypeName;
    std::string Text;
  };
  // A type that does not fit the text, or is unknown, falls back to the guess.
  const TCase cases[] = {
      {"<v>123</v>", "Integer", "123"},
      {"<v type=\"string\">123</v>", "string", "123"},
      {"<v type=\"double\">2</v>", "Double", "2"},
      {"<v type=\"int64\">1099511627776</v>", "Int64", "1099511627776"},
      {"<v type=\"boolean\">TRUE</v>", "Boolean", "True"},
      {"<v type=\"integer\">abc</v>", "string", "abc"},
      {"<v type=\"integer\">3000000000</v>", "string", "3000000000"},
      {"<v type=\"colour\">7</v>", "Integer", "7"},
      {"<v type=\"single\">3.4028235E38</v>", "Single", "3.40282346638529E38"},
      {"<v>1E20</v>", "string", "1E20"},
  };
  for (const TCase& c : cases) {
    TVexarisXmlDocument doc;
    doc.loadFromString(std::string("<?xml version=\"1.0\"?>") + c.Xml);
    const TValue v = TypedValueFromXml(doc.root()->find("v"));
    EXPECT_EQ(v.TypeName(), c.TypeName) << c.Xml;
    EXPECT_EQ(v.ToString(), c.Text) << c.Xml;
  }
}

}  // namespace
}  // namespace Vexaris
