// What the writer writes, the reader reads back as written: refused content, the depth bound
// both sides share, numbers at their limits, and random documents of every kind of node.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "XmlTestSupport.h"
#include "rtl/Exceptions.h"
#include "xml/Vexaris.Xml.Document.h"

using namespace Vexaris;
using Vexaris::Testing::DumpXml;

namespace {

// The root is the XML declaration itself, so the top elements of a document are its children. The
// document takes ownership; the returned pointer is usable only while the document keeps this
// root.
TVexarisXmlElement* MakeDeclaration(TVexarisXmlDocument& pDoc) {
  auto root = TVexarisXmlElement::CreateDetached(&pDoc, nullptr, "", "xml");
  root->setKind(xkDocument);
  // The declaration is always written with these three.
  root->setAttributeRaw("version", "1.0");
  root->setAttributeRaw("encoding", "UTF-8");
  root->setAttributeRaw("standalone", "yes");
  TVexarisXmlElement* r = root.get();
  pDoc.setRoot(std::move(root));
  return r;
}

// The new node is attached to pParent, so the returned pointer does not own it and calls can be
// chained. Nodes are added in call order, and names and prefixes are not checked until the
// document is saved.
TVexarisXmlElement* Child(TVexarisXmlElement* pParent, std::string_view pPrefix, std::string_view pName,
                          TVexarisXmlNodeKind pKind = xkDefault) {
  TVexarisXmlElement* e = TVexarisXmlElement::Create(pParent->document(), pParent, pPrefix, pName);
  e->setKind(pKind);
  return e;
}

// The message of the storing error a save raises, or "(no error)".
std::string SaveError(TVexarisXmlDocument& pDoc, bool pBeautify = false) {
  try {
    pDoc.saveToString(pBeautify);
  } catch (const EVexarisXmlStoringError& e) {
    return e.Message();
  }
  return "(no error)";
}

// Saves, loads into a new document and compares the trees; also the second save's bytes.
void ExpectRoundTrip(TVexarisXmlDocument& pDoc, bool pBeautify, const std::string& pLabel) {
  const std::string text = pDoc.saveToString(pBeautify);
  TVexarisXmlDocument back;
  try {
    back.loadFromString(text);
  } catch (const Exception& e) {
    ADD_FAILURE() << pLabel << ": " << e.Message() << "\n" << testing::PrintToString(text);
    return;
  }
  EXPECT_EQ(DumpXml(back.root()), DumpXml(pDoc.root())) << pLabel << "\n" << testing::PrintToString(text);
  // Comparing trees could miss a difference that DumpXml does not show; equal bytes from the
  // second save narrow that gap.
  EXPECT_EQ(back.saveToString(pBeautify), text) << pLabel;
}

// Content the writer must refuse: NUL alone, after and before a letter; bytes that are not valid
// UTF-8, such as ED A0 80 (an encoded surrogate) and F4 90 80 80 (past U+10FFFF); and the
// noncharacters U+FFFE and U+FFFF. TRandomDocument draws from this table too, so an entry the
// writer accepts would break both tests.
const char* const Unreadable[] = {"\0", "a\0", "\0a", "\xFF", "\xC0\x80", "\x80", "a\x80", "\xED\xA0\x80", "\xEF\xBF\xBE", "\xEF\xBF\xBF", "\xF4\x90\x80\x80"};

// Conversion from const char* stops at the first NUL, so three entries are rebuilt by hand. For
// "\0a" the second character is a, giving two bytes; for "\0" it is NUL, giving one. A plain "a"
// in the table would come back with a NUL added, and any other entry holding a NUL needs its own
// branch.
std::string Bytes(const char* pText) {
  // The first entries start or end with a NUL: their length is spelled out.
  if (pText[0] == 0) return pText[1] ? std::string("\0a", 2) : std::string(1, '\0');
  if (pText[0] == 'a' && pText[1] == 0) return std::string("a\0", 2);
  return pText;
}

}  // namespace

TEST(XmlRoundTrip, ContentTheReaderRefusesIsRefusedOnWriteNamingTheNode) {
  struct TPlace {
    const char* Name;
    // Put places the bytes in one kind of node on or under the tag t; Where is the part of the
    // message that must name that node.
    std::function<void(TVexarisXmlElement* pTag, const std::string& pText)> Put;
    const char* Where;
  };
  const TPlace places[] = {
      {"text", [](TVexarisXmlElement* t, const std::string& s) { t->setRawValue(s); }, "the text of tag \"t\""},
      {"attribute", [](TVexarisXmlElement* t, const std::string& s) { t->setAttributeRaw("at", s); },
       "attribute \"at\" of tag \"t\""},
      {"cdata", [](TVexarisXmlElement* t, const std::string& s) { Child(t, "", "CDATA", xkData)->setRawValue(s); },
       "a CDATA section of tag \"t\""},
      {"comment", [](TVexarisXmlElement* t, const std::string& s) { Child(t, "", "COMMENT", xkComment)->setRawValue(s); },
       "a comment of tag \"t\""},
      {"namespace", [](TVexarisXmlElement* t, const std::string& s) { TVexarisXmlNamespace::Create(t->document(), t, "", "p")->setRawValue(s); },
       "namespace \"p\" of tag \"t\""},
  };
  for (const TPlace& place : places)
    for (const char* raw : Unreadable) {
      const std::string bytes = Bytes(raw);
      for (const bool beautify : {false, true}) {
        TVexarisXmlDocument doc;
        place.Put(Child(MakeDeclaration(doc), "", "t"), bytes);
        const std::string error = SaveError(doc, beautify);
        EXPECT_NE(error.find(std::string(" in ") + place.Where), std::string::npos)
            << place.Name << " " << testing::PrintToString(bytes) << ": " << error;
        // rfind with position 0 is a starts-with test. The short prefix covers both wordings,
        // "invalid character" and "invalid UTF-8 data".
        EXPECT_EQ(error.rfind("inval", 0), 0u) << error;
      }
    }
  // The reader's own words for what it found.
  TVexarisXmlDocument doc;
  Child(MakeDeclaration(doc), "", "t")->setRawValue(std::string("\0", 1));
  EXPECT_EQ(SaveError(doc), "invalid character (#$0000) in the text of tag \"t\" [\"\" at 0]");
  TVexarisXmlDocument other;
  Child(MakeDeclaration(other), "", "t")->setRawValue("\xEF\xBF\xBE");
  EXPECT_EQ(SaveError(other), "invalid character (#$FFFE) in the text of tag \"t\" [\"\" at 0]");
  TVexarisXmlDocument cut;
  // These are the first two of the three bytes of the euro sign: a cut sequence is reported as bad
  // data, not as a bad character.
  Child(MakeDeclaration(cut), "", "t")->setAttributeRaw("a", "\xE2\x82");
  EXPECT_EQ(SaveError(cut), "invalid UTF-8 data in attribute \"a\" of tag \"t\" [\"\" at 0]");
}

TEST(XmlRoundTrip, NamesThatReadBackAsSomethingElseAreRefused) {
  // Written as they are, several of these would read back as other markup: a>b ends the tag after
  // a, and "a b" or a/b no longer form one name.
  const char* const badNames[] = {"", "a b", "a>b", "a:b:c", "a/b", "a=b", "1a", "-a", "a\"b", "a\xFF", ":a", "a:"};
  for (const char* name : badNames) {
    TVexarisXmlDocument doc;
    Child(MakeDeclaration(doc), "", name);
    EXPECT_EQ(SaveError(doc).rfind("invalid tag name", 0), 0u) << name << ": " << SaveError(doc);

    TVexarisXmlDocument attributes;
    // The whole name, not split at its first ':' as setAttributeRaw does.
    Child(MakeDeclaration(attributes), "", "t")->addAttribute(name, std::string("v"));
    EXPECT_EQ(SaveError(attributes).rfind("invalid attribute name", 0), 0u) << name << ": " << SaveError(attributes);

    TVexarisXmlDocument declarations;
    TVexarisXmlNamespace::Create(&declarations, Child(MakeDeclaration(declarations), "", "t"), "", name);
    EXPECT_EQ(SaveError(declarations).rfind("invalid namespace prefix", 0), 0u) << name << ": " << SaveError(declarations);
  }
  // Names of every other shape go through.
  for (const char* name : {"a", "_", "a-b.c_d9", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80", "A"}) {
    TVexarisXmlDocument doc;
    TVexarisXmlElement* t = Child(MakeDeclaration(doc), "", name);
    t->setAttributeRaw(name, name);
    ExpectRoundTrip(doc, false, name);
  }
}

// The writer checks each name a document's nodes share once: a node renamed after a save is
// checked again by the next, in a parsed document as in one made in code.
TEST(XmlRoundTrip, RenamedNodesAreCheckedAgain) {
  for (const bool parsed : {false, true}) {
    SCOPED_TRACE(parsed ? "parsed" : "built");
    TVexarisXmlDocument doc;
    if (parsed) {
      doc.loadFromString("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><r><a at=\"1\"/><a at=\"2\"/></r>");
    } else {
      TVexarisXmlElement* r = Child(MakeDeclaration(doc), "", "r");
      Child(r, "", "a")->setAttributeRaw("at", "1");
      Child(r, "", "a")->setAttributeRaw("at", "2");
    }
    TVexarisXmlElement* r = doc.root()->find("r");
    ASSERT_NE(r, nullptr);
    // Both child nodes start with the name a and only the second is renamed, so a check result
    // remembered for the shared name must not be applied to the new one.
    TVexarisXmlElement* second = r->nodes()[1];
    EXPECT_EQ(SaveError(doc), "(no error)");
    second->setName("1a");
    EXPECT_EQ(SaveError(doc).rfind("invalid tag name \"1a\"", 0), 0u) << SaveError(doc);
    second->setName("b");
    EXPECT_EQ(SaveError(doc), "(no error)");
    TVexarisXmlAttribute* at = *second->attributes().begin();
    at->setName("a b");
    EXPECT_EQ(SaveError(doc).rfind("invalid attribute name \"a b\"", 0), 0u) << SaveError(doc);
    at->setName("c");
    ExpectRoundTrip(doc, true, "renamed back");
    // The first node keeps the shared name, which stays valid throughout.
    EXPECT_EQ(r->nodes()[0]->name(), "a");
  }
}

TEST(XmlRoundTrip, PrefixesNeedTheirDeclarationAndXmlnsIsOnlyForDeclarations) {
  struct TCase {
    const char* Name;
    std::function<void(TVexarisXmlElement*)> Build;
    const char* Error;  // nullptr: written and read back
  };
  const TCase cases[] = {
      {"undeclared tag prefix", [](TVexarisXmlElement* r) { Child(r, "p", "x"); }, "namespace \"p\" not defined for tag \"x\""},
      {"undeclared attribute prefix", [](TVexarisXmlElement* r) { Child(r, "", "x")->setAttributeRaw("p:a", "1"); },
       "namespace \"p\" not defined for attribute \"a\""},
      {"xmlns attribute", [](TVexarisXmlElement* r) { Child(r, "", "x")->setAttributeRaw("xmlns:b", "u"); },
       "attribute \"xmlns:b\" of tag \"x\" would read back as a namespace declaration"},
      {"declaration without a prefix",
       [](TVexarisXmlElement* r) { TVexarisXmlNamespace::Create(r->document(), Child(r, "", "x"), "", ""); },
       "invalid namespace prefix \"\" declared on tag \"x\""},
      {"declared on the tag", [](TVexarisXmlElement* r) {
         TVexarisXmlElement* x = Child(r, "p", "x");
         // x already uses p before the declaration is created. Prefixes are looked up when the
         // document is saved, so the order of these calls does not matter.
         TVexarisXmlNamespace::Create(r->document(), x, "", "p")->setRawValue("u");
         x->setAttributeRaw("p:a", "1");
       }, nullptr},
      {"declared above", [](TVexarisXmlElement* r) {
         TVexarisXmlElement* x = Child(r, "", "x");
         TVexarisXmlNamespace::Create(r->document(), x, "", "q")->setRawValue("u");
         // q is declared two levels up, on x, and reaches both the tag z and its attribute through
         // y, which does not mention it.
         Child(Child(x, "", "y"), "q", "z")->setAttributeRaw("q:a", "2");
       }, nullptr},
      {"the xml prefix", [](TVexarisXmlElement* r) { Child(r, "", "x")->setAttributeRaw("xml:lang", "de"); }, nullptr},
      {"a plain xmlns attribute", [](TVexarisXmlElement* r) { Child(r, "", "x")->setAttributeRaw("xmlns", "u"); }, nullptr},
  };
  for (const TCase& c : cases) {
    TVexarisXmlDocument doc;
    c.Build(MakeDeclaration(doc));
    if (c.Error)
      EXPECT_EQ(SaveError(doc), std::string(c.Error) + " [\"\" at 0]") << c.Name;
    else
      ExpectRoundTrip(doc, false, c.Name);
  }
}

TEST(XmlRoundTrip, WriterAndReaderTakeTheSameDepth) {
  // Tries one level below the bound, the bound itself and one above. The declaration over the tags
  // adds no level, so 256 nested tags must pass and 257 must fail on both sides.
  for (const int depth : {VexarisXmlMaxDepth - 1, VexarisXmlMaxDepth, VexarisXmlMaxDepth + 1}) {
    TVexarisXmlDocument doc;
    TVexarisXmlElement* at = MakeDeclaration(doc);
    for (int i = 0; i < depth; ++i) at = Child(at, "", "n");
    // Text, a section and a comment at the deepest level count no level of their own.
    at->setRawValue("deep");
    Child(at, "", "CDATA", xkData)->setRawValue("d");
    Child(at, "", "COMMENT", xkComment)->setRawValue("c");
    // The same tree is spelled out by hand, so the reader is tested at this depth even where the
    // writer refuses to produce text.
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<n>";
    text += "deep<![CDATA[d]]><!--c-->";
    for (int i = 0; i < depth; ++i) text += "</n>";
    const std::string read = Testing::ParseError("<?xml?>" + text);
    if (depth <= VexarisXmlMaxDepth) {
      EXPECT_EQ(read, "(no error)") << depth;
      ExpectRoundTrip(doc, depth % 2 == 0, std::to_string(depth));
    } else {
      EXPECT_EQ(read.rfind("maximum depth of 256 nested nodes exceeded", 0), 0u) << read;
      EXPECT_EQ(SaveError(doc).rfind("maximum depth of 256 nested nodes exceeded at tag \"n\"", 0), 0u) << SaveError(doc);
    }
  }
}

TEST(XmlRoundTrip, NumbersComeBackBitForBit) {
  // Order matters: the index becomes part of the attribute name, and the checks on d0, d1, d3 and
  // s0 below expect 1/3, 2 to the power 53, DBL_MAX and FLT_MAX there.
  const double doubles[] = {1.0 / 3, 9007199254740992.0, DBL_MIN, DBL_MAX, -DBL_MAX, std::numeric_limits<double>::denorm_min(),
                            0.1, 0.1 + 0.2, -0.0, 0.0, 1e20, 1e15, 123456789012345678.0, 5e-324, 2.5, -1e-300,
                            std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};
  const float singles[] = {FLT_MAX, -FLT_MAX, FLT_MIN, std::numeric_limits<float>::denorm_min(), 0.1f, 1.0f / 3, -0.0f,
                           16777217.0f, 3e38f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN()};
  // Compares bits, since == would take -0.0 for 0.0. Two NaNs count as the same whatever their
  // payload. Singles widen to double exactly, so the same test serves both arrays.
  auto same = [](double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (std::isnan(a) && std::isnan(b)); };
  TVexarisXmlDocument doc;
  TVexarisXmlElement* e = Child(MakeDeclaration(doc), "", "n");
  for (std::size_t i = 0; i < std::size(doubles); ++i) e->addAttribute("d" + std::to_string(i), doubles[i]);
  for (std::size_t i = 0; i < std::size(singles); ++i) e->addAttribute("s" + std::to_string(i), singles[i]);
  TVexarisXmlDocument back;
  back.loadFromString(doc.saveToString(true));
  const TVexarisXmlElement* r = back.root()->find("n");
  ASSERT_NE(r, nullptr);
  for (std::size_t i = 0; i < std::size(doubles); ++i) {
    double d = 0;
    EXPECT_TRUE(r->getAttribute("d" + std::to_string(i), d)) << doubles[i];
    EXPECT_TRUE(same(d, doubles[i])) << r->getAttributeRaw("d" + std::to_string(i)) << " read as " << d;
  }
  for (std::size_t i = 0; i < std::size(singles); ++i) {
    float f = 0;
    EXPECT_TRUE(r->getAttribute("s" + std::to_string(i), f));
    EXPECT_TRUE(same(f, singles[i])) << r->getAttributeRaw("s" + std::to_string(i)) << " read as " << f;
  }
  // The checks above would also pass with needless extra digits, so the text is pinned too: 16
  // digits are enough for 1/3, and 17 for DBL_MAX.
  EXPECT_EQ(r->getAttributeRaw("d0"), "0.3333333333333333");
  EXPECT_EQ(r->getAttributeRaw("d1"), "9.007199254740992E15");
  EXPECT_EQ(r->getAttributeRaw("d3"), "1.7976931348623157E308");
  EXPECT_EQ(r->getAttributeRaw("s0"), "3.4028235E38");
  // A double past the single's range is no silent infinity.
  float f = 0;
  EXPECT_THROW(r->getAttribute("d3", f), EConvertError);
  e->addAttribute("big", 1e308);
  EXPECT_THROW(e->getAttribute("big", f), EConvertError);
}

namespace {

// Random documents: elements with prefixes declared or not, attributes, text, sections and
// comments, text of every class of character (bytes no document holds included), deep
// chains. A document either saves and reads back as it was, or holds something the reader
// would refuse and the save says so.
class TRandomDocument {
public:
  // One seed gives one document, so the seed in a failure label is enough to build it again.
  // mt19937 yields the same numbers everywhere, but distributions may differ between standard
  // libraries, so a seed is tied to the library it ran with.
  explicit TRandomDocument(std::uint32_t pSeed) : fRandom(pSeed) {}

  // Returns whether the document is expected to save. fUnwritable is raised wherever refused
  // content is put in, so a new kind of bad content must raise it as well, or the test would
  // expect a round trip that cannot happen.
  bool Build(TVexarisXmlDocument& pDoc) {
    fUnwritable = false;
    TVexarisXmlElement* root = MakeDeclaration(pDoc);
    const int top = Pick(1, 3);
    for (int i = 0; i < top; ++i) Element(root, 1, {});
    if (Pick(0, 30) == 0) {
      // A chain near the bound.
      TVexarisXmlElement* at = root;
      // Gives depths 254 to 257, of which only 257 passes the bound. The chain hangs directly on
      // the declaration as a further top element, so the random tree made before it adds nothing
      // to its depth.
      const int depth = Pick(VexarisXmlMaxDepth - 2, VexarisXmlMaxDepth + 1);
      for (int i = 0; i < depth; ++i) at = Child(at, "", "d");
      if (depth > VexarisXmlMaxDepth) fUnwritable = true;
    }
    return !fUnwritable;
  }

private:
  int Pick(int pLow, int pHigh) { return std::uniform_int_distribution<int>(pLow, pHigh)(fRandom); }

  std::string Text(bool pRareBad = true) {
    // These pieces do not raise the flag, so each must survive in every place Text is used: text,
    // attributes, CDATA, comments and namespace values. That includes ]]> inside a section, --
    // inside a comment, and control characters such as 01.
    static const char* const pieces[] = {"a", "Z", " ", "  ", "\t", "\r", "\n", "\r\n", "&", "<", ">", "\"", "'", "]]>", "--", "-->",
                                         "]]", "&amp;", "&#65;", "&#0;", "\x01", "\x1F", "\x7F", "\xC3\xA9", "\xC2\x85", "\xE2\x80\xA8",
                                         "\xF0\x9F\x98\x80", "\xEF\xBB\xBF", "\xEF\xBF\xBD", "=", "/", "?>", "<!--", "<![CDATA[", "x y"};
    std::string out;
    const int n = Pick(0, 6);
    for (int i = 0; i < n; ++i) {
      if (pRareBad && Pick(0, 60) == 0) {
        out += Bytes(Unreadable[Pick(0, static_cast<int>(std::size(Unreadable)) - 1)]);
        fUnwritable = true;
      } else {
        out += pieces[Pick(0, static_cast<int>(std::size(pieces)) - 1)];
      }
    }
    if (Pick(0, 40) == 0) out += std::string(Pick(1000, 5000), 'x');
    return out;
  }

  std::string Name() {
    static const char* const names[] = {"a", "b", "item", "x-y", "_z", "n.1", "\xC3\xA9l\xC3\xA9ment", "\xE4\xB8\xAD", "A9"};
    static const char* const bad[] = {"", "a b", "a>b", "a/b", "a=b", "1a", "a:b:c"};
    // A single bad name spoils the whole document and a tree draws many names, so raising this 1
    // in 81 chance cuts the number of writable documents the test counts.
    if (Pick(0, 80) == 0) {
      fUnwritable = true;
      return bad[Pick(0, static_cast<int>(std::size(bad)) - 1)];
    }
    return names[Pick(0, static_cast<int>(std::size(names)) - 1)];
  }

  // Adds one random node and, for a tag, its subtree. pDeclared is passed by value: a prefix
  // declared on this element reaches its children but not its siblings, which matches the scope of
  // a namespace declaration. By reference, siblings could use prefixes out of scope, and documents
  // expected to save would be refused.
  void Element(TVexarisXmlElement* pParent, int pDepth, std::vector<std::string> pDeclared) {
    std::string prefix;
    const int kind = Pick(0, 9);
    if (kind == 0 && pDepth > 1) {
      Child(pParent, "", "CDATA", xkData)->setRawValue(Text());
      return;
    }
    if (kind == 1 && pDepth > 1) {
      Child(pParent, "", "COMMENT", xkComment)->setRawValue(Text());
      return;
    }
    if (kind == 2 && !pDeclared.empty()) prefix = pDeclared[static_cast<std::size_t>(Pick(0, static_cast<int>(pDeclared.size()) - 1))];
    // Hits about 1 draw in 110: kind 3 is 1 in 10, and Pick(0, 10) gives 0 once in 11. The prefix
    // cannot match by chance, as the declared ones are p0 to p2.
    if (kind == 3 && Pick(0, 10) == 0) {
      prefix = "undeclared";
      fUnwritable = true;
    }
    TVexarisXmlElement* e = Child(pParent, prefix, Name());
    if (Pick(0, 3) == 0) {
      const std::string p = "p" + std::to_string(Pick(0, 2));
      TVexarisXmlNamespace::Create(e->document(), e, "", p)->setRawValue(Text());
      pDeclared.push_back(p);
    }
    const int attributes = Pick(0, 3);
    for (int i = 0; i < attributes; ++i) {
      std::string name = "at" + std::to_string(i);
      if (Pick(0, 5) == 0 && !pDeclared.empty()) name = pDeclared.back() + ":" + name;
      switch (Pick(0, 4)) {
        case 0: e->addAttribute(name, Number()); break;
        case 1: {
          const double d = Number();
          // Converting a finite double beyond the float range is undefined, so such values become
          // FLT_MAX with their sign kept: 1e308 gives FLT_MAX, -DBL_MAX gives -FLT_MAX. Infinities
          // and NaN convert as they are.
          e->addAttribute(name, std::isfinite(d) && std::fabs(d) > FLT_MAX ? std::copysign(FLT_MAX, static_cast<float>(d > 0 ? 1 : -1)) : static_cast<float>(d));
          break;
        }
        case 2: e->addAttribute(name, static_cast<std::int32_t>(fRandom())); break;
        default: e->setAttributeRaw(name, Text()); break;
      }
    }
    if (Pick(0, 1) == 0) e->setRawValue(Text());
    // Nodes stop at depth 6 with at most 3 children each, which keeps the tree small and far from
    // the depth bound; only the chain in Build comes near it.
    if (pDepth < 6) {
      const int children = Pick(0, 3);
      for (int i = 0; i < children; ++i) Element(e, pDepth + 1, pDeclared);
    }
  }

  double Number() {
    static const double edges[] = {0.0, -0.0, 1.0 / 3, DBL_MAX, -DBL_MAX, DBL_MIN, 5e-324, 9007199254740993.0, 1e20, 0.1,
                                   std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN(), 1e308, FLT_MAX, 16777217.0};
    if (Pick(0, 1) == 0) return edges[Pick(0, static_cast<int>(std::size(edges)) - 1)];
    // Any 64-bit pattern is taken as a double, so huge, tiny and denormal values and NaNs with odd
    // payloads can all occur.
    return std::bit_cast<double>(std::uniform_int_distribution<std::uint64_t>()(fRandom));
  }

  std::mt19937 fRandom;
  bool fUnwritable = false;
};

}  // namespace

TEST(XmlRoundTrip, RandomDocumentsReadBackAsWritten) {
  int written = 0, refused = 0;
  for (std::uint32_t seed = 1; seed <= 1500; ++seed) {
    TVexarisXmlDocument doc;
    // A fresh generator for each seed keeps documents independent: seed 900 gives the same
    // document without the 899 before it.
    TRandomDocument random(seed);
    const bool writable = random.Build(doc);
    const bool beautify = seed % 2 == 0;
    if (!writable) {
      EXPECT_NE(SaveError(doc, beautify), "(no error)") << "seed " << seed;
      ++refused;
      continue;
    }
    ExpectRoundTrip(doc, beautify, "seed " + std::to_string(seed));
    ++written;
    // Stops at the first writable document that fails, so its report is not buried. The counts
    // below may then fail too, because the loop ended early.
    if (HasFailure()) break;
  }
  // Both kinds of document were made.
  EXPECT_GT(written, 500);
  EXPECT_GT(refused, 50);
}
