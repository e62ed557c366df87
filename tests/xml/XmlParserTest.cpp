#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "XmlTestSupport.h"
#include "rtl/Streams.h"
#include "support/HeapCount.h"
#include "support/TestSupport.h"
#include "xml/Vexaris.Xml.Document.h"

using namespace Vexaris;
using Vexaris::Testing::DumpXml;
using Vexaris::Testing::ParseAndDump;
using Vexaris::Testing::ParseError;

namespace {

struct TTreeCase {
  const char* Name;
  std::string Input;
  std::string Tree;
};

const TTreeCase TreeCases[] = {
    {"declaration and one element", R"(<?xml version="1.0" encoding="UTF-8"?><a/>)", "?xml[version=1.0 encoding=UTF-8]{a}"},
    {"nested elements, both quote kinds", R"(<?xml?><r><a x="1" y='2'>t</a><b/></r>)", "?xml{r{a[x=1 y=2]=\"t\" b}}"},
    {"blanks around the equals sign", "<?xml?><a   x =\r\n\t'1'  />", "?xml{a[x=1]}"},
    {"attribute without value", "<?xml?><a hidden/>", "?xml{a[hidden=]}"},
    {"backspace counts as a blank", "<?xml?><a>\b<b\bx=\"1\"/></a>", "?xml{a{b[x=1]}}"},
    {"a later attribute of the same name wins", R"(<?xml?><a x="1" x="2"/>)", "?xml{a[x=2]}"},
    {"a later attribute replaces the earlier in its place, prefixes apart",
     R"(<?xml?><a xmlns:p="u" p:x="1" x="2" p="3" p:x="4" x="5"/>)", "?xml{a[xmlns:p=u p:x=4 x=5 p=3]}"},
    {"text runs are trimmed and joined", "<?xml?><a>\r\n x <b/>\ty\t</a>", "?xml{a=\"xy\"{b}}"},
    {"runs with references around children are decoded and joined in order",
     "<?xml?><a>&lt;x <b/> y&amp; <c/>&#65;</a>", "?xml{a=\"<xy&A\"{b c}}"},
    {"text after the last element goes to the declaration", "<?xml?><a/><b/> tail ", "?xml=\"tail\"{a b}"},
    {"comment before the declaration is dropped", "<!--c--><?xml?><!--d--><a/>", "?xml{#c\"d\" a}"},
    {"no declaration: top-level nodes under a made-up root", "<!--c--><a><b/></a><z/>", "?xml{#c\"c\" a{b} z}"},
    {"byte-order mark", "\xEF\xBB\xBF<?xml?><a/>", "?xml{a}"},
    {"stylesheet instruction as root", R"(<?xml-stylesheet href="s.xsl" type="text/xsl"?><a/>)",
     "?xml-stylesheet[href=s.xsl type=text/xsl]{a}"},
    {"blank before > in an end tag", "<?xml?><a>t</a \r\n>", "?xml{a=\"t\"}"},
    {"namespace declared on the element itself", R"(<?xml?><p:a xmlns:p="u"><p:b p:c="1"/></p:a>)",
     "?xml{p:a[xmlns:p=u]{p:b[p:c=1]}}"},
    {"predeclared xml prefix", R"(<?xml?><a xml:lang="de"/>)", "?xml{a[xml:lang=de]}"},
    {"blanks between a prefix and its local name", "<?xml?><r xmlns:p=\"u\"><p: a p: x=\"1\"/><p:\tb></p: b><c></c></r>",
     "?xml{r[xmlns:p=u]{p:a[p:x=1] p:b c}}"},
    {"declaration and attribute named like the prefix", R"(<?xml?><a xmlns:p="u" p="v"/>)", "?xml{a[xmlns:p=u p=v]}"},
    {"redeclared prefix", R"(<?xml?><a xmlns:p="1" xmlns:p="2"/>)", "?xml{a[xmlns:p=2]}"},
    {"default namespace is an ordinary attribute", R"(<?xml?><a xmlns="u"/>)", "?xml{a[xmlns=u]}"},
    {"non-ASCII names and values", "<?xml?><gr\xC3\xB6\xC3\x9F" "e ma\xC3\x9F=\"\xE2\x82\xAC\"/>",
     "?xml{gr\xC3\xB6\xC3\x9F" "e[ma\xC3\x9F=\xE2\x82\xAC]}"},
    {"characters outside the BMP", "<?xml?><a x=\"\xF0\x9F\x98\x80\">\xF0\x9F\x98\x80</a>",
     "?xml{a[x=\xF0\x9F\x98\x80]=\"\xF0\x9F\x98\x80\"}"},
    {"predefined entities and character references",
     R"(<?xml?><a x="&lt;&amp;&gt;&quot;&apos;&#65;&#x42;">&lt;t&gt; &#x20AC;</a>)",
     "?xml{a[x=<&>\"'AB]=\"<t> \xE2\x82\xAC\"}"},
    {"other references stay as written", R"(<?xml?><a x="&foo; &#0; AT&T &#xD800; &#x110000;"/>)",
     "?xml{a[x=&foo; &#0; AT&T &#xD800; &#x110000;]}"},
    {"character references with leading zeros",
     "<?xml?><a x=\"&#x0001F600;&#000000065;\">&#x00000000000000000000000042;&#0000000000000000000000000067;</a>",
     "?xml{a[x=\xF0\x9F\x98\x80" "A]=\"BC\"}"},
    {"leading zeros before no character stay as written",
     "<?xml?><a>&#x0000000000000000; &#0000000000001114112; &#x00000000000000AX;</a>",
     "?xml{a=\"&#x0000000000000000; &#0000000000001114112; &#x00000000000000AX;\"}"},
    {"referenced blanks survive trimming", "<?xml?><a>&#32;x&#9;</a>", "?xml{a=\" x\t\"}"},
    {"CDATA keeps markup and references", "<?xml?><a><![CDATA[<b>&amp;</b>]]></a>", "?xml{a{#d\"<b>&amp;</b>\"}}"},
    {"CDATA split around ]]> is joined", "<?xml?><a><![CDATA[x]]]]><![CDATA[>y]]></a>", "?xml{a{#d\"x]]>y\"}}"},
    {"separate CDATA sections stay separate", "<?xml?><a><![CDATA[x]]><![CDATA[y]]></a>", "?xml{a{#d\"x\" #d\"y\"}}"},
    {"comment", "<?xml?><a><!-- <b> & --></a>", "?xml{a{#c\" <b> & \"}}"},
    {"DOCTYPE", "<?xml?><!DOCTYPE html><a/>", "?xml{#t\" html\" a}"},
    {"DOCTYPE with an internal subset is kept as text",
     "<?xml?><!doctype a [<!ENTITY e \"x>y\"><!-- ]> -->]><a>&e;</a>",
     "?xml{#t\" a [<!ENTITY e \"x>y\"><!-- ]> -->]\" a=\"&e;\"}"},
    {"other processing instructions are skipped", "<?xml?><?pi x?><a><?php echo \"<x>\"; ?><b/></a>", "?xml{a{b}}"},
    {"names alike in length and at both ends, with and without prefixes",
     R"(<?xml?><r xmlns:p="u" xmlns:q="v"><abc axc="1" p:abc="2" q:axc="3"><axc/><p:abc/><abc/><q:abc/></abc></r>)",
     "?xml{r[xmlns:p=u xmlns:q=v]{abc[axc=1 p:abc=2 q:axc=3]{axc p:abc abc q:abc}}}"},
    {"attribute values keep line breaks", "<?xml?><a x=\"1\r\n\t2\"/>", "?xml{a[x=1\r\n\t2]}"},
    // Well-formed XML as other tools write it.
    {"prefix declared after its use in the same tag", R"(<?xml?><a p:x="1" xmlns:p="u"><p:b/></a>)",
     "?xml{a[p:x=1 xmlns:p=u]{p:b}}"},
    {"stylesheet instruction after the declaration",
     R"(<?xml version="1.0"?><?xml-stylesheet type="text/xsl" href="s.xsl"?><a><?xml-stylesheet href="t"?></a>)",
     "?xml[version=1.0]{?xml-stylesheet[type=text/xsl href=s.xsl] a{?xml-stylesheet[href=t]}}"},
    {"bare > in text and attributes", R"(<?xml?><a x="b>c">1 > 0<b/>></a>)", "?xml{a[x=b>c]=\"1 > 0>\"{b}}"},
    {"comment split around --> is joined", "<?xml?><a><!--x----><!-->y----><!-->--></a>", "?xml{a{#c\"x-->y-->\"}}"},
    {"separate comments stay separate", "<?xml?><a><!--x----> <!-->y--><!--z--><!-->w--></a>",
     "?xml{a{#c\"x--\" #c\">y\" #c\"z\" #c\">w\"}}"},
};

class XmlParserTrees : public testing::TestWithParam<TTreeCase> {};

TEST_P(XmlParserTrees, BuildsTheTree) { EXPECT_EQ(ParseAndDump(GetParam().Input), GetParam().Tree); }

INSTANTIATE_TEST_SUITE_P(Cases, XmlParserTrees, testing::ValuesIn(TreeCases), [](const auto& info) {
  std::string name;
  for (const char c : std::string(info.param.Name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

struct TErrorCase {
  std::string Input;
  std::string Message;
};

const TErrorCase ErrorCases[] = {
    {"<?xml?><a x=1/>", "invalid character [\"\" at 12]"},
    {"<?xml?><a x=\"1\" y z/>", "invalid character while parsing attribute \"y\" [\"\" at 19]"},
    {"<?xml?><a xmlns:p q/>", "invalid character while parsing namespace \"p\" [\"\" at 19]"},
    {"<?xml?><a p:x=\"1\"/>", "namespace \"p\" not defined for attribute \"x\" [\"\" at 17]"},
    {"<?xml?><a p:=\"1\"/>", "incomplete namespace declaration \"p\" for attribute name [\"\" at 12]"},
    {"<p:a/>", "namespace \"p\" not defined for tag \"a\" [\"\" at 6]"},
    {"<?xml?><p:/>", "incomplete namespace declaration \"p\" for tag name [\"\" at 10]"},
    {"<?xml?><", "invalid char in tag name [\"\" at 8]"},
    {"<?xml?><>", "invalid character for token [\"\" at 8]"},
    {"<?xml?><a ?>", "invalid charater \"?\" - only allowed for xml header tag [\"\" at 11]"},
    {"<?xml version=\"1\"?x", "invalid charater - \">\" expected behind \"?\" [\"\" at 19]"},
    {"<?xml?><a /x>", "\">\" expected behind \"/\" [\"\" at 12]"},
    {"<?xml:x?>", "namespace declaration not allowed for xml core node [\"\" at 5]"},
    {"<?XML?><a/>", "xml header expected [\"\" at 5]"},
    {"<?xml?><?xml?>", "xml header already exist [\"\" at 12]"},
    {"<?xml?><?xml-stylesheet href=\"s\">", "invalid charater - \">\" expected behind \"?\" [\"\" at 33]"},
    {"<?xml?><a><b xmlns:p=\"u\"/></a><c p:x=\"1\"/>", "namespace \"p\" not defined for attribute \"x\" [\"\" at 40]"},
    {"<?xml?><a p:x=\"1\" q=\"2\"/>", "namespace \"p\" not defined for attribute \"x\" [\"\" at 17]"},
    {">", "invalid character \">\" found [\"\" at 0]"},
    {"<?xml?><a><![CDATA[x]]</a>", "invalid character found - \"]\" expected [\"\" at 26]"},
    {"<?xml?><!DOCTYPE a", "invalid character found - \">\" expected [\"\" at 18]"},
    {"<?xml?><a><![CDATAX[x]]></a>", "invalid character - \"CDATA[\" expected behind \"<![\" [\"\" at 19]"},
    {"<?xml?><a><![CDATA x]]></a>", "invalid character - \"[\" expected behind \"<![CDATA\" [\"\" at 19]"},
    {"<?xml?><a><!-- x -></a>", "invalid character found - \"-\" expected [\"\" at 23]"},
    {"<?xml?><a><!-x--></a>", "\"<!--\" expected for valid comment, but \"<!-\" found [\"\" at 14]"},
    {"<?xml?><!DOCTYP x>", "\"<!DOCTYPE\" expected for valid doctype-definition, but \"<!D?\" found [\"\" at 15]"},
    {"<?xml?><a><!ELEMENT x></a>", "invalid character \">\" found [\"\" at 21]"},
    {"<?xml?><a></b>", "failed to close tag \"a\" - closing tag \"b\" found instead [\"\" at 13]"},
    {"<?xml?><ab></a>", "failed to close tag \"ab\" - closing tag \"a\" found instead [\"\" at 14]"},
    {"<?xml?><a></ab>", "failed to close tag \"a\" - closing tag \"ab\" found instead [\"\" at 14]"},
    {"<?xml?><p:a xmlns:p=\"u\"></p:ab>", "failed to close tag \"p:a\" - closing tag \"p:ab\" found instead [\"\" at 30]"},
    {"<?xml?><p:a xmlns:p=\"u\"></a>", "failed to close tag \"p:a\" - closing tag \"a\" found instead [\"\" at 27]"},
    {"<?xml?><p:a xmlns:p=\"u\"></p:b>", "failed to close tag \"p:a\" - closing tag \"p:b\" found instead [\"\" at 29]"},
    {"<?xml?><a></a x>", "invalid character in closing tag a [\"\" at 15]"},
    {"</a>", "parent node is not a xml element [\"\" at 2]"},
    {"<?xml?><a>", "tag \"a\" not closed [\"\" at 10]"},
    {"<?xml?><a x=\"1\"", "tag \"a\" not closed [\"\" at 15]"},
    {"hello", "node values only allowed for element nodes [\"\" at 0]"},
    // A declaration inside a top-level element takes over the rest of the document.
    {"<a>x<?xml?>", "tag \"a\" not closed [\"\" at 11]"},
    {"<?xml?><a><?pi x</a>", "invalid charater - \">\" expected behind \"?\" [\"\" at 20]"},
    // A NUL or non-character ends nothing silently, wherever it stands.
    {std::string("<?xml?><a>x\0</a>", 16), "invalid character (#$0000) [\"\" at 11]"},
    {std::string("<?xml?><a>\0</a>", 15), "invalid character (#$0000) [\"\" at 10]"},
    {std::string("<?xml?>\0<a/>", 12), "invalid character (#$0000) [\"\" at 7]"},
    {"<?xml?><a>\xEF\xBF\xBF</a>", "invalid character (#$FFFF) [\"\" at 10]"},
    {"<?xml?><a>\xEF\xBF\xBE</a>", "invalid character (#$FFFE) [\"\" at 10]"},
    {std::string("<?xml?><a x=\"1\0\"/>", 19), "invalid character (#$0000) [\"\" at 14]"},
    {std::string("<?xml?><a><!--\0--></a>", 22), "invalid character (#$0000) [\"\" at 14]"},
    {std::string("<?xml?><a><![CDATA[\0]]></a>", 27), "invalid character (#$0000) [\"\" at 19]"},
    {std::string("<?xml?><a\0/>", 12), "unexpected end of data (#0) [\"\" at 9]"},
    {std::string("<?xml?><a x\0/>", 14), "unexpected end of data (#0) [\"\" at 11]"},
    {"<?xml?><a \xEF\xBF\xBF/>", "unexpected end of data (#$FFFF) [\"\" at 10]"},
    // Malformed UTF-8: stray continuation, overlong form, encoded surrogate, truncated sequence.
    {"<?xml?><a>\x80</a>", "invalid UTF-8 data [\"\" at 10]"},
    {"<?xml?><a>\xC0\xAF</a>", "invalid UTF-8 data [\"\" at 10]"},
    {"<?xml?><a>\xED\xA0\x80</a>", "invalid UTF-8 data [\"\" at 10]"},
    {"<?xml?><a>\xE2\x82", "invalid UTF-8 data [\"\" at 10]"},
};

TEST(XmlParser, ReportsErrorsWithTextAndPosition) {
  for (const auto& c : ErrorCases) EXPECT_EQ(ParseError(c.Input), c.Message) << testing::PrintToString(c.Input);
}

TEST(XmlParser, BoundsNestingDepth) {
  auto nested = [](int depth) {
    std::string text = "<?xml?>";
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
  };
  // The writer's bound: as many levels as it writes are read, one more is refused.
  EXPECT_EQ(ParseError(nested(VexarisXmlMaxDepth)), "(no error)");
  EXPECT_EQ(ParseError(nested(VexarisXmlMaxDepth + 1)).rfind("maximum depth of 256 nested nodes exceeded", 0), 0u);
  // Far deeper than any stack would take without the limit.
  EXPECT_EQ(ParseError(nested(200000)).rfind("maximum depth of 256 nested nodes exceeded", 0), 0u);
}

TEST(XmlParser, SecondLoadIntoTheSameDocumentRejectsTheDeclaration) {
  TVexarisXmlDocument doc;
  doc.loadFromString("<?xml?><a/>");
  EXPECT_THROW(
      {
        try {
          doc.loadFromString("<?xml?><b/>");
        } catch (const EVexarisXmlParseError& e) {
          EXPECT_EQ(e.Message(), "xml header already exist [\"\" at 5]");
          throw;
        }
      },
      EVexarisXmlParseError);
  EXPECT_EQ(DumpXml(doc.root()), "?xml{a}");
}

// A document that has a tree keeps it through a second load: a file with a declaration is
// refused, one without is not grafted onto the tree, and the save writes the first file only.
TEST(XmlParser, SecondLoadNeverMergesTwoFiles) {
  struct TCase {
    const char* First;
    const char* Second;
    bool Refused;
    const char* Dump;
  } cases[] = {
      {"<?xml version=\"1.0\"?><r a=\"1\"/>", "<x b=\"2\">text</x>", false, "?xml[version=1.0]{r[a=1]}"},
      {"<?xml version=\"1.0\"?><r a=\"1\"/>", "<!--c--><x/><y/>", false, "?xml[version=1.0]{r[a=1]}"},
      {"<x b=\"2\">text</x>", "<y/>", false, "?xml{x[b=2]=\"text\"}"},
      {"<x b=\"2\">text</x>", "<?xml?><y/>", true, "?xml{x[b=2]=\"text\"}"},
      {"<?xml?><a/>", "<?xml?><b/>", true, "?xml{a}"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.First) + " then " + c.Second);
    TVexarisXmlDocument doc;
    doc.loadFromString(c.First);
    const std::string saved = doc.saveToString(false);
    if (c.Refused)
      EXPECT_THROW(doc.loadFromString(c.Second), EVexarisXmlParseError);
    else
      EXPECT_NO_THROW(doc.loadFromString(c.Second));
    EXPECT_EQ(DumpXml(doc.root()), c.Dump);
    EXPECT_EQ(doc.saveToString(false), saved);
  }
}

TEST(XmlParser, CountsMarkupAndFindsChildren) {
  TVexarisXmlDocument doc;
  doc.loadFromString("<?xml?><a><b/><c></c></a>");
  // Every '<' counts, closing tags included.
  EXPECT_EQ(doc.node_count(), 6);
  ASSERT_NE(doc.root(), nullptr);
  EXPECT_EQ(doc.root()->kind(), xkDocument);
  EXPECT_EQ(doc.root()->name(), "xml");
  TVexarisXmlElement* a = doc.root()->find("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->find("c"), a->nodes()[1]);
  EXPECT_EQ(a->find("x"), nullptr);
  EXPECT_TRUE(a->closed());
}

TEST(XmlParser, ErrorNamesTheFileOnlyAfterLoadingFromAFile) {
  Testing::TTempDir dir;
  // A file name with format placeholders is shown as it is.
  const std::string path = dir.File("bad %s %d.xml");
  Testing::WriteFileBytes(path, "<?xml?><a>");
  TVexarisXmlDocument fromFile;
  try {
    fromFile.loadFromFile(path);
    FAIL() << "no error";
  } catch (const EVexarisXmlParseError& e) {
    EXPECT_EQ(e.Message(), "tag \"a\" not closed [\"" + path + "\" at 10]");
  }
  EXPECT_EQ(fromFile.filename(), path);

  TFileStream stream(path, fmOpenRead);
  TVexarisXmlDocument fromStream;
  try {
    fromStream.loadFromStream(&stream);
    FAIL() << "no error";
  } catch (const EVexarisXmlParseError& e) {
    EXPECT_EQ(e.Message(), "tag \"a\" not closed [\"\" at 10]");
  }
}

TEST(XmlParser, ReadsFromTheStartOfTheStreamAndFromUtf16) {
  TStringStream stream("<?xml?><a x=\"1\"/>");
  stream.SetPosition(5);
  TVexarisXmlDocument doc;
  doc.loadFromStream(&stream);
  EXPECT_EQ(DumpXml(doc.root()), "?xml{a[x=1]}");

  // UTF-16 little-endian with its mark.
  std::string utf16 = "\xFF\xFE";
  for (const char c : std::string("<?xml?><a>\xE4</a>")) {
    utf16 += c;
    utf16 += '\0';
  }
  TVexarisXmlDocument wide;
  wide.loadFromBytes(TBytes(utf16.begin(), utf16.end()));
  EXPECT_EQ(DumpXml(wide.root()), "?xml{a=\"\xC3\xA4\"}");
}

TEST(XmlParser, HandlerSuppliesNodes) {
  TVexarisXmlDocument doc;
  std::vector<std::string> seen;
  doc.setOnCreateNode([&](TVexarisXmlDocument* pSender, TVexarisXmlStreamReader*, TVexarisXmlNode* pCurrent,
                          std::string_view pNamespace, std::string_view pName, TVexarisXmlNodeKind pKind,
                          std::unique_ptr<TVexarisXmlNode>& pNode) {
    seen.push_back(std::string(pName) + "@" + (pCurrent ? pCurrent->name() : "-"));
    if (pKind == xkDefault && pName == "b") {
      auto node = TVexarisXmlElement::CreateDetached(pSender, pCurrent, pNamespace, pName);
      node->setRawValue("from handler");
      pNode = std::move(node);
    }
  });
  doc.loadFromString("<?xml?><a x=\"1\"><b>t</b></a>");
  EXPECT_EQ(DumpXml(doc.root()), "?xml{a[x=1]{b=\"from handlert\"}}");
  EXPECT_EQ(seen, (std::vector<std::string>{"xml@-", "a@xml", "x@a", "b@a"}));
}

// A handler that hands back a node some tree already owns must not make the parser free it or
// list it twice: the parser makes its own node instead.
TEST(XmlParser, HandlerNodeThatIsAlreadyOwnedStaysWhereItIs) {
  TVexarisXmlDocument other;
  other.loadFromString("<?xml?><owned/>");
  TVexarisXmlElement* owned = other.root()->find("owned");
  TVexarisXmlDocument doc;
  doc.setOnCreateNode([&](TVexarisXmlDocument*, TVexarisXmlStreamReader*, TVexarisXmlNode*, std::string_view,
                          std::string_view, TVexarisXmlNodeKind pKind, std::unique_ptr<TVexarisXmlNode>& pNode) {
    if (pKind == xkAttribute) return;
    pNode.reset(pKind == xkDocument ? static_cast<TVexarisXmlNode*>(other.root()) : owned);
  });
  doc.loadFromString("<?xml?><a><b/></a>");
  EXPECT_EQ(DumpXml(doc.root()), "?xml{a{b}}");
  EXPECT_EQ(DumpXml(other.root()), "?xml{owned}");
}

// An element that counts the bytes stored into values, to see how often the parser copies text.
class TCountingElement : public TVexarisXmlElement {
public:
  TCountingElement(TVexarisXmlDocument* pDocument, TVexarisXmlNode* pParent, std::string_view pName,
                   std::size_t& pStored)
      : TVexarisXmlElement(pDocument, pParent, "", pName), fStored(pStored) {}
  void setRawValue(std::string pValue) override {
    fStored += pValue.size();
    TVexarisXmlElement::setRawValue(std::move(pValue));
  }

private:
  std::size_t& fStored;
};

struct TLinearCase {
  const char* Name;
  std::string Open, Repeat, Close;
  std::size_t ValueBytesPerRepeat;
};

// Values stored while parsing grow with the input, however many pieces a value comes in: a
// value rebuilt for every piece would store the square of its length.
TEST(XmlParser, StoresEachValueOnceHoweverManyPiecesItHas) {
  const TLinearCase cases[] = {
      {"text runs between children", "<?xml?><a>", "xy<b/>", "</a>", 2},
      {"CDATA split around ]]>", "<?xml?><a><![CDATA[", "x]]]]><![CDATA[>", "]]></a>", 4},
      {"comment split around -->", "<?xml?><a><!--", "x----><!-->", "--></a>", 4},
  };
  constexpr std::size_t Repeats = 4000;
  for (const auto& c : cases) {
    std::string text = c.Open;
    for (std::size_t i = 0; i < Repeats; ++i) text += c.Repeat;
    text += c.Close;
    std::size_t stored = 0;
    TVexarisXmlDocument doc;
    doc.setOnCreateNode([&](TVexarisXmlDocument* pSender, TVexarisXmlStreamReader*, TVexarisXmlNode* pCurrent,
                            std::string_view, std::string_view pName, TVexarisXmlNodeKind pKind,
                            std::unique_ptr<TVexarisXmlNode>& pNode) {
      if (pKind == xkAttribute) return;
      auto node = std::make_unique<TCountingElement>(pSender, pCurrent, pName, stored);
      node->setKind(pKind);
      pNode = std::move(node);
    });
    doc.loadFromString(text);
    const TVexarisXmlElement* a = doc.root()->find("a");
    ASSERT_NE(a, nullptr) << c.Name;
    const std::string& value = a->getRawValue().empty() ? a->nodes()[0]->getRawValue() : a->getRawValue();
    EXPECT_EQ(value.size(), Repeats * c.ValueBytesPerRepeat) << c.Name;
    EXPECT_LE(stored, 2 * text.size()) << c.Name;
  }
}

// Inputs that cost the square of their size when a scan restarts at every character; linear
// parsing reads each in well under a second, quadratic parsing would not finish for hours.
TEST(XmlParser, HostileInputsParseInOnePass) {
  constexpr std::size_t Size = 1 << 20;
  const std::string ampersands(Size, '&');
  auto repeat = [](std::string_view pText, std::size_t pCount) {
    std::string out;
    for (std::size_t i = 0; i < pCount; ++i) out += pText;
    return out;
  };
  const std::string cases[] = {
      "<?xml?><a>" + ampersands + "</a>",
      "<?xml?><a x=\"" + ampersands + "\"/>",
      "<?xml?><a>" + ampersands + ";</a>",
      // Runs of references that are all leading zeros, and one very long one that is not.
      "<?xml?><a>" + repeat("&#0", Size / 3 + 1) + ";</a>",
      "<?xml?><a x=\"" + repeat("&#x00", Size / 5 + 1) + ";\"/>",
      "<?xml?><a>&#" + std::string(Size, '0') + "65;" + ampersands + "</a>",
  };
  for (const auto& text : cases) {
    TVexarisXmlDocument doc;
    doc.loadFromString(text);
    const TVexarisXmlElement* a = doc.root()->find("a");
    ASSERT_NE(a, nullptr);
    EXPECT_GE(a->getRawValue().size() + a->getAttributeRaw("x").size(), Size);
  }
}

// The heap a parsed document costs per node (element or attribute), counted at two sizes: the
// blocks allocated while parsing and the bytes the document holds. Nodes with no prefix or the
// "xml" prefix share their prefix text, and short lists are not regrown item by item.
// UTF-8 text is parsed as bytes, decoded text (another encoding, or a creation handler that
// reads from the reader) as UTF-16: both must build the same tree and fail with the same
// message at the same UTF-16 position.
TEST(XmlParser, BytesAndDecodedTextGiveTheSameResult) {
  auto outcome = [](const std::string& pText, bool pDecoded) {
    TVexarisXmlDocument doc;
    if (pDecoded)
      doc.setOnCreateNode([](TVexarisXmlDocument*, TVexarisXmlStreamReader*, TVexarisXmlNode*, std::string_view,
                             std::string_view, TVexarisXmlNodeKind, std::unique_ptr<TVexarisXmlNode>&) {});
    try {
      doc.loadFromString(pText);
    } catch (const EVexarisXmlParseError& e) {
      return "error: " + e.Message();
    }
    return DumpXml(doc.root()) + " " + std::to_string(doc.node_count());
  };
  const std::string emoji = "\xF0\x9F\x98\x80", euro = "\xE2\x82\xAC", umlaut = "\xC3\xA4";
  const std::string cases[] = {
      "<?xml?><r a=\"" + emoji + euro + "\">" + umlaut + " &amp; &#x1F600; &lt;x&gt; &#38;</r>",
      "<?xml?><" + umlaut + " " + euro + "=\"1\"><![CDATA[" + emoji + "]]]]><![CDATA[>]]><!--" + euro + "--></" +
          umlaut + ">",
      "<?xml?><!DOCTYPE r [<!ENTITY e \"" + emoji + "\">]><r/>",
      "<?xml?><r>" + emoji + "&" + euro + ";</r>",
      // Errors after characters of two, three and four bytes (UTF-16 counts one, one, two).
      "<?xml?><r>" + umlaut + euro + emoji + "</s>",
      "<?xml?><r " + emoji + "=\"1\" " + euro + "/>",
      "<?xml?><r a=\"" + emoji + "\" b " + umlaut + "/>",
      "<?xml?><r>" + emoji + "<p:x/></r>",
      "<?xml?><r>" + emoji + std::string(1, '\0') + "</r>",
      std::string("<?xml?><r>") + emoji + euro + "<",
      // Unknown markup that starts with a character of several bytes.
      "<?xml?><r><!" + umlaut + "x</r>",
      "<?xml?><r><!" + euro + "x</r>",
      "<?xml?><r><!" + emoji + "x</r>",
      "<?xml?><r><!" + emoji + "x></r>",
      "<?xml?><r><!" + emoji,
      "<!" + emoji + "x<a/>",
      // A byte-order mark, and text the reader refuses.
      "\xEF\xBB\xBF<?xml?><r>" + euro + "</r>",
      "<?xml?><r>" + emoji + "\xC3(</r>",
      "<?xml?><r>\xEF\xBF\xBF</r>",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    // The bytes are parsed where they lie: the caller's text must come out as it went in.
    std::string parsed = text;
    EXPECT_EQ(outcome(parsed, false), outcome(text, true));
    EXPECT_EQ(parsed, text);
  }
  // The position of an error after a character outside the BMP counts its two UTF-16 units.
  EXPECT_EQ(outcome("<?xml?><r>" + emoji + "</s>", false),
            "error: failed to close tag \"r\" - closing tag \"s\" found instead [\"\" at 15]");
}

// A document freed as a whole leaves its pages for the next parse, so parsing the same text
// again takes next to nothing new from the heap (fresh pages from the system cost a fault per
// 4 KB); the pages held for that stay bounded however many documents are freed.
TEST(XmlParser, PagesOfAFreedDocumentServeTheNextParse) {
#ifndef VEXARIS_TEST_HEAP_HOOKS
  GTEST_SKIP() << "counting needs the address sanitizer's heap hooks";
#else
  std::string text = "<?xml?><r>";
  for (int i = 0; i < 4000; ++i) text += "<item id=\"" + std::to_string(i) + "\" kind=\"k\"><sub/></item>";
  text += "</r>";
  auto parse = [&] {
    return Vexaris::Testing::HeapUseOf([&] {
      TVexarisXmlDocument doc;
      doc.loadFromString(text);
    });
  };
  TVexarisXmlNodePool::Trim();
  const auto first = parse();
  const auto again = parse();
  EXPECT_GE(first.Held, 256 * 1024) << "the first parse's pages wait for the next";
  EXPECT_LE(again.Peak, first.Peak / 20) << "first " << first.Peak << ", again " << again.Peak;
  EXPECT_LE(again.Held, 0);
  // Many documents alive at once, then freed: only a bounded part of their pages waits.
  const auto many = Vexaris::Testing::HeapUseOf([&] {
    std::vector<std::unique_ptr<TVexarisXmlDocument>> docs;
    for (int i = 0; i < 24; ++i) {
      docs.push_back(std::make_unique<TVexarisXmlDocument>());
      docs.back()->loadFromString(text);
    }
  });
  EXPECT_GE(many.Peak, 40 << 20);
  EXPECT_LE(many.Held, 33 << 20);
  TVexarisXmlNodePool::Trim();
#endif
}

// A list that grows while it is parsed goes through ever larger arrays; the document keeps the
// last one only, not every size it passed through.
TEST(XmlParser, ALongChildListKeepsOnlyItsLastArray) {
#ifndef VEXARIS_TEST_HEAP_HOOKS
  GTEST_SKIP() << "counting needs the address sanitizer's heap hooks";
#else
  constexpr int Children = 20000;
  std::string text = "<?xml?><r>";
  for (int i = 0; i < Children; ++i) text += "<b/>";
  text += "</r>";
  TVexarisXmlNodePool::Trim();
  TVexarisXmlDocument doc;
  const auto use = Vexaris::Testing::HeapUseOf([&] { doc.loadFromString(text); });
  ASSERT_EQ(doc.root()->find("r")->nodes().Count(), static_cast<std::size_t>(Children));
  // A node, its slot in the list with the list's room to grow (up to as much again), and a
  // little for the pages' tails; every earlier array kept as well would add another slot.
  EXPECT_LE(use.Held, std::int64_t(Children) * std::int64_t(sizeof(TVexarisXmlElement) + 16))
      << "bytes per child: " << double(use.Held) / Children;
#endif
}

TEST(XmlParser, HeapPerNodeIsSmallAndFlat) {
#ifndef VEXARIS_TEST_HEAP_HOOKS
  GTEST_SKIP() << "counting needs the address sanitizer's heap hooks";
#else
  auto document = [](int pItems) {
    std::string text = "<?xml version=\"1.0\"?>\n<root>\n";
    for (int i = 0; i < pItems; ++i)
      text += "<item id=\"i" + std::to_string(i) +
              "\" kind=\"Question\" position=\"7\" enabled=\"True\" display-time=\"2.5\">"
              "<comment xml:lang=\"de\">Ein l\xC3\xA4ngerer Kommentar " + std::to_string(i) +
              "</comment><params count=\"3\" weight=\"0.25\"/></item>\n";
    return text + "</root>\n";
  };
  constexpr std::int64_t NodesPerItem = 11;  // 3 elements and 8 attributes
  for (const int items : {100, 400}) {
    SCOPED_TRACE(items);
    const std::string text = document(items);
    // Counted from new pages, not those a document freed before left for the next one.
    TVexarisXmlNodePool::Trim();
    TVexarisXmlDocument doc;
    const Vexaris::Testing::THeapUse use = Vexaris::Testing::HeapUseOf([&] { doc.loadFromString(text); });
    ASSERT_EQ(doc.root()->find("root")->nodes().Count(), static_cast<std::size_t>(items));
    const std::int64_t nodes = NodesPerItem * items;
    // Nodes, their tables and the tables' items come from the document's pages, and nodes
    // share their names: what remains are the pages and texts too long to keep inside their
    // string (one per item here).
    EXPECT_LE(use.Blocks, 2 * nodes / 10 + 64) << "blocks per node: " << double(use.Blocks) / double(nodes);
    EXPECT_LE(use.Held, 120 * nodes + 4096) << "bytes per node: " << double(use.Held) / double(nodes);
  }
#endif
}

}  // namespace
