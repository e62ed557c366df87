#pragma once
// Compact text form of a parsed tree, so test tables can state whole trees in one line:
//   element      name[attr=value ...]="text"{children}
//   declaration  ?xml[...]{...}   stylesheet ?xml-stylesheet[...]{...}
//   comment #c"..."   CDATA #d"..."   DOCTYPE #t"..."
#include <string>

#include "xml/Vexaris.Xml.Document.h"
#include "xml/Vexaris.Xml.Node.h"

namespace Vexaris::Testing {

inline std::string DumpXml(const TVexarisXmlElement* pNode) {
  if (!pNode) return "(none)";
  std::string out;
  switch (pNode->kind()) {
    case xkComment: return "#c\"" + pNode->getRawValue() + "\"";
    case xkData: return "#d\"" + pNode->getRawValue() + "\"";
    case xkDocType: return "#t\"" + pNode->getRawValue() + "\"";
    case xkDocument:
    case xkStylesheet: out = "?"; break;
    default: break;
  }
  out += pNode->getQualifiedName();
  if (!pNode->attributes().IsEmpty()) {
    out += "[";
    bool first = true;
    for (const TVexarisXmlAttribute* a : pNode->attributes()) {
      if (!first) out += " ";
      first = false;
      out += a->kind() == xkNamespace ? "xmlns:" + a->name() : a->getQualifiedName();
      out += "=" + a->getRawValue();
    }
    out += "]";
  }
  if (!pNode->getRawValue().empty()) out += "=\"" + pNode->getRawValue() + "\"";
  if (!pNode->nodes().IsEmpty()) {
    out += "{";
    bool first = true;
    for (const TVexarisXmlElement* c : pNode->nodes()) {
      if (!first) out += " ";
      first = false;
      out += DumpXml(c);
    }
    out += "}";
  }
  return out;
}

inline std::string ParseAndDump(const std::string& pText) {
  TVexarisXmlDocument doc;
  doc.loadFromString(pText);
  return DumpXml(doc.root());
}

// The message of the parse error pText raises, or "(no error)".
inline std::string ParseError(const std::string& pText) {
  try {
    TVexarisXmlDocument doc;
    doc.loadFromString(pText);
  } catch (const EVexarisXmlParseError& e) {
    return e.Message();
  }
  return "(no error)";
}

}  // namespace Vexaris::Testing
