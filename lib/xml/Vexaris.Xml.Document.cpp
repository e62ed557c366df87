/*
 * Loads and saves an XML document and decides how its node tree is freed. Every load ends in
 * loadFromStream, where a reader feeds the parser that fills this document; saving runs the root's
 * toStream into a writer, backed either by the target stream or by none when the text itself is
 * wanted. While fSweep holds, the destructor drops whole pages instead of destroying nodes, so
 * code that changes the tree or a value must report it through Changed or ValueSet.
 */
#include "xml/Vexaris.Xml.Document.h"

#include <charconv>

#include "rtl/AtomicFile.h"
#include "rtl/Streams.h"
#include "rtl/Text.h"
#include "xml/Vexaris.Xml.Parser.h"
#include "xml/Vexaris.Xml.Writer.h"

namespace Vexaris {

namespace {

// Without a document the quotes stay empty, as in [\"\" at 12].
std::string ErrorSuffix(const TVexarisXmlDocument* pDocument, std::int64_t pPosition) {
  std::string suffix = " [\"";
  if (pDocument) suffix += pDocument->filename();
  suffix += "\" at ";
  suffix += IntToStr(pPosition);
  suffix += "]";
  return suffix;
}

// Only plain decimal digits with an optional sign make an integer ("0x10" stays text).
bool TryDecimalInt32(std::string_view pText, std::int32_t& pValue) {
  // pValue is written only on success, so a caller's default survives a failed parse. A lone sign
  // is refused.
  std::string_view digits = pText;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return false;
  std::int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    // Checked after each digit, so the 64-bit sum cannot overflow on long input. 2147483648 itself
    // must pass here because the sign is applied later: with a minus it is the smallest 32-bit
    // integer, without one the check below refuses it.
    if (value > 2147483648LL) return false;
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return false;
  pValue = static_cast<std::int32_t>(value);
  return true;
}

}  // namespace

// --- Errors --------------------------------------------------------------------------------

EVexarisXmlParseError::EVexarisXmlParseError(const TVexarisXmlDocument* pDocument,
                                             const TVexarisXmlStreamReader* pStream, const std::string& pMessage)
    : Exception(pMessage + ErrorSuffix(pDocument, pStream ? pStream->position() : 0)) {}

EVexarisXmlParseError::EVexarisXmlParseError(const TVexarisXmlDocument* pDocument, std::int64_t pPosition,
                                             const std::string& pMessage)
    : Exception(pMessage + ErrorSuffix(pDocument, pPosition)) {}

EVexarisXmlParseError EVexarisXmlParseError::CreateFmt(const TVexarisXmlDocument* pDocument,
                                                       const TVexarisXmlStreamReader* pStream,
                                                       const std::string& pMessage,
                                                       std::initializer_list<TFormatArg> pArgs) {
  return EVexarisXmlParseError(pDocument, pStream, Format(pMessage, pArgs));
}

EVexarisXmlStoringError::EVexarisXmlStoringError(const TVexarisXmlDocument* pDocument,
                                                 const TVexarisXmlStreamWriter*, const std::string& pMessage)
    : Exception(pMessage + ErrorSuffix(pDocument, 0)) {}

EVexarisXmlStoringError EVexarisXmlStoringError::CreateFmt(const TVexarisXmlDocument* pDocument,
                                                           const TVexarisXmlStreamWriter* pStream,
                                                           const std::string& pMessage,
                                                           std::initializer_list<TFormatArg> pArgs) {
  return EVexarisXmlStoringError(pDocument, pStream, Format(pMessage, pArgs));
}

// --- Typed values --------------------------------------------------------------------------

TVexarisXmlNodeClass XmlNodeClass = &TVexarisXmlElement::CreateDetached;

// The first character picks which conversion is tried, and whatever fails to convert stays text.
// \"12\" becomes an integer, \"1.5\" a double if pFormat accepts it, and \"TRUE\" a boolean;
// \"1e5\" has no point and 3000000000 is too large, so both remain strings. Empty input gives an
// empty TValue.
TValue XmlStringToValue(std::string_view pData, const TFormatSettings& pFormat) {
  if (pData.empty()) return TValue();
  const char first = pData[0];
  if (first == '+' || first == '-' || first == '.' || (first >= '0' && first <= '9')) {
    if (pData.find('.') == std::string_view::npos) {
      std::int32_t value = 0;
      if (TryDecimalInt32(pData, value)) return TValue::From(value);
    } else {
      double value = 0;
      if (TryStrToFloat(std::string(pData), value, pFormat)) return TValue::From(value);
    }
  } else if (first == 'T' || first == 't' || first == 'F' || first == 'f') {
    if (SameText(pData, "true")) return TValue::From(true);
    if (SameText(pData, "false")) return TValue::From(false);
  }
  return TValue::From(std::string(pData));
}

// --- TVexarisXmlDocument -------------------------------------------------------------------

namespace {
// The link starts with this large hold, and the destructor gives back only what is left of it
// after subtracting fLink->Given.
constexpr std::uint64_t LinkHold = std::uint64_t(1) << 62;
}  // namespace

TVexarisXmlDocument::TVexarisXmlDocument() : fLink(new TVexarisXmlDocumentLink{this, {LinkHold}}) {}

TVexarisXmlDocument::~TVexarisXmlDocument() {
  // Once the sweep has ended, nodes are destroyed one by one. The root goes first, while the link
  // still leads to a live document; only then is the pointer cleared for the nodes that remain
  // elsewhere.
  if (!fSweep) {
    fRoot.reset();
    // Nodes made for this document that live on (taken out, never added, or in another
    // document's tree) keep the link, and find no document behind it.
    fLink->Document = nullptr;
    TVexarisXmlDocumentLink::Release(fLink, LinkHold - fLink->Given);
    return;
  }
  // Nothing outside the tree uses a block of the pages, and no node of the tree owns more
  // than its value: the nodes need no destructor. Every node made for the document is one of
  // them (any other would have ended the sweep), so nothing else holds the link either.
  (void)fRoot.release();
  // These strings own heap memory, but the string objects themselves lie inside nodes on the
  // pages, so they must be destroyed before the pages are released.
  for (std::string* value : fHeapValues) std::destroy_at(value);
  fPool.ReleaseAll();
  fNames.ReleaseAll();
  delete fLink;
}

// This is one-way: nothing here sets fSweep again. The list of values can go because each node's
// own destructor now frees its string.
void TVexarisXmlDocument::Unsweepable() noexcept {
  if (!fSweep) return;
  fSweep = false;
  fHeapValues.clear();
  fHeapValues.shrink_to_fit();
  fPool.DropHolds();
}

void TVexarisXmlDocument::ValueSet(TVexarisXmlNode* pNode) {
  // A capacity no larger than an empty string's means the characters sit inside the string object,
  // with nothing on the heap to free. fListed keeps a node from being entered twice, which would
  // destroy its string twice; one entry is enough, since it points to the string object and stays
  // right when the value changes.
  if (!fSweep || pNode->fListed || pNode->fValue.capacity() <= std::string().capacity()) return;
  try {
    fHeapValues.push_back(&pNode->fValue);
  } catch (...) {
    // A heap value missing from the list would leak in a sweep, so the document falls back to
    // destroying nodes singly before the error goes on.
    Unsweepable();
    throw;
  }
  pNode->fListed = true;
}

void TVexarisXmlDocument::setRoot(std::unique_ptr<TVexarisXmlElement> pRoot) {
  if (pRoot && pRoot->fAttached) {
    // The node already has an owner, so the pointer is let go without deleting; letting it run out
    // of scope would free the node under that owner.
    pRoot.release();
    return;
  }
  // Outside a parse this ends the sweep, and it comes before the assignment below destroys the
  // former root. A null pRoot leaves the document without a tree.
  Changed();
  if (pRoot) pRoot->fAttached = true;
  fRoot = std::move(pRoot);
}

void TVexarisXmlDocument::set_token_buffer_size(std::int32_t pValue) {
  if (pValue < 1) throw EArgumentOutOfRangeException("token_buffer_size must be positive");
  fTokenBufferSize = pValue;
}

void TVexarisXmlDocument::loadFromStream(TStream* pStream) {
  if (!pStream) return;
  TVexarisXmlStreamReader reader(pStream, TVexarisXmlTextEncoding::UTF8, true, 4096);
  // The stream is read from its start, wherever the caller had left it.
  pStream->SetPosition(0);
  TVexarisXmlParser(*this, reader).Parse();
}

void TVexarisXmlDocument::loadFromString(std::string_view pData) {
  TVexarisXmlTextStream stream(pData);
  // Going through the virtual method lets a derived class that overrides loadFromStream handle
  // text, bytes and files as well.
  loadFromStream(&stream);
}

void TVexarisXmlDocument::loadFromBytes(const TBytes& pData) {
  TVexarisXmlTextStream stream(std::string_view(reinterpret_cast<const char*>(pData.data()), pData.size()));
  loadFromStream(&stream);
}

void TVexarisXmlDocument::loadFromFile(const std::string& pFilename) {
  TFileStream file(pFilename, fmOpenRead | fmShareDenyNone);
  // Set after opening and before parsing: if opening throws, the old name stays, while parse
  // errors already carry the new one.
  fFilename = pFilename;
  loadFromStream(&file);
}

std::string TVexarisXmlDocument::buildText(bool pBeautify) {
  if (!fRoot) return {};
  // A writer without a stream keeps the text for ToString. With no root the text is empty.
  TVexarisXmlStreamWriter writer(nullptr, pBeautify);
  fRoot->toStream(writer);
  return writer.ToString();
}

void TVexarisXmlDocument::saveToStream(TStream* pStream, bool pBeautify) {
  if (!pStream || !fRoot) return;
  TVexarisXmlStreamWriter writer(pStream, pBeautify);
  fRoot->toStream(writer);
  writer.flush();
}

std::string TVexarisXmlDocument::saveToString(bool pBeautify) { return buildText(pBeautify); }

TBytes TVexarisXmlDocument::saveToBytes(bool pBeautify) {
  const std::string text = buildText(pBeautify);
  return TBytes(text.begin(), text.end());
}

void TVexarisXmlDocument::saveToFile(const std::string& pFilename, bool pBeautify) {
  // Set before the text is built so that a storing error names the new target; the name stays
  // changed even when saving fails.
  fFilename = pFilename;
  // The whole text exists before the file is touched, so a storing error keeps the old file.
  SaveFileAtomically(pFilename, buildText(pBeautify));
}

}  // namespace Vexaris
