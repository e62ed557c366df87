// The parse rules: markup, text, attributes and namespace scope over the reader's text.
#include "xml/Vexaris.Xml.Parser.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "rtl/Format.h"
#include "rtl/Text.h"
#include "xml/Vexaris.Xml.Document.h"
#include "xml/Vexaris.Xml.Parser.Scan.h"

namespace Vexaris {

namespace {

bool IsBlank(std::int32_t c) { return c == 8 || c == 9 || c == 10 || c == 13 || c == 32; }

// Every unit from 0x80 on belongs to a name (in UTF-8 and UTF-16), but the non-characters.
bool IsTokenChar(std::int32_t c) {
  if (c >= 0x80) return c != 0xFFFE && c != 0xFFFF;
  return c >= 0 && XmlScan::NameBytes[static_cast<std::size_t>(c)];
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

// UTF-8 text was checked when it was read: it is copied as it stands.
void AppendUtf16(std::string& pOut, std::u8string_view pText) {
  pOut.append(reinterpret_cast<const char*>(pText.data()), pText.size());
}

template <class TView>
std::string ToUtf8(TView pText) {
  std::string out;
  AppendUtf16(out, pText);
  return out;
}

// The code point of a reference body ("lt", "#65", "#x41"), or 0 when it is none we expand.
template <class TView>
bool Is(TView pText, std::string_view pAscii) {
  return pText.size() == pAscii.size() && std::equal(pText.begin(), pText.end(), pAscii.begin());
}

template <class TView>
std::uint32_t Reference(TView pBody) {
  // The predefined entities are told apart by their length and first character.
  switch (pBody.size()) {
    case 2:
      if (pBody[1] != u't') break;
      if (pBody[0] == u'l') return '<';
      if (pBody[0] == u'g') return '>';
      break;
    case 3:
      if (Is(pBody, "amp")) return '&';
      break;
    case 4:
      if (Is(pBody, "quot")) return '"';
      if (Is(pBody, "apos")) return '\'';
      break;
    default:
      break;
  }
  if (pBody.size() < 2 || pBody[0] != u'#') return 0;
  const bool hex = pBody[1] == u'x';
  std::size_t i = hex ? 2 : 1;
  if (i >= pBody.size()) return 0;
  std::uint32_t cp = 0;
  for (; i < pBody.size(); ++i) {
    const std::uint32_t c = pBody[i];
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
// anything else that looks like a reference is kept as written. pReadable: for UTF-8 text that
// lies in the document, the bytes readable from its start (the '&' are then found in blocks).
template <class TView>
void AppendDecoded(std::string& pOut, TView pText, std::size_t pReadable = 0) {
  // Reference bodies are short: the ';' is looked for only this far, so a '&' without a near
  // ';' costs a constant, not a scan to the end of the text.
  constexpr std::size_t MaxReference = 10;
  std::size_t i = 0;
  while (i < pText.size()) {
    std::size_t next;
    if constexpr (sizeof(typename TView::value_type) == 1)
      next = i + XmlScan::Find(reinterpret_cast<const std::uint8_t*>(pText.data()) + i, pText.size() - i,
                               pReadable > i ? pReadable - i : 0, '&');
    else
      next = std::min(pText.find(u'&', i), pText.size());
    if (next == pText.size()) {
      AppendUtf16(pOut, pText.substr(i));
      return;
    }
    AppendUtf16(pOut, pText.substr(i, next - i));
    // A character reference may carry any number of leading zeros: they do not count against
    // the bound. They hold no '&', so each character is still looked at from one '&' only.
    std::size_t zeros = 0;
    if (next + 1 < pText.size() && pText[next + 1] == u'#') {
      std::size_t digits = next + 2;
      if (digits < pText.size() && pText[digits] == u'x') ++digits;
      while (digits + zeros < pText.size() && pText[digits + zeros] == u'0') ++zeros;
    }
    const TView window = pText.substr(next + 1, MaxReference + zeros);
    std::size_t semi = 0;
    while (semi < window.size() && window[semi] != ';') ++semi;
    const std::uint32_t cp = semi < window.size() ? Reference(window.substr(0, semi)) : 0;
    if (cp != 0) {
      if (cp < 0x80)
        pOut.push_back(static_cast<char>(cp));
      else
        AppendUtf8(pOut, cp);
      i = next + 1 + semi + 1;
    } else {
      pOut.push_back('&');
      i = next + 1;
    }
  }
}

// Whether pText starts with pPrefix; markers are a few characters, compared in place.
template <class TView>
bool StartsWith(TView pText, TView pPrefix) {
  if (pText.size() < pPrefix.size()) return false;
  for (std::size_t i = 0; i < pPrefix.size(); ++i)
    if (pText[i] != pPrefix[i]) return false;
  return true;
}

template <class TView>
TView Trim(TView pText) {
  std::size_t first = 0, last = pText.size();
  while (first < last && pText[first] <= 0x20) ++first;
  while (last > first && pText[last - 1] <= 0x20) --last;
  return pText.substr(first, last - first);
}

}  // namespace

TVexarisXmlParser::TVexarisXmlParser(TVexarisXmlDocument& pDocument, TVexarisXmlStreamReader& pReader)
    : fDocument(pDocument), fReader(pReader) {}

TVexarisXmlParser::~TVexarisXmlParser() = default;

// One pass of the parse rules over text of one code-unit type: UTF-16 as the reader decodes
// it, or the UTF-8 bytes themselves.
template <class TChar>
class TVexarisXmlParser::TRun {
public:
  using TView = std::basic_string_view<TChar>;
  static constexpr bool Wide = std::is_same_v<TChar, char16_t>;

  TRun(TVexarisXmlParser& pOwner, const TChar* pText, std::int64_t pLength)
      : fDocument(pOwner.fDocument),
        fReader(pOwner.fReader),
        fPending(pOwner.fPending),
        fDropPending(pOwner.fDropPending),
        fText(pText),
        fLength(pLength),
        fDirect(!pOwner.fDocument.fOnCreateNode && XmlNodeClass == &TVexarisXmlElement::CreateDetached) {}

  void Resync();
  void Content(TVexarisXmlElement* pNode, int pDepth);
  // The reader's index (UTF-16 units) of the position.
  std::int64_t ReaderPosition() const;
  // After reading the lead byte pLead, moves on as reading one UTF-16 unit of it would.
  void StepIntoCharacter(std::int32_t pLead);

private:
  enum class TAttributeResult { NoContent, ContentFollows };

  [[noreturn]] void Fail(const std::string& pMessage);
  [[noreturn]] void FailFmt(const std::string& pMessage, std::initializer_list<TValue> pArgs);
  [[noreturn]] void FailChar(std::int32_t pChar);
  // Inside a tag a NUL or a non-character (U+FFFE, U+FFFF) ends the data: fails there.
  void FailOnEndMarker(std::int32_t c);

  static std::int32_t Unit(TChar c) { return static_cast<std::int32_t>(c); }
  // UTF-8 only: the bytes from the position on, which the scanners may read to their end.
  const std::uint8_t* Bytes() const { return reinterpret_cast<const std::uint8_t*>(fText) + fPos; }
  std::size_t Left() const { return fPos < fLength ? static_cast<std::size_t>(fLength - fPos) : 0; }
  // UTF-8 only: the bytes readable from the start of pText, a view of the text, to its end.
  std::size_t Readable(TView pText) const {
    if (Wide || pText.empty()) return 0;
    return static_cast<std::size_t>(fLength - (pText.data() - fText));
  }
  // UTF-8 only: the position of the first pStop or NUL from the position on, or the end; sets
  // fAmpersand when a '&' comes before it.
  std::int64_t RunUpTo(char pStop) {
    fAmpersand = false;
    return fPos + static_cast<std::int64_t>(
                      XmlScan::FirstOf(Bytes(), Left(), static_cast<std::uint8_t>(pStop), 0, fAmpersand));
  }
  void SkipBlanks() {
    if constexpr (Wide) {
      while (fPos < fLength && IsBlank(fText[fPos])) ++fPos;
    } else if (fPos < fLength && static_cast<std::uint8_t>(fText[fPos]) <= 0x20) {
      // Mostly there is none: the block scan only runs on a blank.
      fPos += static_cast<std::int64_t>(XmlScan::BlankRun(Bytes(), Left()));
    }
  }
  // The next code unit, or -1 at the end (the position then stays at the end).
  std::int32_t Get() { return fPos < fLength ? Unit(fText[fPos++]) : -1; }
  std::int32_t Cur() const { return fPos < fLength ? Unit(fText[fPos]) : -1; }
  bool AtEnd() const { return fPos >= fLength; }

  void CheckText(std::int64_t pFrom, std::int64_t pTo);
  TView Token();
  // A prefix and local name: views of the text itself when it is UTF-8, of Storage otherwise
  // (UTF-8 names cost no string at all).
  struct TWideNames {
    std::string Text[2];
  };
  struct TNoStorage {};
  struct TName {
    std::string_view Prefix, Local;
    [[no_unique_address]] std::conditional_t<Wide, TWideNames, TNoStorage> Storage;
  };
  void QualifiedName(TName& pName);
  std::string_view NameText(TView pToken, TName& pName, int pSlot) {
    if constexpr (Wide) {
      pName.Storage.Text[pSlot] = ToUtf8(pToken);
      return pName.Storage.Text[pSlot];
    } else {
      return {reinterpret_cast<const char*>(pToken.data()), pToken.size()};
    }
  }
  TView TextUpTo(TView pTerminator);
  TView ElementText();
  TView DocTypeText();
  TView QuotedText();

  bool Markup(TVexarisXmlElement* pNode, int pDepth);
  // The content of a comment or CDATA section up to pEnd, with the sections the writer split
  // around pEnd joined again: a view of the text when it is one section of UTF-8, else of
  // pJoined.
  std::string_view SectionText(TView pEnd, TView pOpen, const char* pRepeatMessage, std::string& pJoined);
  // Sets what SectionText gave: joined text is moved, not copied.
  static void SetSection(TVexarisXmlElement* pNode, std::string_view pText, std::string& pJoined) {
    if (pText.data() == pJoined.data())
      pNode->setParsedValue(std::move(pJoined));
    else
      pNode->setParsedValue(pText);
  }
  void Comment(TVexarisXmlElement* pNode);
  void CData(TVexarisXmlElement* pNode);
  void DocType(TVexarisXmlElement* pNode);
  bool Declaration(TVexarisXmlElement* pNode);
  void Element(TVexarisXmlElement* pNode, int pDepth);
  bool ClosingTag(TVexarisXmlElement* pNode);
  TAttributeResult Attributes(TVexarisXmlElement* pNode);
  // An attribute whose prefix is checked once its tag is read, and where it ends.
  struct TPrefixed {
    std::string Key, Prefix, Name;
    std::int64_t Position;
  };
  // UTF-8 and fDirect: reads the usual attribute from the position (a name, '=' and a quoted
  // value without NUL, blanks between; not a namespace declaration) and adds it to pNode,
  // listing it in pPrefixed when its prefix needs a check. False, with the position
  // unchanged, for anything else: the general rules read that, errors included.
  bool PlainAttribute(TVexarisXmlElement* pNode, std::vector<TPrefixed>& pPrefixed);
  // The value after an attribute's name: its text (decoded, in fDecoded, when it holds a
  // reference), or empty when the tag goes on without one. pNamespace: the name is a prefix
  // being declared.
  std::string_view ValueText(std::string_view pPrefix, std::string_view pName, bool pNamespace);

  // A node from the handler or from XmlNodeClass, attached under pParent (or kept at
  // document level when pParent is null).
  TVexarisXmlElement* NewNode(TVexarisXmlElement* pParent, std::string_view pNamespace, std::string_view pName,
                              TVexarisXmlNodeKind pKind);
  std::unique_ptr<TVexarisXmlElement> MakeNode(TVexarisXmlElement* pParent, std::string_view pNamespace,
                                               std::string_view pName, TVexarisXmlNodeKind pKind);

  TVexarisXmlDocument& fDocument;
  TVexarisXmlStreamReader& fReader;
  std::vector<std::unique_ptr<TVexarisXmlElement>>& fPending;
  std::size_t& fDropPending;
  const TChar* fText = nullptr;
  std::int64_t fLength = 0;
  std::int64_t fPos = 0;
  // Whether the text ElementText or QuotedText found last may hold a reference.
  bool fAmpersand = true;
  // No handler and our own node classes: nothing but the parser sees the tree while it grows,
  // so nodes go straight into their parent and an element keeps the name its tag gave it.
  const bool fDirect;
  // UTF-8 and fDirect: the qualified name of the element whose content is being read, as its
  // start tag holds it (empty elsewhere).
  std::string_view fOpenTag;
  // Where a value with references is decoded (reused, so that costs no allocation each time).
  std::string fDecoded;

public:
  // Where the text is copied before the parse changes it (it may view the caller's memory).
  std::string* fOwnText = nullptr;
  // The UTF-16 units of the whole text (UTF-8 only, where counting is not free), or -1.
  std::int64_t fUnits = -1;
};

// The same literal in the code units of the text being parsed.
template <class TChar>
constexpr std::basic_string_view<TChar> Literal(std::u16string_view pWide, std::u8string_view pNarrow) {
  if constexpr (std::is_same_v<TChar, char16_t>)
    return pWide;
  else
    return pNarrow;
}
#define XLIT(s) Literal<TChar>(u##s, u8##s)

template <class TChar>
void TVexarisXmlParser::TRun<TChar>::Fail(const std::string& pMessage) {
  fReader.setPosition(ReaderPosition());
  throw EVexarisXmlParseError(&fDocument, &fReader, pMessage);
}

template <class TChar>
void TVexarisXmlParser::TRun<TChar>::FailFmt(const std::string& pMessage, std::initializer_list<TValue> pArgs) {
  fReader.setPosition(ReaderPosition());
  throw EVexarisXmlParseError::CreateFmt(&fDocument, &fReader, pMessage, pArgs);
}

template <class TChar>
void TVexarisXmlParser::TRun<TChar>::FailChar(std::int32_t pChar) {
  FailFmt("invalid character (#$%.4X)", {static_cast<std::int32_t>(pChar)});
}

void TVexarisXmlParser::Parse() {
  // Nodes a handler or another node class makes may be anything, and they run code of their
  // own while the document is parsed: such a document is freed node by node.
  if (fDocument.fOnCreateNode || XmlNodeClass != &TVexarisXmlElement::CreateDetached) fDocument.Unsweepable();
  struct TParsing {
    TVexarisXmlDocument& Document;
    explicit TParsing(TVexarisXmlDocument& pDocument) : Document(pDocument) { Document.fParsing = true; }
    ~TParsing() { Document.fParsing = false; }
  } parsing(fDocument);
  try {
    Run();
  } catch (...) {
    // Nodes made so far may be freed with the parser (those left at document level).
    fDocument.Unsweepable();
    throw;
  }
}

void TVexarisXmlParser::Run() {
  // UTF-8 text is parsed as it stands; other encodings, and a handler that reads from the
  // reader, take the decoded text.
  const TVexarisXmlNodePool::TItemsScope items(&fDocument.fPool);
  // A document that has a tree keeps it: what a second load finds at document level (a
  // declaration is refused) is dropped, never added to the first file's tree.
  const bool hadTree = fDocument.fRoot != nullptr;
  std::string storage;
  std::string_view bytes;
  std::size_t units = 0;
  bool utf8 = false;
  try {
    utf8 = !fDocument.fOnCreateNode && fReader.TakeUtf8(storage, bytes, &units);
    if (!utf8) fReader.BufferAll();
  } catch (const EVexarisXmlEncodingError& e) {
    throw EVexarisXmlParseError(&fDocument, e.Index(), e.Message());
  }
  if (utf8) {
    TRun<char8_t> run(*this, reinterpret_cast<const char8_t*>(bytes.data()), static_cast<std::int64_t>(bytes.size()));
    run.fOwnText = &storage;
    run.fUnits = static_cast<std::int64_t>(units);
    run.Content(nullptr, 1);
    fReader.setPosition(run.ReaderPosition());
  } else {
    TRun<char16_t> run(*this, nullptr, 0);
    run.Resync();
    run.Content(nullptr, 1);
    fReader.setPosition(run.ReaderPosition());
  }
  if (hadTree) fDropPending = fPending.size();
  if (fDropPending > 0) fDocument.Unsweepable();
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

template <class TChar>
std::int64_t TVexarisXmlParser::TRun<TChar>::ReaderPosition() const {
  if constexpr (Wide) {
    return fPos;
  } else {
    // The reader counts UTF-16 units: a character of four bytes is two of them (one while the
    // position stands inside it). Only needed for an error or at the end, so it is counted here,
    // without branches on the bulk so the compiler can widen the loop. At the end of the text
    // it is the count the reader made when it took the text.
    if (fPos >= fLength && fUnits >= 0) return fUnits;
    const std::int64_t end = std::min(fPos, fLength);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(fText);
    auto continues = [&](std::int64_t i) { return (bytes[i] & 0xC0) == 0x80; };
    std::int64_t units = 0;
    std::int64_t i = 0;
    for (; i + 3 < end; ++i) units += !continues(i) + ((bytes[i] >= 0xF0) & continues(i + 1));
    for (; i < end; ++i) units += !continues(i);
    return units;
  }
}

template <class TChar>
void TVexarisXmlParser::TRun<TChar>::StepIntoCharacter(std::int32_t pLead) {
  if (pLead < 0xC0) return;
  if (pLead < 0xF0) {
    while (fPos < fLength && (Unit(fText[fPos]) & 0xC0) == 0x80) ++fPos;
    return;
  }
  // Decoded text would continue with the lone second half of a surrogate pair, which becomes
  // U+FFFD as text: its three bytes say the same in the parse's own copy of the text, and the
  // lead byte then counts as one unit (ReaderPosition).
  if (fLength - fPos < 3) return;
  if (reinterpret_cast<const char*>(fText) != fOwnText->data()) {
    fOwnText->assign(reinterpret_cast<const char*>(fText), static_cast<std::size_t>(fLength));
    fText = reinterpret_cast<const TChar*>(fOwnText->data());
  }
  auto* rest = reinterpret_cast<TChar*>(fOwnText->data()) + fPos;
  rest[0] = 0xEF;
  rest[1] = 0xBF;
  rest[2] = 0xBD;
}

template <class TChar>
void TVexarisXmlParser::TRun<TChar>::Resync() {
  // A handler may have read on (or even emptied the reader): continue from where it stands.
  // Only decoded text has a handler (Parse).
  if constexpr (Wide) {
    const std::u16string& text = fReader.BufferedText();
    fText = text.data();
    fLength = static_cast<std::int64_t>(text.size());
    fPos = std::clamp<std::int64_t>(fReader.position(), 0, fLength);
  }
}

template <class TChar>
void TVexarisXmlParser::TRun<TChar>::CheckText(std::int64_t pFrom, std::int64_t pTo) {
  for (std::int64_t i = pFrom; i < pTo; ++i)
    if (IsInvalidChar(fText[i])) {
      fPos = i;
      FailChar(fText[i]);
    }
}

template <class TChar>
auto TVexarisXmlParser::TRun<TChar>::Token() -> TView {
  SkipBlanks();
  const std::int64_t start = fPos;
  if constexpr (!Wide) {
    // Every byte a name may hold is a token character as well: an empty run is the only case
    // that needs a closer look.
    const std::size_t run = XmlScan::NameRun(Bytes(), Left());
    if (run > 0) {
      fPos += static_cast<std::int64_t>(run);
      return {fText + start, run};
    }
  }
  if (fPos >= fLength || fText[fPos] == 0) return {};
  if (!IsTokenChar(fText[fPos])) Fail("invalid character for token");
  while (fPos < fLength && IsTokenChar(fText[fPos])) ++fPos;
  return {fText + start, static_cast<std::size_t>(fPos - start)};
}

template <class TChar>
void TVexarisXmlParser::TRun<TChar>::QualifiedName(TName& pName) {
  pName.Prefix = {};
  pName.Local = NameText(Token(), pName, 0);
  if (Cur() == ':') {
    ++fPos;
    pName.Prefix = pName.Local;
    // "prefix:" followed by something that cannot start a name leaves the name empty, which
    // callers report as an incomplete declaration.
    const std::int32_t c = Cur();
    pName.Local = (c < 0 || IsBlank(c) || IsTokenChar(c)) ? NameText(Token(), pName, 1) : std::string_view();
  }
}

template <class TChar>
auto TVexarisXmlParser::TRun<TChar>::TextUpTo(TView pTerminator) -> TView {
  const TView rest(fText + fPos, static_cast<std::size_t>(fLength - fPos));
  if constexpr (!Wide) {
    // The first NUL before the terminator is the error the full check would find.
    const auto* marker = reinterpret_cast<const std::uint8_t*>(pTerminator.data());
    const std::size_t at = XmlScan::MarkerOrNul(Bytes(), Left(), marker, pTerminator.size());
    if (at == rest.size()) {
      fPos = fLength;
      return {};
    }
    if (rest[at] == 0) {
      fPos += static_cast<std::int64_t>(at);
      FailChar(0);
    }
    fPos += static_cast<std::int64_t>(at);
    return rest.substr(0, at);
  }
  const std::size_t at = rest.find(pTerminator);
  if (at == TView::npos) {
    CheckText(fPos, fLength);
    fPos = fLength;
    return {};
  }
  CheckText(fPos, fPos + static_cast<std::int64_t>(at));
  fPos += static_cast<std::int64_t>(at);
  return rest.substr(0, at);
}

template <class TChar>
auto TVexarisXmlParser::TRun<TChar>::ElementText() -> TView {
  const std::int64_t start = fPos;
  if constexpr (!Wide) {
    // Bytes: the only code unit that cannot stand is NUL, found in the same scan as '<'.
    fPos = RunUpTo('<');
    return {fText + start, static_cast<std::size_t>(fPos - start)};
  }
  while (fPos < fLength) {
    const TChar c = fText[fPos];
    if (c == u'<' || IsInvalidChar(c)) break;
    ++fPos;
  }
  return {fText + start, static_cast<std::size_t>(fPos - start)};
}

template <class TChar>
auto TVexarisXmlParser::TRun<TChar>::DocTypeText() -> TView {
  // Runs to the '>' that ends the declaration: one inside quotes, inside the internal subset
  // or inside a comment of the subset does not count. The subset is kept, never processed.
  const std::int64_t start = fPos;
  TChar quote = 0;
  int brackets = 0;
  while (fPos < fLength) {
    const TChar c = fText[fPos];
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
      TextUpTo(XLIT("-->"));
      if (fPos >= fLength) break;
      fPos += 2;
    } else if (c == u'>' && brackets == 0) {
      break;
    }
    ++fPos;
  }
  return {fText + start, static_cast<std::size_t>(std::min(fPos, fLength) - start)};
}

template <class TChar>
auto TVexarisXmlParser::TRun<TChar>::QuotedText() -> TView {
  SkipBlanks();
  if (Cur() == 0) return {};
  const std::int32_t quote = Cur();
  if (quote != '"' && quote != '\'') Fail("invalid character");
  ++fPos;
  const std::int64_t start = fPos;
  if constexpr (!Wide) {
    fPos = RunUpTo(static_cast<char>(quote));
    if (fPos < fLength && fText[fPos] == 0) FailChar(0);
  }
  while (fPos < fLength && fText[fPos] != quote) {
    if (IsInvalidChar(fText[fPos])) FailChar(fText[fPos]);
    ++fPos;
  }
  TView result(fText + start, static_cast<std::size_t>(fPos - start));
  if (fPos < fLength) ++fPos;
  return result;
}

template <class TChar>
std::unique_ptr<TVexarisXmlElement> TVexarisXmlParser::TRun<TChar>::MakeNode(TVexarisXmlElement* pParent,
                                                                std::string_view pNamespace, std::string_view pName,
                                                                TVexarisXmlNodeKind pKind) {
  if (const auto& handler = fDocument.fOnCreateNode) {
    std::unique_ptr<TVexarisXmlNode> supplied;
    fReader.setPosition(ReaderPosition());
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

template <class TChar>
TVexarisXmlElement* TVexarisXmlParser::TRun<TChar>::NewNode(TVexarisXmlElement* pParent, std::string_view pNamespace,
                                               std::string_view pName, TVexarisXmlNodeKind pKind) {
  if (fDirect && pParent) return pParent->addParsed(fDocument.fNames.Acquire(pNamespace, pName), pKind);
  auto node = MakeNode(pParent, pNamespace, pName, pKind);
  if (pParent) {
    pParent->prepareNodes(&fDocument.fPool);
    return pParent->add(std::move(node));
  }
  fPending.push_back(std::move(node));
  return fPending.back().get();
}

template <class TChar>
void TVexarisXmlParser::TRun<TChar>::Content(TVexarisXmlElement* pNode, int pDepth) {
  // The text runs between the children are gathered here and stored once, so an element with
  // many runs costs the length of its text, not its square.
  std::string text;
  // A lone UTF-8 run (the usual text) stays a view of the text until stored; one with
  // references is decoded then, into fDecoded. The bytes readable behind it are counted when
  // it is found: markup met later may move the parse into a copy of the text.
  TView lone;
  std::size_t loneReadable = 0;
  bool viewed = false, loneReferences = false;
  auto store = [&] {
    if (viewed && text.empty()) {
      if (lone.empty()) return;
      std::string_view run(reinterpret_cast<const char*>(lone.data()), lone.size());
      if (loneReferences) {
        fDecoded.clear();
        AppendDecoded(fDecoded, lone, loneReadable);
        run = fDecoded;
      }
      if (pNode->rawView().empty()) return pNode->setParsedValue(run);
      text.assign(run);
    }
    if (text.empty()) return;
    if (pNode->rawView().empty())
      pNode->setParsedValue(std::move(text));
    else
      pNode->setRawValue(std::string(pNode->rawView()) + text);
  };
  for (;;) {
    const std::int32_t c = Get();
    if (c < 0) return store();
    if (IsInvalidChar(c)) {
      --fPos;
      FailChar(c);
    }
    if (IsBlank(c)) {
      SkipBlanks();
      continue;
    }
    if (c == '<') {
      if (Markup(pNode, pDepth)) return store();
      continue;
    }
    --fPos;
    // A '>' is ordinary text inside an element; where no text may stand it is stray markup.
    if (c == '>' && (!pNode || pNode->closed())) Fail("invalid character \">\" found");
    if (pNode && pNode->closed()) Fail("invalid character found");
    if (!pNode) Fail("node values only allowed for element nodes");
    const TView run = Trim(ElementText());
    // fAmpersand: whether the scan that found the run met a '&' (always set for decoded text).
    if (!Wide && !viewed && text.empty()) {
      lone = run;
      loneReadable = Readable(run);
      viewed = true;
      loneReferences = fAmpersand;
      continue;
    }
    if (viewed) {
      const TView first = std::exchange(lone, TView());
      if (std::exchange(loneReferences, false))
        AppendDecoded(text, first, loneReadable);
      else
        AppendUtf16(text, first);
    }
    if (fAmpersand)
      AppendDecoded(text, run, Readable(run));
    else
      AppendUtf16(text, run);
  }
}

template <class TChar>
bool TVexarisXmlParser::TRun<TChar>::Markup(TVexarisXmlElement* pNode, int pDepth) {
  ++fDocument.fNodeCount;
  const std::int32_t c = Get();
  switch (c) {
    case '/':
      return ClosingTag(pNode);
    case '!': {
      const std::int32_t d = Get();
      if constexpr (!Wide) StepIntoCharacter(d);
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

template <class TChar>
bool TVexarisXmlParser::TRun<TChar>::ClosingTag(TVexarisXmlElement* pNode) {
  if (!pNode) Fail("parent node is not a xml element");
  if constexpr (!Wide) {
    // The usual case: the end tag repeats the start tag's text, followed by '>'.
    const std::size_t size = fOpenTag.size();
    if (size != 0 && Left() > size && std::memcmp(Bytes(), fOpenTag.data(), size) == 0 &&
        Bytes()[size] == '>') {
      fPos += static_cast<std::int64_t>(size) + 1;
      pNode->setClosed(true);
      return true;
    }
  }
  TName tag;
  QualifiedName(tag);
  auto closing = [&] { return tag.Prefix.empty() ? std::string(tag.Local) : std::string(tag.Prefix) + ":" + std::string(tag.Local); };
  if (!pNode->equals(tag.Prefix, tag.Local))
    FailFmt("failed to close tag \"%s\" - closing tag \"%s\" found instead", {pNode->getQualifiedName(), closing()});
  // Blanks may stand between the name and '>'.
  SkipBlanks();
  if (Get() != '>') FailFmt("invalid character in closing tag %s", {closing()});
  pNode->setClosed(true);
  return true;
}

template <class TChar>
std::string_view TVexarisXmlParser::TRun<TChar>::SectionText(TView pEnd, TView pOpen, const char* pRepeatMessage,
                                                             std::string& pJoined) {
  // The writer splits content holding the end marker over two sections: the first ends with
  // the marker's first two characters, the second follows at once and starts with its '>'.
  // Each section is read once and appended, so a long chain stays linear.
  pJoined.clear();
  for (bool first = true;; first = false) {
    const TView section = TextUpTo(pEnd);
    if (Get() != pEnd[0] || Get() != pEnd[1]) Fail(pRepeatMessage);
    if (Get() != '>') Fail("invalid character found - \">\" expected");
    // The marker's first two characters are ASCII: the section's last two code units, or the
    // joined text's last two bytes, say whether they end it.
    auto endsSplit = [&](auto pText) {
      return pText.size() >= 2 && static_cast<std::int32_t>(pText[pText.size() - 2]) == Unit(pEnd[0]) &&
             static_cast<std::int32_t>(pText.back()) == Unit(pEnd[1]);
    };
    const TView rest(fText + fPos, static_cast<std::size_t>(fLength - fPos));
    const bool follows = rest.size() > pOpen.size() && StartsWith(rest, pOpen) && rest[pOpen.size()] == u'>';
    if (first && !(follows && endsSplit(section))) {
      if constexpr (!Wide) return {reinterpret_cast<const char*>(section.data()), section.size()};
      AppendUtf16(pJoined, section);
      return pJoined;
    }
    AppendUtf16(pJoined, section);
    if (!(follows && endsSplit(std::string_view(pJoined)))) return pJoined;
    ++fDocument.fNodeCount;
    fPos += static_cast<std::int64_t>(pOpen.size());
  }
}

template <class TChar>
void TVexarisXmlParser::TRun<TChar>::Comment(TVexarisXmlElement* pNode) {
  if (Get() != '-') Fail("\"<!--\" expected for valid comment, but \"<!-\" found");
  TVexarisXmlElement* node = NewNode(pNode, "", "COMMENT", xkComment);
  std::string joined;
  SetSection(node, SectionText(XLIT("-->"), XLIT("<!--"), "invalid character found - \"-\" expected", joined), joined);
  node->setClosed(true);
}

template <class TChar>
void TVexarisXmlParser::TRun<TChar>::CData(TVexarisXmlElement* pNode) {
  if (Token() != XLIT("CDATA")) Fail("invalid character - \"CDATA[\" expected behind \"<![\"");
  if (Get() != '[') Fail("invalid character - \"[\" expected behind \"<![CDATA\"");
  TVexarisXmlElement* node = NewNode(pNode, "", "CDATA", xkData);
  std::string joined;
  SetSection(node, SectionText(XLIT("]]>"), XLIT("<![CDATA["), "invalid character found - \"]\" expected", joined), joined);
  node->setClosed(true);
}

template <class TChar>
void TVexarisXmlParser::TRun<TChar>::DocType(TVexarisXmlElement* pNode) {
  const std::string rest = ToUtf8(Token());
  if (!SameText("D" + rest, "DOCTYPE"))
    Fail("\"<!DOCTYPE\" expected for valid doctype-definition, but \"<!D?\" found");
  TVexarisXmlElement* node = NewNode(pNode, "", "DOCTYPE", xkDocType);
  node->setParsedValue(ToUtf8(DocTypeText()));
  if (Get() != '>') Fail("invalid character found - \">\" expected");
  node->setClosed(true);
}

template <class TChar>
bool TVexarisXmlParser::TRun<TChar>::Declaration(TVexarisXmlElement* pNode) {
  const std::string target = ToUtf8(Token());
  if (Cur() == ':') Fail("namespace declaration not allowed for xml core node");
  const bool header = target == "xml" || target == "xml-stylesheet";
  if (!header) {
    // Other processing instructions are accepted and skipped; the reserved name in another
    // letter case is not one of them.
    if (target.empty() || SameText(target, "XML")) Fail("xml header expected");
    TextUpTo(XLIT("?>"));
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
  if (Attributes(root) == TAttributeResult::ContentFollows) {
    const std::string_view outer = std::exchange(fOpenTag, std::string_view());
    Content(root, 1);
    fOpenTag = outer;
  }
  return true;
}

template <class TChar>
void TVexarisXmlParser::TRun<TChar>::Element(TVexarisXmlElement* pNode, int pDepth) {
  TName tag;
  QualifiedName(tag);
  const std::string_view prefix = tag.Prefix, name = tag.Local;
  if (name.empty()) {
    if (prefix.empty()) Fail("invalid char in tag name");
    FailFmt("incomplete namespace declaration \"%s\" for tag name", {std::string(prefix)});
  }
  if (pDepth > VexarisXmlMaxDepth) FailFmt("maximum depth of %d nested nodes exceeded", {VexarisXmlMaxDepth});
  // UTF-8: the qualified name as the start tag holds it, when it stands there whole ("p:x", not
  // "p: x", which names the same element); empty otherwise.
  std::string_view text;
  if (!Wide && (prefix.empty() || name.data() == prefix.data() + prefix.size() + 1))
    text = prefix.empty() ? name : std::string_view(prefix.data(), prefix.size() + 1 + name.size());
  TVexarisXmlElement* element = nullptr;
  if (!text.empty() && fDirect && pNode)
    element = pNode->addParsed(fDocument.fNames.AcquireText(text, prefix.size()), xkDefault);
  else
    element = NewNode(pNode, prefix, name, xkDefault);
  if (Attributes(element) == TAttributeResult::ContentFollows) {
    const std::string_view outer = fOpenTag;
    if (fDirect) fOpenTag = text;
    Content(element, pDepth + 1);
    fOpenTag = outer;
  }
  if (!prefix.empty() && !element->defined(prefix))
    FailFmt("namespace \"%s\" not defined for tag \"%s\"", {std::string(prefix), std::string(name)});
  if (!element->closed()) FailFmt("tag \"%s\" not closed", {element->getQualifiedName()});
}

template <class TChar>
typename TVexarisXmlParser::TRun<TChar>::TAttributeResult TVexarisXmlParser::TRun<TChar>::Attributes(TVexarisXmlElement* pNode) {
  // Prefixes are checked once the whole tag is read: the declaration of a prefix may follow
  // the attribute that uses it.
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
    if constexpr (!Wide)
      if (fDirect && PlainAttribute(pNode, prefixed)) continue;
    TName attribute;
    QualifiedName(attribute);
    const std::string_view prefix = attribute.Prefix, name = attribute.Local;
    if (!prefix.empty() && name.empty())
      FailFmt("incomplete namespace declaration \"%s\" for attribute name", {std::string(prefix)});
    if (name.empty()) Fail("invalid character for token");
    TVexarisXmlAttribute* attr = nullptr;
    pNode->prepareAttributes(&fDocument.fPool);
    try {
      if (Is(prefix, "xmlns")) {
        attr = TVexarisXmlNamespace::Create(&fDocument, pNode, "", name);
        attr->setParsedValue(ValueText(prefix, name, true));
      } else if (!fDocument.fOnCreateNode) {
        // The value is read first, so the node is made whole.
        const std::string_view value = ValueText(prefix, name, false);
        if (fDirect) {
          attr = pNode->addParsedAttribute(fDocument.fNames.Acquire(prefix, name), value);
        } else {
          attr = TVexarisXmlAttribute::Create(&fDocument, pNode, prefix, name);
          attr->setParsedValue(value);
        }
        // Our own attributes always know "xml": nothing to check later.
        if (!prefix.empty() && !Is(prefix, "xml"))
          prefixed.push_back({attr->tableKey(), std::string(prefix), std::string(name), fPos});
      } else {
        std::unique_ptr<TVexarisXmlNode> supplied;
        fReader.setPosition(ReaderPosition());
        fDocument.fOnCreateNode(&fDocument, &fReader, pNode, prefix, name, xkAttribute, supplied);
        Resync();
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
          attr->setParsedValue(ValueText(prefix, name, false));
          ours = true;
        }
        if (!prefix.empty() && !(ours && Is(prefix, "xml")))
          prefixed.push_back({attr->tableKey(), std::string(prefix), std::string(name), fPos});
      }
    } catch (...) {
      if (attr) pNode->removeAttribute(attr);
      throw;
    }
  }
  return checked(TAttributeResult::NoContent);
}

template <class TChar>
bool TVexarisXmlParser::TRun<TChar>::PlainAttribute(TVexarisXmlElement* pNode, std::vector<TPrefixed>& pPrefixed) {
  if constexpr (Wide) {
    return false;
  } else {
    const std::uint8_t* at = Bytes();
    const std::size_t left = Left();
    std::size_t name = XmlScan::NameRun(at, left);
    if (name == 0 || name >= left) return false;
    std::size_t prefix = 0;
    if (at[name] == ':') {
      // "xmlns:" declares a prefix: the general rules make that node.
      if (name == 5 && std::memcmp(at, "xmlns", 5) == 0) return false;
      const std::size_t local = XmlScan::NameRun(at + name + 1, left - name - 1);
      if (local == 0) return false;
      prefix = name;
      name += 1 + local;
      if (name >= left || at[name] == ':') return false;
    }
    std::size_t i = name;
    while (i < left && XmlScan::IsBlankByte(at[i])) ++i;
    if (i >= left || at[i] != '=') return false;
    ++i;
    while (i < left && XmlScan::IsBlankByte(at[i])) ++i;
    if (i >= left || (at[i] != '"' && at[i] != '\'')) return false;
    const std::uint8_t quote = at[i++];
    bool ampersand = false;
    const std::size_t end = i + XmlScan::FirstOf(at + i, left - i, quote, 0, ampersand);
    if (end >= left || at[end] != quote) return false;
    std::string_view value(reinterpret_cast<const char*>(at + i), end - i);
    if (ampersand) {
      fDecoded.clear();
      AppendDecoded(fDecoded, TView(fText + fPos + static_cast<std::int64_t>(i), end - i), left - i);
      value = fDecoded;
    }
    fPos += static_cast<std::int64_t>(end + 1);
    const std::string_view text(reinterpret_cast<const char*>(at), name);
    TVexarisXmlAttribute* attr = pNode->addParsedAttribute(fDocument.fNames.AcquireText(text, prefix), value);
    // Our own attributes always know "xml": nothing to check later.
    if (prefix != 0 && !Is(text.substr(0, prefix), "xml"))
      pPrefixed.push_back({attr->tableKey(), std::string(text.substr(0, prefix)), std::string(text.substr(prefix + 1)), fPos});
    return true;
  }
}

template <class TChar>
void TVexarisXmlParser::TRun<TChar>::FailOnEndMarker(std::int32_t c) {
  if (c == 0) {
    --fPos;
    Fail("unexpected end of data (#0)");
  }
  if (c == 0xFFFF || c == 0xFFFE) {
    --fPos;
    Fail("unexpected end of data (#$FFFF)");
  }
}

template <class TChar>
std::string_view TVexarisXmlParser::TRun<TChar>::ValueText(std::string_view pPrefix, std::string_view pName,
                                                           bool pNamespace) {
  while (!AtEnd()) {
    const std::int32_t c = Get();
    FailOnEndMarker(c);
    if (IsBlank(c)) continue;
    if (c == '/' || c == '>') {
      --fPos;
      return {};
    }
    if (c == '=') {
      const TView value = QuotedText();
      if constexpr (!Wide)
        if (!fAmpersand) return {reinterpret_cast<const char*>(value.data()), value.size()};
      fDecoded.clear();
      AppendDecoded(fDecoded, value, Readable(value));
      return fDecoded;
    }
    // A declaration is named by its prefix alone.
    const std::string qualified =
        pNamespace || pPrefix.empty() ? std::string(pName) : std::string(pPrefix) + ":" + std::string(pName);
    FailFmt(pNamespace ? "invalid character while parsing namespace \"%s\"" : "invalid character while parsing attribute \"%s\"",
            {qualified});
  }
  return {};
}

template class TVexarisXmlParser::TRun<char16_t>;
template class TVexarisXmlParser::TRun<char8_t>;

}  // namespace Vexaris
