// Writing the node tree: elements, the declaration and stylesheet instruction, CDATA
// sections, comments, attributes and namespace declarations.
#include <cstring>

#include "rtl/Format.h"
#include "rtl/Text.h"
#include "xml/Vexaris.Xml.Document.h"
#include "xml/Vexaris.Xml.Node.h"
#include "xml/Vexaris.Xml.Parser.Scan.h"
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

// Why the reader would refuse pText, or null: a NUL, bytes that are not UTF-8, U+FFFE or
// U+FFFF. None of them has a reference the reader takes, so they are refused, not escaped.
// A NUL anywhere is named before any other fault. One pass, plain ASCII 16 bytes at a time.
const char* Unreadable(std::string_view pText) {
  static constexpr const char* Nul = "invalid character (#$0000)";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(pText.data());
  const std::size_t size = pText.size();
  for (std::size_t i = 0; i < size;) {
    i += XmlScan::PlainAsciiRun(bytes + i, size - i);
    if (i >= size) break;
    if (bytes[i] == 0) return Nul;
    const int len = XmlScan::SequenceAt(bytes + i, size - i);
    if (len == 0 || XmlScan::IsNonCharacter(bytes + i, len)) {
      if (std::memchr(bytes + i, 0, size - i)) return Nul;
      if (len == 0) return "invalid UTF-8 data";
      return bytes[i + 2] == 0xBE ? "invalid character (#$FFFE)" : "invalid character (#$FFFF)";
    }
    i += static_cast<std::size_t>(len);
  }
  return nullptr;
}

// An XML name without a prefix, in the bytes the reader takes as one name: a letter, "_" or a
// character beyond ASCII first, then those, digits, "-" and ".".
bool IsName(std::string_view pName) {
  if (pName.empty()) return false;
  const auto first = static_cast<std::uint8_t>(pName[0]);
  if (first < 0x80 && !((first | 0x20) >= 'a' && (first | 0x20) <= 'z') && first != '_') return false;
  for (const char c : pName)
    if (!XmlScan::NameBytes[static_cast<std::uint8_t>(c)]) return false;
  return !Unreadable(pName);
}

// What the writer found of a name once (a document shares one name among all its nodes of that
// name, so most names are checked once per document, not once per node).
constexpr std::uint8_t NameChecked = 1, LocalIsName = 2, PrefixIsName = 4;

[[gnu::noinline]] std::uint8_t CheckName(const TVexarisXmlName& pName) {
  std::uint8_t checks = NameChecked;
  if (IsName(pName.Local)) checks |= LocalIsName;
  if (pName.Prefix.empty() || IsName(pName.Prefix)) checks |= PrefixIsName;
  pName.Checks.store(checks, std::memory_order_relaxed);
  return checks;
}

// Whether a name is plain: an XML name, and its prefix empty or one. The hot paths of the
// writer test only this; the rest is done out of line.
bool PlainName(const TVexarisXmlName& pName) {
  std::uint8_t checks = pName.Checks.load(std::memory_order_relaxed);
  if (!checks) checks = CheckName(pName);
  return (checks & (LocalIsName | PrefixIsName)) == (LocalIsName | PrefixIsName) && pName.Prefix.empty();
}

std::string OwnerName(const TVexarisXmlNode* pNode) {
  const TVexarisXmlNode* parent = pNode->parent();
  return parent ? parent->getQualifiedName() : std::string();
}

[[noreturn]] void Refuse(const TVexarisXmlNode* pNode, const TVexarisXmlStreamWriter& pStream, const std::string& pMessage) {
  throw EVexarisXmlStoringError(pNode->document(), &pStream, pMessage);
}

// Content the reader would refuse: the message says what and where (pWhere() makes that text,
// only then).
template <class TWhere>
[[gnu::noinline]] void CheckContent(const TVexarisXmlNode* pNode, const TVexarisXmlStreamWriter& pStream, std::string_view pText,
                  const TWhere& pWhere) {
  if (const char* why = Unreadable(pText)) Refuse(pNode, pStream, std::string(why) + " in " + pWhere());
}

// The refusals of the element and attribute writers, out of their hot paths.
[[gnu::noinline, noreturn]] void RefuseDepth(const TVexarisXmlNode* pNode, const TVexarisXmlStreamWriter& pStream) {
  Refuse(pNode, pStream,
         Format("maximum depth of %d nested nodes exceeded at tag \"%s\"", {VexarisXmlMaxDepth, pNode->getQualifiedName()}));
}

// What the reader takes as the same element: XML names and a declared prefix.
[[gnu::noinline]] void CheckTagName(const TVexarisXmlNode* pNode, const TVexarisXmlName& pNames,
                                    const TVexarisXmlStreamWriter& pStream) {
  const std::uint8_t checks = pNames.Checks.load(std::memory_order_relaxed);
  if ((checks & (LocalIsName | PrefixIsName)) != (LocalIsName | PrefixIsName))
    Refuse(pNode, pStream, Format("invalid tag name \"%s\"", {pNode->getQualifiedName()}));
  if (!pNames.Prefix.empty() && !pNode->defined(pNames.Prefix))
    Refuse(pNode, pStream, Format("namespace \"%s\" not defined for tag \"%s\"", {pNames.Prefix, pNames.Local}));
}

// What the reader takes as the same attribute. A local name that is an XML name holds no ':';
// any other name gets the whole check, which also says what is wrong with it.
[[gnu::noinline]] void CheckAttributeName(const TVexarisXmlNode* pNode, const TVexarisXmlName& pNames,
                                          const TVexarisXmlStreamWriter& pStream) {
  const std::string qname = pNode->getQualifiedName();
  std::string_view prefix = pNames.Prefix, local = pNames.Local;
  const std::uint8_t checks = pNames.Checks.load(std::memory_order_relaxed);
  if ((checks & (LocalIsName | PrefixIsName)) != (LocalIsName | PrefixIsName)) {
    // A name given whole ("xml:lang") is read back as prefix and local name: checked as such.
    if (prefix.empty() && local.find(':') != std::string_view::npos) {
      prefix = local.substr(0, local.find(':'));
      local.remove_prefix(prefix.size() + 1);
      if (prefix.empty()) prefix = ":";
    }
    if ((!prefix.empty() && !IsName(prefix)) || !IsName(local))
      Refuse(pNode, pStream, Format("invalid attribute name \"%s\" of tag \"%s\"", {qname, OwnerName(pNode)}));
  }
  if (prefix == "xmlns")
    Refuse(pNode, pStream, Format("attribute \"%s\" of tag \"%s\" would read back as a namespace declaration",
                                  {qname, OwnerName(pNode)}));
  if (!prefix.empty() && !pNode->defined(prefix))
    Refuse(pNode, pStream,
           Format("namespace \"%s\" not defined for attribute \"%s\"", {std::string(prefix), std::string(local)}));
}

}  // namespace

void TVexarisXmlElement::writeAttributes(TVexarisXmlStreamWriter& pStream) const {
  if (fAttributes)
    for (const TVexarisXmlAttribute* attr : *fAttributes) attr->toStream(pStream);
}

void TVexarisXmlElement::writeChildren(TVexarisXmlStreamWriter& pStream) const {
  if (!fNodes) return;
  const TVexarisXmlElement* previous = nullptr;
  for (const TVexarisXmlElement* child : *fNodes) {
    // Two separate sections stay separate: a blank between them is not text to the reader.
    if (previous && !pStream.beautified() && ReadsAsContinuation(previous, child)) pStream.write(" ");
    child->toStream(pStream);
    previous = child;
  }
}

void TVexarisXmlElement::writeElement(TVexarisXmlStreamWriter& pStream) const {
  const bool beautify = pStream.beautified();
  const TVexarisXmlName& names = *fNames;
  // Elements nest as deep as the reader takes them, and no deeper.
  if (pStream.enter() > VexarisXmlMaxDepth) RefuseDepth(this, pStream);
  // What the reader takes as the same element: XML names, a declared prefix, readable text
  // (checked as it is written).
  if (!PlainName(names)) CheckTagName(this, names, pStream);
  pStream.write("<", beautify);
  pStream.writeName(names.Prefix, names.Local);
  writeAttributes(pStream);
  const std::string_view text = rawView();
  if ((fNodes && !fNodes->IsEmpty()) || !text.empty()) {
    pStream.write(">");
    if (!text.empty() && !pStream.writeText(text))
      CheckContent(this, pStream, text, [&] { return Format("the text of tag \"%s\"", {getQualifiedName()}); });
    if (fNodes) {
      if (beautify) pStream.crlf();
      pStream.indent();
      writeChildren(pStream);
      pStream.outdent();
    }
    pStream.write("</", fNodes && beautify);
    pStream.writeName(names.Prefix, names.Local);
    pStream.write(">");
  } else {
    pStream.write(" />");
  }
  if (beautify) pStream.crlf();
  pStream.leave();
}

void TVexarisXmlElement::toStream(TVexarisXmlStreamWriter& pStream) const {
  const bool beautify = pStream.beautified();
  switch (kind()) {
    case xkDefault:
      writeElement(pStream);
      return;
    case xkDocument: {
      // Only the root: the reader refuses a second declaration.
      if (parent()) Refuse(this, pStream, "invalid node kind");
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
        if (attr && (i != 1 || SameText(attr->rawView(), Defaults[i]))) {
          if (!pStream.writeAttributeValue(attr->rawView()))
            CheckContent(attr, pStream, attr->rawView(), [&] { return Format("attribute \"%s\" of the declaration", {Names[i]}); });
        } else {
          pStream.write(Defaults[i]);
        }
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
      CheckContent(this, pStream, rawView(), [&] { return Format("a CDATA section of tag \"%s\"", {OwnerName(this)}); });
      pStream.write("<![CDATA[", beautify);
      pStream.writeCData(rawView());
      pStream.write("]]>");
      if (beautify) pStream.crlf();
      return;
    case xkComment:
      CheckContent(this, pStream, rawView(), [&] { return Format("a comment of tag \"%s\"", {OwnerName(this)}); });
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
  const TVexarisXmlName& names = *fNames;
  if (!PlainName(names)) CheckAttributeName(this, names, pStream);
  pStream.write(" ");
  pStream.writeName(names.Prefix, names.Local);
  pStream.write("=\"");
  if (!pStream.writeAttributeValue(rawView()))
    CheckContent(this, pStream, rawView(),
                 [&] { return Format("attribute \"%s\" of tag \"%s\"", {getQualifiedName(), OwnerName(this)}); });
  pStream.write("\"");
}

void TVexarisXmlNamespace::toStream(TVexarisXmlStreamWriter& pStream) const {
  // The reader takes a plain "xmlns" as an attribute of that name: a declaration without a
  // prefix would come back as something else.
  if (!IsName(name()))
    Refuse(this, pStream, Format("invalid namespace prefix \"%s\" declared on tag \"%s\"", {name(), OwnerName(this)}));
  pStream.write(" xmlns:");
  pStream.write(name());
  pStream.write("=\"");
  if (!pStream.writeAttributeValue(rawView()))
    CheckContent(this, pStream, rawView(), [&] { return Format("namespace \"%s\" of tag \"%s\"", {name(), OwnerName(this)}); });
  pStream.write("\"");
}

}  // namespace Vexaris
