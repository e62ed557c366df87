// Real XML files, read by our parser and by libxml2: the element trees must match in names,
// attributes and values, and a save and reload must keep our tree unchanged.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <string>

#include "XmlTestSupport.h"
#include "xml/Vexaris.Xml.Document.h"

using namespace Vexaris;

namespace {

// One object is passed by reference through the whole recursion of Compare, so it ends up with
// totals for the file, or for the part walked before the first difference.
struct TCounts {
  std::size_t Elements = 0;
  std::size_t Attributes = 0;
};

std::string Name(const xmlNode* pNode) {
  std::string name;
  // libxml2 stores the prefix apart from the local name. They are joined again to match
  // getQualifiedName: prefix "a" and name "b" give "a:b".
  if (pNode->ns && pNode->ns->prefix) name = std::string(reinterpret_cast<const char*>(pNode->ns->prefix)) + ":";
  return name + reinterpret_cast<const char*>(pNode->name);
}

std::map<std::string, std::string> Attributes(const xmlNode* pNode) {
  // A map sorts by name, so the order in which attributes were written does not count in the
  // comparison.
  std::map<std::string, std::string> result;
  for (const xmlAttr* a = pNode->properties; a; a = a->next) {
    std::string name;
    if (a->ns && a->ns->prefix) name = std::string(reinterpret_cast<const char*>(a->ns->prefix)) + ":";
    name += reinterpret_cast<const char*>(a->name);
    // The last argument asks for entities to be replaced by their text. The string is allocated
    // for the caller, hence xmlFree, and it can be null for an empty value, which is stored as "".
    xmlChar* value = xmlNodeListGetString(a->doc, a->children, 1);
    result[name] = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
  }
  return result;
}

// Namespace declarations are not attributes to libxml2, the default one included.
std::map<std::string, std::string> Attributes(const TVexarisXmlElement* pNode) {
  std::map<std::string, std::string> result;
  for (const TVexarisXmlAttribute* a : pNode->attributes())
    if (a->kind() == xkAttribute && a->getQualifiedName() != "xmlns") result[a->getQualifiedName()] = a->getRawValue();
  return result;
}

// Walks both trees side by side; returns the path of the first difference, or "".
std::string Compare(const TVexarisXmlElement* pOurs, const xmlNode* pTheirs, const std::string& pPath, TCounts& pCounts) {
  // The path is built from libxml2's names. The walk is depth first in document order, so a
  // mismatch two levels down reads like "/a/b: attributes differ".
  const std::string path = pPath + "/" + Name(pTheirs);
  ++pCounts.Elements;
  if (pOurs->getQualifiedName() != Name(pTheirs)) return path + ": name " + pOurs->getQualifiedName();
  const auto ours = Attributes(pOurs);
  pCounts.Attributes += ours.size();
  if (ours != Attributes(pTheirs)) return path + ": attributes differ";
  // Both sides are reduced to elements, here by kind and below by node type, so that other nodes
  // between them cannot shift the pairing by index.
  std::vector<const TVexarisXmlElement*> ourChildren;
  for (const TVexarisXmlElement* c : pOurs->nodes())
    if (c->kind() == xkDefault) ourChildren.push_back(c);
  std::size_t i = 0;
  for (const xmlNode* c = pTheirs->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (i >= ourChildren.size()) return path + ": fewer children";
    if (auto diff = Compare(ourChildren[i++], c, path, pCounts); !diff.empty()) return diff;
  }
  // By now i is the number of element children libxml2 has. With three of ours against two of
  // theirs, i is 2 and the result is "more children".
  return i == ourChildren.size() ? "" : path + ": more children";
}

// The document's root is a holder above the real top element, with the DOCTYPE as one of its
// nodes, so the first element of the default kind is looked for. The pointer refers into pDoc,
// which must outlive it.
const TVexarisXmlElement* TopElement(const TVexarisXmlDocument& pDoc) {
  if (!pDoc.root()) return nullptr;
  for (const TVexarisXmlElement* c : pDoc.root()->nodes())
    if (c->kind() == xkDefault) return c;
  return nullptr;
}

void CheckFile(const std::string& pPath, bool pBothLayouts = true) {
  SCOPED_TRACE(pPath);
  TVexarisXmlDocument ours;
  ours.loadFromFile(pPath);
  // The options forbid network access and keep libxml2's own messages out of the test output; a
  // failed parse shows as null below.
  xmlDoc* theirs = xmlReadFile(pPath.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
  ASSERT_NE(theirs, nullptr);
  const TVexarisXmlElement* top = TopElement(ours);
  ASSERT_NE(top, nullptr);
  TCounts counts;
  // Compare reads libxml2's tree in place, so that tree is freed only after this check.
  EXPECT_EQ(Compare(top, xmlDocGetRootElement(theirs), "", counts), "");
  xmlFreeDoc(theirs);
  EXPECT_GT(counts.Elements, 0u);

  // What we write we read back as the same tree. A DOCTYPE cannot be written: it goes first.
  while (TVexarisXmlElement* doctype = ours.root()->find("DOCTYPE")) ours.root()->remove(doctype);
  // The beautified layout comes first. Without pBothLayouts the loop stops before the compact one,
  // so a single save and reload is made.
  for (const bool beautify : {true, false}) {
    if (!beautify && !pBothLayouts) break;
    TVexarisXmlDocument again;
    again.loadFromString(ours.saveToString(beautify));
    EXPECT_EQ(Testing::DumpXml(TopElement(again)), Testing::DumpXml(top));
  }
}

// A fatal assertion inside CheckFile leaves only that call, so the remaining files are still
// checked, and its trace names the file that failed.
TEST(XmlFiles, HandWrittenFixtures) {
  for (const char* name : {"dialogue.xml", "features.xml", "utf16.xml", "other-tools.xml"})
    CheckFile(std::string(VEXARIS_TEST_DATA) + "/xml/" + name);
}

TEST(XmlFiles, FixtureContent) {
  TVexarisXmlDocument doc;
  doc.loadFromFile(std::string(VEXARIS_TEST_DATA) + "/xml/features.xml");
  const TVexarisXmlElement* book = TopElement(doc)->find("book");
  ASSERT_NE(book, nullptr);
  EXPECT_EQ(book->find("title")->getRawValue(), "Caf\xC3\xA9 \xE2\x98\xBA <notes>");
  EXPECT_EQ(book->find("note")->nodes()[0]->getRawValue(), "raw <markup> & ]]> split");
  // The literal is split before "e" because a hex escape takes every hex digit that follows it,
  // and "e" is one.
  EXPECT_EQ(book->find("gr\xC3\xB6\xC3\x9F" "e")->getAttributeRaw("wert"), "sehr \"gro\xC3\x9F\"");
  EXPECT_EQ(doc.root()->find("DOCTYPE")->kind(), xkDocType);
}

// Our text is UTF-8 whatever the loaded declaration said; the saved declaration must say so, or
// other readers decode the text wrongly.
TEST(XmlFiles, SavedDeclarationNamesTheEncodingOfItsBytes) {
  TVexarisXmlDocument doc;
  doc.loadFromString("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>gr\xC3\xBC\xC3\x9F" "e</a>");
  for (const bool beautify : {true, false}) {
    const std::string saved = doc.saveToString(beautify);
    // No encoding is passed in, so libxml2 goes by the saved declaration. Were that still
    // ISO-8859-1, the two bytes C3 BC would be read as two characters and the text below would
    // differ.
    xmlDoc* theirs = xmlReadMemory(saved.data(), static_cast<int>(saved.size()), nullptr, nullptr,
                                   XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
    ASSERT_NE(theirs, nullptr);
    // The content comes back as a newly allocated UTF-8 string, freed separately from the
    // document.
    xmlChar* text = xmlNodeGetContent(xmlDocGetRootElement(theirs));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text)), "gr\xC3\xBC\xC3\x9F" "e");
    xmlFree(text);
    xmlFreeDoc(theirs);
  }
  // The tree keeps what the file said.
  EXPECT_EQ(doc.root()->getAttributeRaw("encoding"), "ISO-8859-1");
}

// Large files that Debian packages install; a file that is not there is skipped.
class XmlInstalledFiles : public testing::TestWithParam<const char*> {};

TEST_P(XmlInstalledFiles, MatchLibxml2) {
  if (!std::filesystem::exists(GetParam())) GTEST_SKIP() << GetParam() << " is not installed";
  // Only the beautified layout is saved and reloaded for these large files.
  CheckFile(GetParam(), false);
}

INSTANTIATE_TEST_SUITE_P(Debian, XmlInstalledFiles,
                         testing::Values("/usr/share/X11/xkb/rules/evdev.xml", "/usr/share/X11/xkb/rules/base.extras.xml",
                                         "/usr/share/xml/iso-codes/iso_639-3.xml",
                                         "/usr/share/xml/iso-codes/iso_3166-1.xml",
                                         "/usr/share/mime/packages/freedesktop.org.xml",
                                         "/usr/share/wayland/wayland.xml"),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names. stem() drops just the last extension, so "base.extras.xml"
                           // becomes "base.extras" and then "base_extras". Names must also stay
                           // distinct after the replacement.
                           std::string name = std::filesystem::path(info.param).stem().string();
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
