// Parses arbitrary bytes. Whatever parses must also save, and the saved text must parse back
// into the same tree: that catches escaping and joining faults, not only crashes. UTF-8 is
// parsed as bytes, decoded text as UTF-16 (a creation handler forces that): both must agree.
#include <cstdint>
#include <cstdlib>
#include <string>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t pSize) {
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
  std::string text;
  try {
    text = doc.saveToString(true);
  } catch (const EVexarisXmlStoringError&) {
    return 0;  // a DOCTYPE cannot be written
  }
  TVexarisXmlDocument again;
  again.loadFromString(text);  // must not throw
  if (!again.root() || Children(again.root()) != Children(doc.root())) std::abort();
  // The plain form parses too.
  TVexarisXmlDocument plain;
  plain.loadFromString(doc.saveToString(false));
  return 0;
}
