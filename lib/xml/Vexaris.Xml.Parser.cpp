// The parse rules: markup, text, attributes and namespace scope over the reader's text.
#include "xml/Vexaris.Xml.Parser.h"

#include <algorithm>

#include "rtl/Format.h"
#include "rtl/Text.h"
#include "xml/Vexaris.Xml.Document.h"

namespace Vexaris {

namespace {

bool IsBlank(std::int32_t c) { return c == 8 || c == 9 || c == 10 || c == 13 || c == 32; }

bool IsTokenChar(std::int32_t c) {
  if (c >= 0x80) return c != 0xFFFE && c != 0xFFFF;
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

// Characters that cannot stand in a document.
bool IsInvalidChar(std::int32_t c) { return c == 0 || c == 0xFFFE || c == 0xFFFF; }

// UTF-16 to UTF-8; the reader has already rejected unpaired surrogates. The output's size is
// counted first, so a run costs at most one allocation, and bytes go out through a small
// buffer instead of one append per character.
void AppendUtf16(std::string& pOut, std::u16string_view pText) {
  std::size_t bytes = 0;
  for (const char16_t u : pText) bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;  // a pair's two units make 4
  pOut.reserve(pOut.size() + bytes);
  char buffer[256];
  std::size_t n = 0;
  for (std::size_t i = 0; i < pText.size(); ++i) {
    if (n > sizeof(buffer) - 4) {
      pOut.append(buffer, n);
      n = 0;
    }
    std::uint32_t c = pText[i];
    if (c < 0x80) {
      buffer[n++] = static_cast<char>(c);
      continue;
    }
    if (c < 0x800) {
      buffer[n++] = static_cast<char>(0xC0 | (c >> 6));
      buffer[n++] = static_cast<char>(0x80 | (c & 0x3F));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < pText.size() && pText[i + 1] >= 0xDC00 && pText[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (pText[i + 1] - 0xDC00);
      ++i;
      buffer[n++] = static_cast<char>(0xF0 | (c >> 18));
      buffer[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    } else {
      if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
      buffer[n++] = static_cast<char>(0xE0 | (c >> 12));
    }
    buffer[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buffer[n++] = static_cast<char>(0x80 | (c & 0x3F));
  }
  pOut.append(buffer, n);
}

std::string ToUtf8(std::u16string_view pText) {
  std::string out;
  AppendUtf16(out, pText);
  return out;
}

// The code point of a reference body ("lt", "#65", "#x41"), or 0 when it is none we expand.
std::uint32_t Reference(std::u16string_view pBody) {
  if (pBody == u"lt") return '<';
  if (pBody == u"gt") return '>';
  if (pBody == u"amp") return '&';
  if (pBody == u"quot") return '"';
  if (pBody == u"apos") return '\'';
  if (pBody.size() < 2 || pBody[0] != u'#') return 0;
  const bool hex = pBody[1] == u'x';
  std::size_t i = hex ? 2 : 1;
  if (i >= pBody.size()) return 0;
  std::uint32_t cp = 0;
  for (; i < pBody.size(); ++i) {
    const char16_t c = pBody[i];
    std::uint32_t digit;
    if (c >= u'0' && c <= u'9')
      digit = c - u'0';
    else if (hex && c >= u'a' && c <= u'f')
      digit = c - u'a' + 10;
    else if (hex && c >= u'A' && c <= u'F')
      digit = c - u'A' + 10;
    else
      return 0;
    cp = cp * (hex ? 16 : 10) + digit;
    if (cp > 0x10FFFF) return 0;
  }
  if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return 0;
  return cp;
}

// Appends pText to pOut with the predefined entities and character references expanded;
// anything else that looks like a reference is kept as written.
void AppendDecoded(std::string& pOut, std::u16string_view pText) {
  // Reference bodies are short: the ';' is looked for only this far, so a '&' without a near
  // ';' costs a constant, not a scan to the end of the text.
  constexpr std::size_t MaxReference = 10;
  std::size_t i = 0;
  while (i < pText.size()) {
    const std::size_t next = pText.find(u'&', i);
    if (next == std::u16string_view::npos) {
      AppendUtf16(pOut, pText.substr(i));
      return;
    }
    AppendUtf16(pOut, pText.substr(i, next - i));
    const std::u16string_view window = pText.substr(next + 1, MaxReference);
    const std::size_t semi = window.find(u';');
    const std::uint32_t cp = semi != std::u16string_view::npos ? Reference(window.substr(0, semi)) : 0;
    if (cp != 0) {
      AppendUtf8(pOut, cp);
      i = next + 1 + semi + 1;
    } else {
      pOut.push_back('&');
      i = next + 1;
    }
  }
}

std::string DecodeText(std::u16string_view pText) {
  std::string out;
  AppendDecoded(out, pText);
  return out;
}

std::u16string_view Trim(std::u16string_view pText) {
  std::size_t first = 0, last = pText.size();
  while (first < last && pText[first] <= 0x20) ++first;
  while (last > first && pText[last - 1] <= 0x20) --last;
  return pText.substr(first, last - first);
}

}  // namespace

TVexarisXmlParser::TVexarisXmlParser(TVexarisXmlDocument& pDocument, TVexarisXmlStreamReader& pReader)
    : fDocument(pDocument), fReader(pReader) {}

TVexarisXmlParser::~TVexarisXmlParser() = default;

void TVexarisXmlParser::Fail(const std::string& pMessage) {
  fReader.setPosition(fPos);
  throw EVexarisXmlParseError(&fDocument, &fReader, pMessage);
}

void TVexarisXmlParser::FailFmt(const std::string& pMessage, std::initializer_list<TValue> pArgs) {
  fReader.setPosition(fPos);
  throw EVexarisXmlParseError::CreateFmt(&fDocument, &fReader, pMessage, pArgs);
}

void TVexarisXmlParser::FailChar(std::int32_t pChar) {
  FailFmt("invalid character (#$%.4X)", {static_cast<std::int32_t>(pChar)});
}

void TVexarisXmlParser::Parse() {
  try {
    fReader.BufferAll();
  } catch (const EVexarisXmlEncodingError& e) {
    throw EVexarisXmlParseError(&fDocument, e.Index(), e.Message());
  }
  Resync();
  Content(nullptr, 1);
  fReader.setPosition(fPos);
  fPending.erase(fPending.begin(), fPending.begin() + static_cast<std::ptrdiff_t>(fDropPending));
  if (fPending.empty()) return;
  // Without a declaration the top-level nodes go under one made up for them, so the document
  // still has a root that users and the writer handle the usual way.
  if (!fDocument.fRoot) {
    auto root = XmlNodeClass(&fDocument, nullptr, "", "xml");
    if (!root) RaiseInvalidCast();
    root->setKind(xkDocument);
    root->setClosed(true);
    fDocument.setRoot(std::move(root));
  }
  for (auto& node : fPending) fDocument.fRoot->add(std::move(node));
  fPending.clear();
}

void TVexarisXmlParser::Resync() {
  // A handler may have read on (or even emptied the reader): continue from where it stands.
  const std::u16string& text = fReader.BufferedText();
  fText = text.data();
  fLength = static_cast<std::int64_t>(text.size());
  fPos = std::clamp<std::int64_t>(fReader.position(), 0, fLength);
}

void TVexarisXmlParser::CheckText(std::int64_t pFrom, std::int64_t pTo) {
  for (std::int64_t i = pFrom; i < pTo; ++i)
    if (IsInvalidChar(fText[i])) {
      fPos = i;
      FailChar(fText[i]);
    }
}

std::u16string_view TVexarisXmlParser::Token() {
  while (fPos < fLength && IsBlank(fText[fPos])) ++fPos;
  if (fPos >= fLength || fText[fPos] == 0) return {};
  if (!IsTokenChar(fText[fPos])) Fail("invalid character for token");
  const std::int64_t start = fPos;
  while (fPos < fLength && IsTokenChar(fText[fPos])) ++fPos;
  return {fText + start, static_cast<std::size_t>(fPos - start)};
}

void TVexarisXmlParser::QualifiedName(std::string& pPrefix, std::string& pName) {
  pPrefix.clear();
  pName = ToUtf8(Token());
  if (Cur() == ':') {
    ++fPos;
    pPrefix = std::move(pName);
    // "prefix:" followed by something that cannot start a name leaves the name empty, which
    // callers report as an incomplete declaration.
    const std::int32_t c = Cur();
    pName = (c < 0 || IsBlank(c) || IsTokenChar(c)) ? ToUtf8(Token()) : std::string();
  }
}

std::u16string_view TVexarisXmlParser::TextUpTo(std::u16string_view pTerminator) {
  const std::u16string_view rest(fText + fPos, static_cast<std::size_t>(fLength - fPos));
  const std::size_t at = rest.find(pTerminator);
  if (at == std::u16string_view::npos) {
    CheckText(fPos, fLength);
    fPos = fLength;
    return {};
  }
  CheckText(fPos, fPos + static_cast<std::int64_t>(at));
  fPos += static_cast<std::int64_t>(at);
  return rest.substr(0, at);
}

std::u16string_view TVexarisXmlParser::ElementText() {
  const std::int64_t start = fPos;
  while (fPos < fLength) {
    const char16_t c = fText[fPos];
    if (c == u'<' || IsInvalidChar(c)) break;
    ++fPos;
  }
  return {fText + start, static_cast<std::size_t>(fPos - start)};
}

std::u16string_view TVexarisXmlParser::DocTypeText() {
  // Runs to the '>' that ends the declaration: one inside quotes, inside the internal subset
  // or inside a comment of the subset does not count. The subset is kept, never processed.
  const std::int64_t start = fPos;
  char16_t quote = 0;
  int brackets = 0;
  while (fPos < fLength) {
    const char16_t c = fText[fPos];
    if (IsInvalidChar(c)) FailChar(c);
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == u'"' || c == u'\'') {
      quote = c;
    } else if (c == u'[') {
      ++brackets;
    } else if (c == u']') {
      if (brackets > 0) --brackets;
    } else if (c == u'<' && brackets > 0 && fLength - fPos >= 4 && fText[fPos + 1] == u'!' &&
               fText[fPos + 2] == u'-' && fText[fPos + 3] == u'-') {
      fPos += 4;
      TextUpTo(u"-->");
      if (fPos >= fLength) break;
      fPos += 2;
    } else if (c == u'>' && brackets == 0) {
      break;
    }
    ++fPos;
  }
  return {fText + start, static_cast<std::size_t>(std::min(fPos, fLength) - start)};
}

std::u16string_view TVexarisXmlParser::QuotedText() {
  while (fPos < fLength && IsBlank(fText[fPos])) ++fPos;
  if (Cur() == 0) return {};
  const std::int32_t quote = Cur();
  if (quote != '"' && quote != '\'') Fail("invalid character");
  ++fPos;
  const std::int64_t start = fPos;
  while (fPos < fLength && fText[fPos] != quote) {
    if (IsInvalidChar(fText[fPos])) FailChar(fText[fPos]);
    ++fPos;
  }
  std::u16string_view result(fText + start, static_cast<std::size_t>(fPos - start));
  if (fPos < fLength) ++fPos;
  return result;
}

std::unique_ptr<TVexarisXmlElement> TVexarisXmlParser::MakeNode(TVexarisXmlElement* pParent,
                                                                std::string_view pNamespace, std::string_view pName,
                                                                TVexarisXmlNodeKind pKind) {
  if (const auto& handler = fDocument.fOnCreateNode) {
    std::unique_ptr<TVexarisXmlNode> supplied;
    fReader.setPosition(fPos);
    handler(&fDocument, &fReader, pParent, pNamespace, pName, pKind, supplied);
    Resync();
    // A node that already belongs somewhere stays there; the parser makes its own.
    if (supplied && supplied->attached()) supplied.release();
    if (supplied) {
      auto* element = dynamic_cast<TVexarisXmlElement*>(supplied.get());
      if (!element) RaiseInvalidCast();
      supplied.release();
      return std::unique_ptr<TVexarisXmlElement>(element);
    }
  }
  auto node = XmlNodeClass(&fDocument, pParent, pNamespace, pName);
  if (!node) RaiseInvalidCast();
  node->setKind(pKind);
  return node;
}

TVexarisXmlElement* TVexarisXmlParser::NewNode(TVexarisXmlElement* pParent, std::string_view pNamespace,
                                               std::string_view pName, TVexarisXmlNodeKind pKind) {
  auto node = MakeNode(pParent, pNamespace, pName, pKind);
  if (pParent) return pParent->add(std::move(node));
  fPending.push_back(std::move(node));
  return fPending.back().get();
}

void TVexarisXmlParser::Content(TVexarisXmlElement* pNode, int pDepth) {
  // The text runs between the children are gathered here and stored once, so an element with
  // many runs costs the length of its text, not its square.
  std::string text;
  auto store = [&] {
    if (text.empty()) return;
    if (pNode->getRawValue().empty())
      pNode->setRawValue(std::move(text));
    else
      pNode->setRawValue(pNode->getRawValue() + text);
  };
  for (;;) {
    const std::int32_t c = Get();
    if (c < 0) return store();
    if (IsInvalidChar(c)) {
      --fPos;
      FailChar(c);
    }
    if (IsBlank(c)) continue;
    if (c == '<') {
      if (Markup(pNode, pDepth)) return store();
      continue;
    }
    --fPos;
    // A '>' is ordinary text inside an element; where no text may stand it is stray markup.
    if (c == '>' && (!pNode || pNode->closed())) Fail("invalid character \">\" found");
    if (pNode && pNode->closed()) Fail("invalid character found");
    if (!pNode) Fail("node values only allowed for element nodes");
    AppendDecoded(text, Trim(ElementText()));
  }
}

bool TVexarisXmlParser::Markup(TVexarisXmlElement* pNode, int pDepth) {
  ++fDocument.fNodeCount;
  const std::int32_t c = Get();
  switch (c) {
    case '/':
      return ClosingTag(pNode);
    case '!': {
      const std::int32_t d = Get();
      if (d == '-') {
        Comment(pNode);
      } else if (d == '[') {
        CData(pNode);
      } else if (d == 'D' || d == 'd') {
        DocType(pNode);
      } else if (d < 0) {
        return false;
      } else if (IsInvalidChar(d)) {
        --fPos;
        FailChar(d);
      } else if (pNode && !pNode->closed()) {
        // Markup this parser does not know ("<!ELEMENT" outside a DOCTYPE): its rest would be
        // taken as text, so its '>' is refused rather than the declaration kept as a value.
        std::int64_t at = fPos;
        while (at < fLength && fText[at] != u'<' && fText[at] != u'>' && !IsInvalidChar(fText[at])) ++at;
        if (at < fLength && fText[at] == u'>') {
          fPos = at;
          Fail("invalid character \">\" found");
        }
      }
      return false;
    }
    case '?':
      return Declaration(pNode);
    case -1:
      // A '<' that ends the data is cut-off markup.
      Fail("invalid char in tag name");
    default:
      if (IsInvalidChar(c)) {
        --fPos;
        FailChar(c);
      }
      --fPos;
      Element(pNode, pDepth);
      return false;
  }
}

bool TVexarisXmlParser::ClosingTag(TVexarisXmlElement* pNode) {
  if (!pNode) Fail("parent node is not a xml element");
  std::string prefix, name;
  QualifiedName(prefix, name);
  const std::string closing = prefix.empty() ? name : prefix + ":" + name;
  if (!pNode->equals(prefix, name))
    FailFmt("failed to close tag \"%s\" - closing tag \"%s\" found instead", {pNode->getQualifiedName(), closing});
  // Blanks may stand between the name and '>'.
  while (fPos < fLength && IsBlank(fText[fPos])) ++fPos;
  if (Get() != '>') FailFmt("invalid character in closing tag %s", {closing});
  pNode->setClosed(true);
  return true;
}

std::string TVexarisXmlParser::SectionText(std::u16string_view pEnd, std::u16string_view pOpen,
                                           const char* pRepeatMessage) {
  // The writer splits content holding the end marker over two sections: the first ends with
  // the marker's first two characters, the second follows at once and starts with its '>'.
  // Each section is read once and appended, so a long chain stays linear.
  std::string text;
  for (;;) {
    AppendUtf16(text, TextUpTo(pEnd));
    if (Get() != pEnd[0] || Get() != pEnd[1]) Fail(pRepeatMessage);
    if (Get() != '>') Fail("invalid character found - \">\" expected");
    const std::u16string_view rest(fText + fPos, static_cast<std::size_t>(fLength - fPos));
    const bool split = text.size() >= 2 && text[text.size() - 2] == static_cast<char>(pEnd[0]) &&
                       text.back() == static_cast<char>(pEnd[1]) && rest.size() > pOpen.size() &&
                       rest.starts_with(pOpen) && rest[pOpen.size()] == u'>';
    if (!split) return text;
    ++fDocument.fNodeCount;
    fPos += static_cast<std::int64_t>(pOpen.size());
  }
}

void TVexarisXmlParser::Comment(TVexarisXmlElement* pNode) {
  if (Get() != '-') Fail("\"<!--\" expected for valid comment, but \"<!-\" found");
  TVexarisXmlElement* node = NewNode(pNode, "", "COMMENT", xkComment);
  node->setRawValue(SectionText(u"-->", u"<!--", "invalid character found - \"-\" expected"));
  node->setClosed(true);
}

void TVexarisXmlParser::CData(TVexarisXmlElement* pNode) {
  if (Token() != u"CDATA") Fail("invalid character - \"CDATA[\" expected behind \"<![\"");
  if (Get() != '[') Fail("invalid character - \"[\" expected behind \"<![CDATA\"");
  TVexarisXmlElement* node = NewNode(pNode, "", "CDATA", xkData);
  node->setRawValue(SectionText(u"]]>", u"<![CDATA[", "invalid character found - \"]\" expected"));
  node->setClosed(true);
}

void TVexarisXmlParser::DocType(TVexarisXmlElement* pNode) {
  const std::string rest = ToUtf8(Token());
  if (!SameText("D" + rest, "DOCTYPE"))
    Fail("\"<!DOCTYPE\" expected for valid doctype-definition, but \"<!D?\" found");
  TVexarisXmlElement* node = NewNode(pNode, "", "DOCTYPE", xkDocType);
  node->setRawValue(ToUtf8(DocTypeText()));
  if (Get() != '>') Fail("invalid character found - \">\" expected");
  node->setClosed(true);
}

bool TVexarisXmlParser::Declaration(TVexarisXmlElement* pNode) {
  const std::string target = ToUtf8(Token());
  if (Cur() == ':') Fail("namespace declaration not allowed for xml core node");
  const bool header = target == "xml" || target == "xml-stylesheet";
  if (!header) {
    // Other processing instructions are accepted and skipped; the reserved name in another
    // letter case is not one of them.
    if (target.empty() || SameText(target, "XML")) Fail("xml header expected");
    TextUpTo(u"?>");
    if (AtEnd()) Fail("invalid charater - \">\" expected behind \"?\"");
    fPos += 2;
    return false;
  }
  if (fDocument.fRoot) {
    // A stylesheet instruction after the declaration, as other tools write it, is a node of
    // its own; a second declaration (or one in a second load) is refused.
    if (target != "xml-stylesheet" || !pNode) Fail("xml header already exist");
    TVexarisXmlElement* node = NewNode(pNode, "", target, xkStylesheet);
    if (Attributes(node) != TAttributeResult::ContentFollows || fPos < 2 || fText[fPos - 2] != u'?')
      Fail("invalid charater - \">\" expected behind \"?\"");
    node->setClosed(true);
    return false;
  }
  // Whatever stood before the declaration is dropped once parsing ends (a declaration inside
  // an element still has that element on the stack); the declaration becomes the root.
  fDropPending = fPending.size();
  fDocument.setRoot(MakeNode(nullptr, "", target, target == "xml" ? xkDocument : xkStylesheet));
  TVexarisXmlElement* root = fDocument.root();
  if (Attributes(root) == TAttributeResult::ContentFollows) Content(root, 1);
  return true;
}

void TVexarisXmlParser::Element(TVexarisXmlElement* pNode, int pDepth) {
  std::string prefix, name;
  QualifiedName(prefix, name);
  if (name.empty()) {
    if (prefix.empty()) Fail("invalid char in tag name");
    FailFmt("incomplete namespace declaration \"%s\" for tag name", {prefix});
  }
  if (pDepth + 1 > VexarisXmlMaxDepth) FailFmt("maximum depth of %d nested nodes exceeded", {VexarisXmlMaxDepth});
  TVexarisXmlElement* element = NewNode(pNode, prefix, name, xkDefault);
  if (Attributes(element) == TAttributeResult::ContentFollows) Content(element, pDepth + 1);
  if (!prefix.empty() && !element->defined(prefix))
    FailFmt("namespace \"%s\" not defined for tag \"%s\"", {prefix, name});
  if (!element->closed()) FailFmt("tag \"%s\" not closed", {element->getQualifiedName()});
}

TVexarisXmlParser::TAttributeResult TVexarisXmlParser::Attributes(TVexarisXmlElement* pNode) {
  // Prefixes are checked once the whole tag is read: the declaration of a prefix may follow
  // the attribute that uses it.
  struct TPrefixed {
    std::string Key, Prefix, Name;
    std::int64_t Position;
  };
  std::vector<TPrefixed> prefixed;
  auto checked = [&](TAttributeResult pResult) {
    for (const TPrefixed& p : prefixed) {
      TVexarisXmlAttribute* attr = pNode->findAttribute(p.Key);
      if (!attr || attr->defined(p.Prefix)) continue;
      fPos = p.Position;
      pNode->removeAttribute(attr);
      FailFmt("namespace \"%s\" not defined for attribute \"%s\"", {p.Prefix, p.Name});
    }
    return pResult;
  };
  while (!AtEnd()) {
    const std::int32_t c = Get();
    FailOnEndMarker(c);
    if (IsBlank(c)) continue;
    if (c == '/') {
      pNode->setClosed(true);
      if (Get() != '>') Fail("\">\" expected behind \"/\"");
      return checked(TAttributeResult::NoContent);
    }
    if (c == '>') return checked(TAttributeResult::ContentFollows);
    if (c == '?') {
      if (pNode->kind() != xkDocument && pNode->kind() != xkStylesheet)
        Fail("invalid charater \"?\" - only allowed for xml header tag");
      if (Get() != '>') Fail("invalid charater - \">\" expected behind \"?\"");
      return checked(TAttributeResult::ContentFollows);
    }
    --fPos;
    std::string prefix, name;
    QualifiedName(prefix, name);
    if (!prefix.empty() && name.empty())
      FailFmt("incomplete namespace declaration \"%s\" for attribute name", {prefix});
    if (name.empty()) Fail("invalid character for token");
    TVexarisXmlAttribute* attr = nullptr;
    try {
      if (prefix == "xmlns") {
        attr = TVexarisXmlNamespace::Create(&fDocument, pNode, "", name);
        AttributeValue(attr, true);
      } else {
        std::unique_ptr<TVexarisXmlNode> supplied;
        if (const auto& handler = fDocument.fOnCreateNode) {
          fReader.setPosition(fPos);
          handler(&fDocument, &fReader, pNode, prefix, name, xkAttribute, supplied);
          Resync();
        }
        // A node that already belongs somewhere stays there; the parser makes its own.
        if (supplied && supplied->attached()) supplied.release();
        bool ours = false;
        if (supplied) {
          auto* given = dynamic_cast<TVexarisXmlAttribute*>(supplied.get());
          if (!given) RaiseInvalidCast();
          supplied.release();
          attr = pNode->addAttribute(std::unique_ptr<TVexarisXmlAttribute>(given));
        } else {
          attr = TVexarisXmlAttribute::Create(&fDocument, pNode, prefix, name);
          AttributeValue(attr, false);
          ours = true;
        }
        // Our own attributes always know "xml": nothing to check later.
        if (!prefix.empty() && !(ours && prefix == "xml"))
          prefixed.push_back({attr->tableKey(), prefix, name, fPos});
      }
    } catch (...) {
      if (attr) pNode->removeAttribute(attr);
      throw;
    }
  }
  return checked(TAttributeResult::NoContent);
}

void TVexarisXmlParser::FailOnEndMarker(std::int32_t c) {
  if (c == 0) {
    --fPos;
    Fail("unexpected end of data (#0)");
  }
  if (c == 0xFFFF || c == 0xFFFE) {
    --fPos;
    Fail("unexpected end of data (#$FFFF)");
  }
}

void TVexarisXmlParser::AttributeValue(TVexarisXmlAttribute* pAttr, bool pNamespace) {
  while (!AtEnd()) {
    const std::int32_t c = Get();
    FailOnEndMarker(c);
    if (IsBlank(c)) continue;
    if (c == '/' || c == '>') {
      --fPos;
      return;
    }
    if (c == '=') {
      pAttr->setRawValue(DecodeText(QuotedText()));
      return;
    }
    FailFmt(pNamespace ? "invalid character while parsing namespace \"%s\"" : "invalid character while parsing attribute \"%s\"",
            {pAttr->getQualifiedName()});
  }
}

}  // namespace Vexaris
