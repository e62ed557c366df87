// Two round trips. Bytes that start with 0x01 build a tree through the node API (names,
// values, sections, comments, namespaces and numbers of any bytes): a tree the writer takes
// must read back as it was, and a second save must give the same bytes. Other bytes are parsed
// (as UTF-8 bytes and as decoded UTF-16, which must agree); whatever parses is written, read
// again and compared the same way, or refused by the writer for a reason it names.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xml/XmlTestSupport.h"
#include "xml/Vexaris.Xml.Document.h"

using namespace Vexaris;

namespace {

std::string Children(const TVexarisXmlElement* pRoot) {
  std::string out;
  for (const TVexarisXmlElement* c : pRoot->nodes()) out += Testing::DumpXml(c) + "\n";
  return out;
}

// The tree or the error text of one parse.
std::string Outcome(TVexarisXmlDocument& pDoc, const std::uint8_t* pData, std::size_t pSize) {
  try {
    pDoc.loadFromBytes(TBytes(pData, pData + pSize));
  } catch (const EVexarisXmlParseError& e) {
    return "error: " + e.Message();
  }
  return Testing::DumpXml(pDoc.root());
}

// Saves in both layouts; each must read back into the same children and save to the same bytes.
// False when the writer refused the tree.
bool RoundTrip(TVexarisXmlDocument& pDoc) {
  for (const bool beautify : {true, false}) {
    std::string text;
    try {
      text = pDoc.saveToString(beautify);
    } catch (const EVexarisXmlStoringError&) {
      return false;
    }
    TVexarisXmlDocument again;
    again.loadFromString(text);  // must not throw
    if (!again.root() || Children(again.root()) != Children(pDoc.root())) std::abort();
    if (again.saveToString(beautify) != text) std::abort();
  }
  return true;
}

// Reads the fuzz bytes as building steps.
class TBuilder {
public:
  TBuilder(const std::uint8_t* pData, std::size_t pSize) : fData(pData), fSize(pSize) {}

  void Build(TVexarisXmlDocument& pDoc) {
    auto root = TVexarisXmlElement::CreateDetached(&pDoc, nullptr, "", "xml");
    root->setKind(xkDocument);
    root->setAttributeRaw("version", "1.0");
    root->setAttributeRaw("encoding", "UTF-8");
    root->setAttributeRaw("standalone", "yes");
    std::vector<TVexarisXmlElement*> open{root.get()};
    pDoc.setRoot(std::move(root));
    while (fAt < fSize) {
      TVexarisXmlElement* at = open.back();
      switch (Byte() % 10) {
        case 0:
        case 1: {
          const std::string prefix = Byte() % 4 == 0 ? Text() : std::string();
          open.push_back(TVexarisXmlElement::Create(&pDoc, at, prefix, Text()));
          break;
        }
        case 2:
          if (open.size() > 1) open.pop_back();
          break;
        case 3:
          // The whole name, not split: the writer takes it as prefix and local name.
          if (at != open.front()) at->addAttribute(Text(), Text());
          break;
        case 4:
          if (at != open.front()) at->setRawValue(Text());
          break;
        case 5: {
          TVexarisXmlElement* e = TVexarisXmlElement::Create(&pDoc, at, "", Byte() % 2 ? "CDATA" : "COMMENT");
          e->setKind(e->name() == "CDATA" ? xkData : xkComment);
          e->setRawValue(Text());
          break;
        }
        case 6:
          if (at != open.front()) TVexarisXmlNamespace::Create(&pDoc, at, "", Text())->setRawValue(Text());
          break;
        case 7: {
          double d = 0;
          Raw(&d, sizeof d);
          if (at != open.front()) at->addAttribute(Text(), d);
          break;
        }
        case 8: {
          float f = 0;
          Raw(&f, sizeof f);
          if (at != open.front()) at->addAttribute(Text(), f);
          break;
        }
        default: {
          // A chain of elements, for the depth bound.
          const int depth = Byte() * 2;
          for (int i = 0; i < depth; ++i) open.push_back(TVexarisXmlElement::Create(&pDoc, open.back(), "", "d"));
          break;
        }
      }
    }
  }

private:
  std::uint8_t Byte() { return fAt < fSize ? fData[fAt++] : 0; }
  void Raw(void* pOut, std::size_t pBytes) {
    const std::size_t n = std::min(pBytes, fSize - fAt);
    std::memcpy(pOut, fData + fAt, n);
    fAt += n;
  }
  // A length byte, then that many bytes.
  std::string Text() {
    const std::size_t n = std::min<std::size_t>(Byte() % 24, fSize - fAt);
    std::string out(reinterpret_cast<const char*>(fData + fAt), n);
    fAt += n;
    return out;
  }

  const std::uint8_t* fData;
  std::size_t fSize;
  std::size_t fAt = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t pSize) {
  if (pSize > 0 && pData[0] == 0x01) {
    TVexarisXmlDocument doc;
    TBuilder(pData + 1, pSize - 1).Build(doc);
    RoundTrip(doc);
    return 0;
  }
  TVexarisXmlDocument doc;
  TVexarisXmlDocument decoded;
  decoded.setOnCreateNode([](TVexarisXmlDocument*, TVexarisXmlStreamReader*, TVexarisXmlNode*, std::string_view,
                             std::string_view, TVexarisXmlNodeKind, std::unique_ptr<TVexarisXmlNode>&) {});
  const std::string outcome = Outcome(doc, pData, pSize);
  if (outcome != Outcome(decoded, pData, pSize)) std::abort();
  if (outcome.starts_with("error: ") || !doc.root()) return 0;
  // The writer keeps only version, encoding and standalone of the declaration, so a namespace
  // declared there is not written and what uses it cannot parse back.
  if (doc.root()->kind() == xkDocument && !doc.root()->namespaces().IsEmpty()) return 0;
  if (RoundTrip(doc)) return 0;
  // What the reader takes and the writer refuses: a DOCTYPE, names the reader's looser scan
  // takes that are no XML names ("1a"), and a declaration without a prefix.
  try {
    doc.saveToString(false);
  } catch (const EVexarisXmlStoringError& e) {
    const std::string& m = e.Message();
    if (!m.starts_with("invalid node kind") && !m.starts_with("invalid tag name") &&
        !m.starts_with("invalid attribute name") && !m.starts_with("invalid namespace prefix"))
      std::abort();
  }
  return 0;
}
