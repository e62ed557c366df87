/*
 * Trees are built in memory or parsed from text, saved in beautified and plain form, and the
 * output is compared byte for byte or loaded again and compared as a tree. A test that builds its
 * tree calls MakeRoot first, since Add needs a parent to hang the new node on, and both return
 * pointers the tests use without freeing. The table cases fix the exact format, the round trips
 * fix what survives a save and a load, and the stream and file tests fix what happens to earlier
 * content when a save succeeds, fails or has no root.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "XmlTestSupport.h"
#include "rtl/Streams.h"
#include "support/TestSupport.h"
#include "xml/Vexaris.Xml.Document.h"
#include "xml/Vexaris.Xml.Writer.h"

using namespace Vexaris;
using Vexaris::Testing::DumpXml;

namespace {

// What a root from MakeRoot's defaults writes when no attribute was set on it: all three values
// are the writer's own defaults.
const std::string Decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

// Creates the node under pParent and sets its kind and raw value. pValue is a C string, so a value
// ends at its first zero byte.
TVexarisXmlElement* Add(TVexarisXmlDocument& pDoc, TVexarisXmlElement* pParent, const char* pName,
                        TVexarisXmlNodeKind pKind = xkDefault, const char* pValue = "") {
  TVexarisXmlElement* e = TVexarisXmlElement::Create(&pDoc, pParent, "", pName);
  e->setKind(pKind);
  e->setRawValue(pValue);
  return e;
}

// Creates the root detached and then hands it to the document. The raw pointer is taken before the
// move, because root is empty afterwards. With the default kind the root is written as the
// declaration, and its children follow at depth zero.
TVexarisXmlElement* MakeRoot(TVexarisXmlDocument& pDoc, const char* pName = "xml", TVexarisXmlNodeKind pKind = xkDocument) {
  auto root = TVexarisXmlElement::CreateDetached(&pDoc, nullptr, "", pName);
  root->setKind(pKind);
  TVexarisXmlElement* r = root.get();
  pDoc.setRoot(std::move(root));
  return r;
}

// Build receives an empty document and fills it. Beautified is the expected text of a save with
// true, Plain that of a save with false.
struct TWriteCase {
  const char* Name;
  std::function<void(TVexarisXmlDocument&)> Build;
  std::string Beautified;
  std::string Plain;
};

const TWriteCase WriteCases[] = {
    {"element with an empty child",
     [](auto& d) { Add(d, Add(d, MakeRoot(d), "a"), "b"); },
     Decl + "\r\n<a>\r\n\t<b />\r\n</a>\r\n", Decl + "<a><b /></a>"},
    {"value only: closing tag on the same line",
     [](auto& d) { Add(d, Add(d, MakeRoot(d), "r"), "a", xkDefault, "v"); },
     Decl + "\r\n<r>\r\n\t<a>v</a>\r\n</r>\r\n", Decl + "<r><a>v</a></r>"},
    {"child list that exists but is empty",
     [](auto& d) {
       // Adding a child and removing it again leaves a node that once had children; it must still
       // be written as an empty tag, not as an open and close pair.
       TVexarisXmlElement* a = Add(d, MakeRoot(d), "a");
       a->remove(Add(d, a, "gone"));
     },
     Decl + "\r\n<a />\r\n", Decl + "<a />"},
    {"text comes before the children",
     [](auto& d) { Add(d, Add(d, MakeRoot(d), "a", xkDefault, "text"), "b"); },
     Decl + "\r\n<a>text\r\n\t<b />\r\n</a>\r\n", Decl + "<a>text<b /></a>"},
    {"declaration writes only its three attributes, with defaults",
     [](auto& d) {
       // The attributes are set in the order encoding, other, version, but come out as version,
       // encoding, standalone: the order is fixed, "other" is dropped and the unset standalone
       // gets its default.
       TVexarisXmlElement* r = MakeRoot(d);
       r->setAttribute("encoding", "utf-8");
       r->setAttribute("other", "x");
       r->setAttribute("version", "1.1");
     },
     "<?xml version=\"1.1\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n",
     "<?xml version=\"1.1\" encoding=\"utf-8\" standalone=\"yes\"?>"},
    {"CDATA and comment",
     [](auto& d) {
       // The kind alone selects the markup; the names CDATA and COMMENT do not appear in the
       // output.
       TVexarisXmlElement* a = Add(d, MakeRoot(d), "a");
       Add(d, a, "CDATA", xkData, "x<y");
       Add(d, a, "COMMENT", xkComment, " c ");
     },
     Decl + "\r\n<a>\r\n\t<![CDATA[x<y]]>\r\n\t<!-- c -->\r\n</a>\r\n", Decl + "<a><![CDATA[x<y]]><!-- c --></a>"},
    {"stylesheet instruction as root",
     [](auto& d) {
       MakeRoot(d, "xml-stylesheet", xkStylesheet)->setAttribute("href", "s.xsl");
       Add(d, d.root(), "a");
     },
     "<?xml-stylesheet href=\"s.xsl\"?>\r\n<a />\r\n", "<?xml-stylesheet href=\"s.xsl\"?><a />"},
    {"plain element as root",
     [](auto& d) { Add(d, MakeRoot(d, "doc", xkDefault), "a")->setAttribute("xml:x", "1"); },
     "<doc>\r\n\t<a xml:x=\"1\" />\r\n</doc>\r\n", "<doc><a xml:x=\"1\" /></doc>"},
    {"markup in values is escaped",
     [](auto& d) {
       // A space at either end of the text becomes &#32;, and CR becomes &#13; because an XML
       // reader would otherwise fold CR LF into LF. In an attribute, tab and LF are written as
       // references too, since a reader turns them into spaces there; the apostrophe can stay
       // because values are put in double quotes.
       TVexarisXmlElement* a = Add(d, MakeRoot(d, "a", xkDefault), "b", xkDefault, " a<b>&c\r\nd ");
       a->setAttribute("x", "<&>\"'\t\r\n");
     },
     "<a>\r\n\t<b x=\"&lt;&amp;&gt;&quot;'&#9;&#13;&#10;\">&#32;a&lt;b&gt;&amp;c&#13;\nd&#32;</b>\r\n</a>\r\n",
     "<a><b x=\"&lt;&amp;&gt;&quot;'&#9;&#13;&#10;\">&#32;a&lt;b&gt;&amp;c&#13;\nd&#32;</b></a>"},
    {"declaration naming another encoding names the one written",
     [](auto& d) { MakeRoot(d)->setAttribute("encoding", "ISO-8859-1"); }, Decl + "\r\n", Decl},
    {"comment holding --> is split",
     [](auto& d) { Add(d, MakeRoot(d, "a", xkDefault), "COMMENT", xkComment, "x-->y"); },
     "<a>\r\n\t<!--x----><!-->y-->\r\n</a>\r\n", "<a><!--x----><!-->y--></a>"},
    {"sections that would read as one split section are kept apart",
     [](auto& d) {
       // Written back to back, "a]]" and ">b" would give the same bytes as the single value
       // "a]]>b" after splitting. The plain form therefore puts one space between them, and
       // likewise between the two comments; the beautified form already has a line break there.
       // Between the CDATA section and the first comment no space is needed.
       TVexarisXmlElement* a = MakeRoot(d, "a", xkDefault);
       Add(d, a, "CDATA", xkData, "a]]");
       Add(d, a, "CDATA", xkData, ">b");
       Add(d, a, "COMMENT", xkComment, "c--");
       Add(d, a, "COMMENT", xkComment, ">d");
     },
     "<a>\r\n\t<![CDATA[a]]]]>\r\n\t<![CDATA[>b]]>\r\n\t<!--c---->\r\n\t<!-->d-->\r\n</a>\r\n",
     "<a><![CDATA[a]]]]> <![CDATA[>b]]><!--c----> <!-->d--></a>"},
    {"CDATA holding ]]> is split",
     [](auto& d) { Add(d, MakeRoot(d, "a", xkDefault), "CDATA", xkData, "x]]>y"); },
     "<a>\r\n\t<![CDATA[x]]]]><![CDATA[>y]]>\r\n</a>\r\n", "<a><![CDATA[x]]]]><![CDATA[>y]]></a>"},
};

TEST(XmlWriter, WritesTreesByteExact) {
  // One document is saved three times, so a save that changed the tree would show up in the later
  // comparisons.
  for (const auto& c : WriteCases) {
    TVexarisXmlDocument doc;
    c.Build(doc);
    EXPECT_EQ(doc.saveToString(true), c.Beautified) << c.Name;
    EXPECT_EQ(doc.saveToString(false), c.Plain) << c.Name;
    const TBytes bytes = doc.saveToBytes(true);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.Beautified) << c.Name;
  }
}

TEST(XmlWriter, UnwritableKindsRaiseAndNothingReachesTheStream) {
  TVexarisXmlDocument doc;
  // Loading keeps the DOCTYPE as a node of the tree, but the writer has no form for that kind and
  // raises.
  doc.loadFromString("<?xml?><!DOCTYPE html><a/>");
  TStringStream stream("old");
  try {
    doc.saveToStream(&stream, true);
    FAIL() << "no error";
  } catch (const EVexarisXmlStoringError& e) {
    EXPECT_EQ(e.Message(), "invalid node kind [\"\" at 0]");
  }
  EXPECT_EQ(stream.DataString(), "old");
}

TEST(XmlWriter, BoundsNestingDepth) {
  TVexarisXmlDocument doc;
  TVexarisXmlElement* at = MakeRoot(doc);
  // Each pass nests one level deeper, ending ten past the limit, so the test does not depend on
  // whether the root itself counts as a level.
  for (int i = 0; i < VexarisXmlMaxDepth + 10; ++i) at = Add(doc, at, "n");
  // The inner handler checks the message and rethrows, so that EXPECT_THROW still sees the
  // exception and checks its type.
  EXPECT_THROW(
      {
        try {
          doc.saveToString(false);
        } catch (const EVexarisXmlStoringError& e) {
          EXPECT_EQ(e.Message(), "maximum depth of 256 nested nodes exceeded at tag \"n\" [\"\" at 0]");
          throw;
        }
      },
      EVexarisXmlStoringError);
}

TEST(XmlWriter, StreamIsRewrittenFromTheStartWithoutStaleTail) {
  TVexarisXmlDocument doc;
  MakeRoot(doc, "a", xkDefault);
  // The old content is far longer than the new and the position lies in its middle: the save has
  // to go back to the start and cut the stream to the five bytes of "<a />".
  TStringStream stream(std::string(5000, 'x'));
  stream.SetPosition(1234);
  doc.saveToStream(&stream, false);
  EXPECT_EQ(stream.DataString(), "<a />");
  EXPECT_EQ(stream.Position(), 5);
  // Without a root (or a stream) nothing is written.
  TVexarisXmlDocument empty;
  TStringStream untouched("keep");
  empty.saveToStream(&untouched, true);
  empty.saveToStream(nullptr, true);
  EXPECT_EQ(untouched.DataString(), "keep");
}

TEST(XmlWriter, FlushesLargeTextInChunks) {
  TStringStream stream;
  TVexarisXmlStreamWriter writer(&stream, false);
  // The odd 17 bytes leave a remainder past the round size, which must also have reached the
  // stream after flush.
  const std::string big(3 * 1048576 + 17, 'z');
  writer.write(big);
  writer.flush();
  EXPECT_EQ(stream.Size(), static_cast<std::int64_t>(big.size()));
  EXPECT_EQ(stream.DataString(), big);
}

TEST(XmlWriter, IndentAndOutdent) {
  // Without a stream the text stays in the writer, where ToString reads it. With beautifying off,
  // indent has no effect.
  TVexarisXmlStreamWriter plain(nullptr, false);
  plain.indent();
  plain.write("a", true);
  EXPECT_EQ(plain.ToString(), "a");
  TVexarisXmlStreamWriter pretty(nullptr, true);
  pretty.outdent();  // at zero depth: nothing
  pretty.indent();
  pretty.indent();
  // The second argument asks for the current indentation before the text: two tabs before "a", one
  // before "b" after the outdent, none before "c", which joins "b" on the same line.
  pretty.write("a", true);
  pretty.outdent();
  pretty.write("b", true);
  pretty.write("c", false);
  pretty.crlf();
  EXPECT_EQ(pretty.ToString(), "\t\ta\tbc\r\n");
}

// Every value survives save and load unchanged, as attribute, element text, CDATA and comment.
TEST(XmlRoundTrip, ValuesWithEverySpecialCharacter) {
  // Mostly values that clash with the markup around them: section and comment ends, including
  // repeated ones, blanks at the edges, line breaks, control characters and text that already
  // looks escaped. None may hold a zero byte, as they pass through c_str().
  const std::string values[] = {
      "plain",       "a&b",          "<tag>",        "\"quoted\"",  "it's",        "]]>",
      "x]]>y]]]>z",  "&amp; &#65;",  " lead",        "trail ",      "\t\r\n edges \r\n\t",
      "in\tside\r\nlines", "\xE2\x82\xAC \xC3\xBC \xF0\x9F\x98\x80", "1.0", "007", "true", "a > b", "--",
      "\x01\x02 control \x1F", "-->", "a-->b--->c", "-", "ends-", "ends--", ">starts", "]]", "-- > --",
  };
  for (const bool beautify : {true, false}) {
    TVexarisXmlDocument doc;
    TVexarisXmlElement* root = MakeRoot(doc);
    for (std::size_t i = 0; i < std::size(values); ++i) {
      TVexarisXmlElement* item = Add(doc, root, "item", xkDefault, values[i].c_str());
      item->setAttribute("v", values[i]);
      Add(doc, item, "CDATA", xkData, values[i].c_str());
      Add(doc, item, "COMMENT", xkComment, values[i].c_str());
    }
    TVexarisXmlDocument back;
    back.loadFromString(doc.saveToString(beautify));
    // Stops the test here on a mismatch, because the loop below indexes by the original count.
    ASSERT_EQ(back.root()->nodes().Count(), std::size(values));
    for (std::size_t i = 0; i < std::size(values); ++i) {
      const TVexarisXmlElement* item = back.root()->nodes()[i];
      EXPECT_EQ(item->getAttributeRaw("v"), values[i]) << i << (beautify ? " beautified" : " plain");
      EXPECT_EQ(item->getRawValue(), values[i]) << i;
      // Two children even for values such as "]]>" or "-->", which are written as several
      // sections: the reader has to join the pieces into one node again.
      ASSERT_EQ(item->nodes().Count(), 2u) << i;
      EXPECT_EQ(item->nodes()[0]->getRawValue(), values[i]) << i;
      EXPECT_EQ(item->nodes()[1]->getRawValue(), values[i]) << i;
    }
  }
}

TEST(XmlRoundTrip, LoadedDocumentsWriteBackTheSameTree) {
  // The literals are broken before "e" because a hex escape takes in every hex digit that follows,
  // and "e" is one.
  const char* inputs[] = {
      "<?xml version=\"1.0\"?><a xmlns:p=\"u\" p=\"v\" p:x=\"1\"><p:b xml:lang=\"de\">t</p:b><!--c--></a>",
      "<a><b/><c x='&lt;'>&amp;</c></a>",
      // Separate sections that look like the halves of a split one.
      "<a><![CDATA[a]]]]> <![CDATA[>b]]><!--c----> <!-->d--></a>",
      "<?xml?><gr\xC3\xB6\xC3\x9F" "e ma\xC3\x9F=\"\xE2\x82\xAC\"><![CDATA[\xF0\x9F\x98\x80]]></gr\xC3\xB6\xC3\x9F" "e>",
  };
  for (const char* input : inputs) {
    TVexarisXmlDocument first;
    first.loadFromString(input);
    for (const bool beautify : {true, false}) {
      TVexarisXmlDocument second;
      second.loadFromString(first.saveToString(beautify));
      // The declaration gains its default attributes; everything below it stays the same.
      ASSERT_EQ(second.root()->nodes().Count(), first.root()->nodes().Count()) << input;
      for (std::size_t i = 0; i < first.root()->nodes().Count(); ++i)
        EXPECT_EQ(DumpXml(second.root()->nodes()[i]), DumpXml(first.root()->nodes()[i])) << input;
    }
  }
}

TEST(XmlFiles, SaveReplacesTheFileAtomically) {
  Testing::TTempDir dir;
  const std::string path = dir.File("doc.xml");
  // Longer than the new text, so that a leftover tail would be noticed.
  Testing::WriteFileBytes(path, "previous content that is longer than the new one");
  TVexarisXmlDocument doc;
  Add(doc, MakeRoot(doc), "a")->setAttribute("x", "1");
  doc.saveToFile(path, true);
  EXPECT_EQ(Testing::ReadFileBytes(path), Decl + "\r\n<a x=\"1\" />\r\n");
  // A successful save also makes the path the document's file name.
  EXPECT_EQ(doc.filename(), path);

  TVexarisXmlDocument loaded;
  loaded.loadFromFile(path);
  EXPECT_EQ(DumpXml(loaded.root()), "?xml[version=1.0 encoding=UTF-8 standalone=yes]{a[x=1]}");

  // A failed save keeps the old file and leaves nothing beside it.
  Add(doc, doc.root(), "DOCTYPE", xkDocType);
  EXPECT_THROW(doc.saveToFile(path, true), EVexarisXmlStoringError);
  EXPECT_EQ(Testing::ReadFileBytes(path), Decl + "\r\n<a x=\"1\" />\r\n");
  // Counts the directory's entries; a temporary file left by the failed save would make it two.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path())) ++files;
  EXPECT_EQ(files, 1u);

  // Without a root the file ends up empty.
  TVexarisXmlDocument empty;
  // Unlike saveToStream, which leaves its target untouched without a root, saving to a file
  // replaces the old content with nothing.
  empty.saveToFile(path, false);
  EXPECT_EQ(Testing::ReadFileBytes(path), "");
}

TEST(XmlFiles, MissingFileRaisesTheStreamError) {
  TVexarisXmlDocument doc;
  // The failure to open the file reaches the caller as the stream's own exception, not as a parse
  // error.
  EXPECT_THROW(doc.loadFromFile("/nonexistent/dir/file.xml"), EFOpenError);
}

}  // namespace
