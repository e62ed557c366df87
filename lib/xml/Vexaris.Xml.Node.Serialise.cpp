// Writing the node tree: elements, the declaration and stylesheet instruction, CDATA
// sections, comments, attributes and namespace declarations.
#include "rtl/Text.h"
#include "xml/Vexaris.Xml.Document.h"
#include "xml/Vexaris.Xml.Node.h"
#include "xml/Vexaris.Xml.Writer.h"

namespace Vexaris {

namespace {

// Whether pNext, written right behind pPrevious, would read back as the second half of a
// section split around its end marker (see the writer), and so be joined with it.
bool ReadsAsContinuation(const TVexarisXmlElement* pPrevious, const TVexarisXmlElement* pNext) {
  if (pPrevious->kind() != pNext->kind()) return false;
  const std::string_view tail = pPrevious->kind() == xkData ? "]]" : pPrevious->kind() == xkComment ? "--" : "";
  return !tail.empty() && pPrevious->rawView().ends_with(tail) && pNext->rawView().starts_with('>');
}

}  // namespace

void TVexarisXmlElement::writeAttributes(TVexarisXmlStreamWriter& pStream) const {
  if (fAttributes)
    for (const TVexarisXmlAttribute* attr : *fAttributes) attr->toStream(pStream);
}

void TVexarisXmlElement::writeChildren(TVexarisXmlStreamWriter& pStream) const {
  if (!fNodes) return;
  if (pStream.enter() > VexarisXmlMaxDepth)
    throw EVexarisXmlStoringError(document(), &pStream, "maximum depth of nested nodes exceeded");
  const TVexarisXmlElement* previous = nullptr;
  for (const TVexarisXmlElement* child : *fNodes) {
    // Two separate sections stay separate: a blank between them is not text to the reader.
    if (previous && !pStream.beautified() && ReadsAsContinuation(previous, child)) pStream.write(" ");
    child->toStream(pStream);
    previous = child;
  }
  pStream.leave();
}

void TVexarisXmlElement::writeElement(TVexarisXmlStreamWriter& pStream) const {
  const bool beautify = pStream.beautified();
  const std::string qname = getQualifiedName();
  pStream.write("<", beautify);
  pStream.write(qname);
  writeAttributes(pStream);
  const std::string_view text = rawView();
  if ((fNodes && !fNodes->IsEmpty()) || !text.empty()) {
    pStream.write(">");
    if (!text.empty()) pStream.writeText(text);
    if (fNodes) {
      if (beautify) pStream.crlf();
      pStream.indent();
      writeChildren(pStream);
      pStream.outdent();
    }
    pStream.write("</", fNodes && beautify);
    pStream.write(qname);
    pStream.write(">");
  } else {
    pStream.write(" />");
  }
  if (beautify) pStream.crlf();
}

void TVexarisXmlElement::toStream(TVexarisXmlStreamWriter& pStream) const {
  const bool beautify = pStream.beautified();
  switch (kind()) {
    case xkDefault:
      writeElement(pStream);
      return;
    case xkDocument: {
      pStream.write("<?", beautify);
      pStream.write(getQualifiedName());
      static constexpr std::string_view Names[] = {"version", "encoding", "standalone"};
      static constexpr std::string_view Defaults[] = {"1.0", "UTF-8", "yes"};
      for (int i = 0; i < 3; ++i) {
        const TVexarisXmlAttribute* attr = findAttribute(Names[i]);
        pStream.write(" ");
        pStream.write(Names[i]);
        pStream.write("=\"");
        // The text is always written as UTF-8: a declaration naming another encoding would
        // make other readers decode it wrongly.
        if (attr && (i != 1 || SameText(attr->rawView(), Defaults[i])))
          pStream.writeAttributeValue(attr->rawView());
        else
          pStream.write(Defaults[i]);
        pStream.write("\"");
      }
      pStream.write("?>");
      if (beautify) pStream.crlf();
      writeChildren(pStream);
      return;
    }
    case xkStylesheet:
      pStream.write("<?", beautify);
      pStream.write(getQualifiedName());
      writeAttributes(pStream);
      pStream.write("?>");
      if (beautify) pStream.crlf();
      writeChildren(pStream);
      return;
    case xkData:
      pStream.write("<![CDATA[", beautify);
      pStream.writeCData(rawView());
      pStream.write("]]>");
      if (beautify) pStream.crlf();
      return;
    case xkComment:
      pStream.write("<!--", beautify);
      pStream.writeComment(rawView());
      pStream.write("-->");
      if (beautify) pStream.crlf();
      return;
    default:
      throw EVexarisXmlStoringError(document(), &pStream, "invalid node kind");
  }
}

void TVexarisXmlAttribute::toStream(TVexarisXmlStreamWriter& pStream) const {
  pStream.write(" ");
  pStream.write(getQualifiedName());
  pStream.write("=\"");
  pStream.writeAttributeValue(rawView());
  pStream.write("\"");
}

void TVexarisXmlNamespace::toStream(TVexarisXmlStreamWriter& pStream) const {
  pStream.write(name().empty() ? " xmlns" : " xmlns:");
  pStream.write(name());
  pStream.write("=\"");
  pStream.writeAttributeValue(rawView());
  pStream.write("\"");
}

}  // namespace Vexaris
