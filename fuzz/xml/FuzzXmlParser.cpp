// Parses arbitrary bytes. Whatever parses must also save, and the saved text must parse back
// into the same tree: that catches escaping and joining faults, not only crashes.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t pSize) {
  TVexarisXmlDocument doc;
  try {
    doc.loadFromBytes(TBytes(pData, pData + pSize));
  } catch (const EVexarisXmlParseError&) {
    return 0;
  }
  if (!doc.root()) return 0;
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
