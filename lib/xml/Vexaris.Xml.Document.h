#pragma once
// One XML document: its tree, the number format its typed values use, and loading from and
// saving to streams, text, bytes and files.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/Components.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Types.h"
#include "rtl/Value.h"
#include "xml/Vexaris.Xml.Node.h"

namespace Vexaris {

class TStream;
class TVexarisXmlStreamReader;
class TVexarisXmlStreamWriter;
class TVexarisXmlDocument;

// Parse errors end with the document's file name in quotes and the reader position:
// "<message> [\"<file>\" at <position>]".
class EVexarisXmlParseError : public Exception {
public:
  EVexarisXmlParseError(const TVexarisXmlDocument* pDocument, const TVexarisXmlStreamReader* pStream,
                        const std::string& pMessage);
  EVexarisXmlParseError(const TVexarisXmlDocument* pDocument, std::int64_t pPosition, const std::string& pMessage);
  // Fills the placeholders of pMessage only; the file name never takes part in formatting.
  static EVexarisXmlParseError CreateFmt(const TVexarisXmlDocument* pDocument, const TVexarisXmlStreamReader* pStream,
                                         const std::string& pMessage, std::initializer_list<TFormatArg> pArgs);
};

// Saving errors carry the file name and the position 0 in the same form.
class EVexarisXmlStoringError : public Exception {
public:
  EVexarisXmlStoringError(const TVexarisXmlDocument* pDocument, const TVexarisXmlStreamWriter* pStream,
                          const std::string& pMessage);
  static EVexarisXmlStoringError CreateFmt(const TVexarisXmlDocument* pDocument, const TVexarisXmlStreamWriter* pStream,
                                           const std::string& pMessage, std::initializer_list<TFormatArg> pArgs);
};

// May supply the node the parser is about to create. A node given back must not be owned by
// anyone: the parser attaches it where it would have attached its own (it is used unchanged,
// its kind is not set); one that already belongs somewhere stays there and the parser makes
// its own. For attributes the handler also reads the value text from pStream.
using TVexarisOnCreateNode =
    std::function<void(TVexarisXmlDocument* pSender, TVexarisXmlStreamReader* pStream, TVexarisXmlNode* pCurrent,
                       std::string_view pNamespace, std::string_view pName, TVexarisXmlNodeKind pKind,
                       std::unique_ptr<TVexarisXmlNode>& pNode)>;

// Builds the non-attribute nodes the parser creates itself; TVexarisXmlElement by default.
extern TVexarisXmlNodeClass XmlNodeClass;

// The text-to-value rules of typed access, with the given number format.
TValue XmlStringToValue(std::string_view pData, const TFormatSettings& pFormat);

class TVexarisXmlDocument : public TPersistent {
public:
  TVexarisXmlDocument();
  ~TVexarisXmlDocument() override;
  TVexarisXmlDocument(const TVexarisXmlDocument&) = delete;
  TVexarisXmlDocument& operator=(const TVexarisXmlDocument&) = delete;

  std::int32_t token_buffer_size() const { return fTokenBufferSize; }
  // Raises EArgumentOutOfRangeException for a size below 1.
  void set_token_buffer_size(std::int32_t pValue);
  const TFormatSettings& format() const { return fFormat; }
  void setFormat(const TFormatSettings& pFormat) { fFormat = pFormat; }
  const std::string& filename() const { return fFilename; }
  std::int32_t node_count() const { return fNodeCount; }
  TVexarisXmlElement* root() const { return fRoot.get(); }
  // Frees the former root; a node that already belongs somewhere (this root included) is left
  // where it is.
  void setRoot(std::unique_ptr<TVexarisXmlElement> pRoot);
  const TVexarisOnCreateNode& onCreateNode() const { return fOnCreateNode; }
  void setOnCreateNode(TVexarisOnCreateNode pHandler) { fOnCreateNode = std::move(pHandler); }

  TValue StringToValue(std::string_view pData) const { return XmlStringToValue(pData, fFormat); }

  // A document that has a tree keeps it: a second load refuses a declaration and drops the
  // nodes of a file without one.
  virtual void loadFromStream(TStream* pStream);
  virtual void loadFromString(std::string_view pData);
  virtual void loadFromBytes(const TBytes& pData);
  virtual void loadFromFile(const std::string& pFilename);
  // Without a stream or a root, nothing is written.
  virtual void saveToStream(TStream* pStream, bool pBeautify);
  virtual std::string saveToString(bool pBeautify);
  virtual TBytes saveToBytes(bool pBeautify);
  // Writes a temporary file beside the target and renames it over the target.
  virtual void saveToFile(const std::string& pFilename, bool pBeautify);

private:
  friend class TVexarisXmlParser;
  friend class TVexarisXmlNodePool;
  friend class TVexarisXmlNameTable;
  friend class TVexarisXmlNode;
  friend class TVexarisXmlElement;
  std::string buildText(bool pBeautify);

  // A document that only its own parser has built is freed by giving back its pages at once
  // instead of node by node (most of what a document costs). That needs every block of its
  // pages to be in its tree or dead, every node of the tree to be one of ours from its pages,
  // and nothing outside the pages owned by a node but the values listed in fHeapValues.
  // Whatever could break that (a node made for it or taken out of it outside a parse, a change
  // to its tree, a node freed early, a handler or another node class) ends it for good.
  void Unsweepable() noexcept;
  // A change to the tree: harmless while the parser makes it.
  void Changed() noexcept {
    if (fSweep && !fParsing) Unsweepable();
  }
  // A node was made for this document: whether it is one the parser made for the tree.
  bool Made() noexcept {
    if (fSweep && fParsing) return true;
    Unsweepable();
    return false;
  }
  // A value of a node of the tree was set.
  void ValueSet(TVexarisXmlNode* pNode);

  bool fSweep = true;
  bool fParsing = false;
  std::vector<std::string*> fHeapValues;
  // Guards making strings of paged values (pages and fHeapValues) from concurrent reads.
  std::mutex fValueLock;
  std::int32_t fTokenBufferSize = 16;
  TFormatSettings fFormat;
  std::string fFilename;
  std::int32_t fNodeCount = 0;
  TVexarisXmlNameTable fNames;
  TVexarisXmlNodePool fPool;
  std::unique_ptr<TVexarisXmlElement> fRoot;
  TVexarisOnCreateNode fOnCreateNode;
  // Shared with every node made for this document (see TVexarisXmlDocumentLink). Made last, so
  // no member made after it can fail and leave it unowned.
  TVexarisXmlDocumentLink* fLink;
};

}  // namespace Vexaris
