#pragma once
// Writes a dialogue system as a dialogue file (XML, UTF-8, TAB-indented, CR LF).
#include <functional>
#include <memory>
#include <string>

#include "rtl/Format.h"
#include "rtl/Object.h"

namespace Vexaris {

class TStream;
class TVexarisDialogueSystem;
class TVexarisDialogueCustomItem;
class TVexarisDialogueParameterizedItem;
class TVexarisDialogueItem;
class TVexarisXmlDocument;
class TVexarisXmlElement;

class TVexarisDialogueWriter : public TObject {
public:
  TVexarisDialogueWriter();
  ~TVexarisDialogueWriter() override;

  // Does nothing unless both are given. The text goes to the stream from position 0.
  void SaveToStream(const TVexarisDialogueSystem* ASystem, TStream* AStream);
  // Does nothing without a system. Writes a temporary file beside the target and renames it
  // over the target, so a failed save keeps the old file.
  void SaveToFile(const TVexarisDialogueSystem* ASystem, const std::string& AFileName);

private:
  // Builds the document for ASystem, hands it to AStore, and drops it again.
  void Save(const TVexarisDialogueSystem* ASystem, const std::function<void(TVexarisXmlDocument&)>& AStore);
  void BuildDocument();
  void WriteCommon(const TVexarisDialogueCustomItem* AObject, TVexarisXmlElement* AElement);
  void WriteParameters(const TVexarisDialogueParameterizedItem* AObject, TVexarisXmlElement* AParent);
  // ADepth: 1 for a dialogue's own items.
  void WriteItem(const TVexarisDialogueItem* AItem, TVexarisXmlElement* AParent, int ADepth);

  TFormatSettings FFormat;
  const TVexarisDialogueSystem* FSystem = nullptr;
  std::unique_ptr<TVexarisXmlDocument> FDocument;
};

}  // namespace Vexaris
