/*
 * Tests the map from language codes to texts: its code numbering, its XML and JSON forms, and
 * assignment. Most round trips write a filled map, read the result into a second one and compare
 * the entries in iteration order, so a changed order fails as well as a changed text. The
 * receiving map often holds an entry beforehand, which shows whether reading replaces the content
 * or adds to it.
 */
#include "game/Vexaris.Utils.Language.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "rtl/Json.h"
#include "xml/Vexaris.Xml.Document.h"
#include "xml/Vexaris.Xml.Node.h"

namespace Vexaris {
namespace {

using TEntries = std::vector<std::pair<std::string, std::string>>;

// Copies the entries in iteration order, so comparing two results checks order as well as content.
TEntries EntriesOf(const TVexarisLanguageMap& AMap) { return {AMap.begin(), AMap.end()}; }

// A document holding only the declaration, for building trees by hand.
struct TXmlFixture {
  TVexarisXmlDocument Document;
  TVexarisXmlElement* Root;
  TXmlFixture() {
    auto LRoot = TVexarisXmlElement::CreateDetached(&Document, nullptr, "", "xml");
    LRoot->setKind(xkDocument);
    // The raw pointer is taken before ownership moves to Document, and it stays valid as long as
    // Document keeps this root.
    Root = LRoot.get();
    Document.setRoot(std::move(LRoot));
  }
};

// Returns the document itself because the nodes belong to it; callers must keep it alive while
// they use elements found in it.
std::unique_ptr<TVexarisXmlDocument> Parse(const std::string& AText) {
  auto LDocument = std::make_unique<TVexarisXmlDocument>();
  LDocument->loadFromString(AText);
  return LDocument;
}

TEST(LanguageMapTest, CodesAndNumbers) {
  const std::pair<const char*, int> codes[] = {
      {"en-us", 0}, {"en-uk", 1}, {"de-de", 2}, {"de-at", 3}, {"de-ch", 4}, {"fr-fr", 0}, {"EN-US", 0}, {"", 0}};
  for (const auto& [code, index] : codes) EXPECT_EQ(LanguageCodeToIndex(code), index) << code;
  // Numbers without a code, such as 7 and -1, give "en-us", and a code without a number, such as
  // "fr-fr", gives 0, the number of "en-us".
  const std::pair<int, const char*> indices[] = {{0, "en-us"}, {3, "de-at"}, {4, "de-ch"}, {7, "en-us"}, {-1, "en-us"}};
  for (const auto& [index, code] : indices) EXPECT_EQ(LanguageIndexToCode(index), code) << index;
}

TEST(LanguageMapTest, TextsWithMarkupSurviveSavingAndLoading) {
  TVexarisLanguageMap map;
  map.AddOrSetValue("en-us", "a < b & c\r\nnext line");
  // The literal is split before the "e" because a hex escape takes in every hex digit that
  // follows. The "]]>" in the text would end a CDATA section early if it were written as it
  // stands.
  map.AddOrSetValue("de-de", "Stra\xC3\x9F" "e \"quoted\" ]]> end");
  map.AddOrSetValue("*", "");

  TXmlFixture xml;
  TVexarisXmlElement* holder = map.ToXml("text", true, xml.Root);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->name(), "text");
  EXPECT_EQ(holder->getAttributeRaw("type"), "multilingual");
  const std::string saved = xml.Document.saveToString(true);
  // One "lang" entry takes three lines: start tag, CDATA one TAB deeper, end tag.
  EXPECT_NE(saved.find("\t<lang id=\"en-us\">\r\n\t\t<![CDATA[a < b & c\r\nnext line]]>\r\n\t</lang>\r\n"),
            std::string::npos)
      << saved;

  auto loaded = Parse(saved);
  const TVexarisXmlElement* text = loaded->root()->find("text");
  ASSERT_NE(text, nullptr);
  TVexarisLanguageMap back;
  // Must be gone after loading: a multilingual element replaces the content of the map.
  back.AddOrSetValue("stale", "dropped");
  back.FromXml(text);
  EXPECT_EQ(EntriesOf(back), EntriesOf(map));
}

TEST(LanguageMapTest, FromXmlTakesPlainTextCDataAndSkipsOtherShapes) {
  auto doc = Parse(
      "<?xml version=\"1.0\"?>"
      "<text type=\"multilingual\">"
      "<lang id=\"de-de\">Hallo</lang>"
      "<lang id=\"en-us\"><![CDATA[<b>Hi</b>]]></lang>"
      "<lang id=\"en-uk\"><b>element only</b></lang>"
      "<lang>no id</lang>"
      "<other id=\"de-at\">ignored</other>"
      "</text>");
  TVexarisLanguageMap map;
  map.FromXml(doc->root()->find("text"));
  // Five children yield two entries. The "en-uk" one holds only an element, one "lang" has no id,
  // and "other" is not a "lang". Markup inside CDATA arrives as plain text.
  EXPECT_EQ(EntriesOf(map), (TEntries{{"de-de", "Hallo"}, {"en-us", "<b>Hi</b>"}}));

  // A single element without children adds to what is there, under "id" or else "lang".
  auto single = Parse("<?xml version=\"1.0\"?><a lang=\"de-ch\">Gr\xC3\xBC" "ezi</a><b>no code</b>");
  map.FromXml(single->root()->find("a"));
  // This element has neither "id" nor "lang", so there is no key for its text and the map stays as
  // it was.
  map.FromXml(single->root()->find("b"));
  EXPECT_EQ(EntriesOf(map), (TEntries{{"de-de", "Hallo"}, {"en-us", "<b>Hi</b>"}, {"de-ch", "Gr\xC3\xBC" "ezi"}}));
}

TEST(LanguageMapTest, ToXmlIntoTheParentItself) {
  TXmlFixture xml;
  TVexarisXmlElement* parent = TVexarisXmlElement::Create(&xml.Document, xml.Root, "", "data");
  TVexarisLanguageMap empty;
  // Passing false writes into the given parent, so the name goes unused and the parent itself is
  // returned. An empty map does not even create a node list.
  EXPECT_EQ(empty.ToXml("ignored", false, parent), parent);
  EXPECT_FALSE(parent->hasNodeList());

  TVexarisLanguageMap map;
  map.AddOrSetValue("en-us", "x");
  EXPECT_EQ(map.ToXml("ignored", false, parent), parent);
  ASSERT_EQ(parent->nodes().Count(), 1u);
  EXPECT_EQ(parent->nodes()[0]->name(), "lang");
  // The "type" mark belongs to a separate holder element and is not put on a parent that was
  // passed in.
  EXPECT_EQ(parent->findAttribute("type"), nullptr);
}

TEST(LanguageMapTest, JsonRoundTripAndMalformedEntries) {
  TVexarisLanguageMap map;
  map.AddOrSetValue("en-us", "say \"hi\" \\ back\nslash");
  map.AddOrSetValue("de-de", "");
  auto json = map.ToJSON();
  EXPECT_EQ(json->ToJSON(),
            R"({"Values":[{"Key":"en-us","Value":"say \"hi\" \\ back\nslash"},{"Key":"de-de","Value":""}]})");
  auto parsed = TJSONValue::ParseJSONValue(json->ToJSON());
  TVexarisLanguageMap back;
  back.FromJSON(dynamic_cast<TJSONObject*>(parsed.get()));
  EXPECT_EQ(EntriesOf(back), EntriesOf(map));

  auto odd = TJSONValue::ParseJSONValue(
      R"({"Values":[{"Key":"a","Value":1},{"Key":2,"Value":"x"},{"Value":"y"},3,{"Key":"b","Value":"ok"}]})");
  // Only the last of the five elements has a string for both Key and Value. The others are skipped
  // one by one without failing the load, and the entries read before are dropped.
  back.FromJSON(dynamic_cast<TJSONObject*>(odd.get()));
  EXPECT_EQ(EntriesOf(back), (TEntries{{"b", "ok"}}));

  auto notArray = TJSONValue::ParseJSONValue(R"({"Values":{"Key":"a","Value":"b"}})");
  // "Values" is an object here, not an array; nothing is read, yet the earlier "b" entry is still
  // cleared.
  back.FromJSON(dynamic_cast<TJSONObject*>(notArray.get()));
  EXPECT_TRUE(back.IsEmpty());
}

TEST(LanguageMapTest, AssignCopiesAndNilEmpties) {
  TVexarisLanguageMap source;
  source.AddOrSetValue("en-us", "one");
  source.AddOrSetValue("de-de", "eins");
  TVexarisLanguageMap target;
  target.AddOrSetValue("en-uk", "old");
  target.Assign(&source);
  EXPECT_EQ(EntriesOf(target), EntriesOf(source));
  // Assigning a map to itself must keep its entries, which emptying the target before copying
  // would lose.
  target.Assign(&target);
  EXPECT_EQ(EntriesOf(target), EntriesOf(source));
  target.Assign(nullptr);
  EXPECT_TRUE(target.IsEmpty());
}

}  // namespace
}  // namespace Vexaris
