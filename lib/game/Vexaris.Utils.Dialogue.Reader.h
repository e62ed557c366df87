#pragma once
// Reads dialogue files into a dialogue system.
#include <memory>
#include <string>

#include "rtl/Exceptions.h"
#include "rtl/Object.h"

namespace Vexaris {

class TStream;
class TVexarisDialogueSystem;
class TVexarisDialogueCustomItem;
class TVexarisDialogueParameterizedItem;
class TVexarisDialogueParentItem;
class TVexarisDialogueItem;
class TVexarisXmlDocument;
class TVexarisXmlElement;

// A malformed dialogue file.
VEXARIS_DECLARE_EXCEPTION(EVexarisDialogueReaderException, Exception);

class TVexarisDialogueReader : public TObject {
public:
  // Items nested deeper than this are refused, on reading and on writing.
  static constexpr int MaxItemDepth = 100;

  TVexarisDialogueReader();
  ~TVexarisDialogueReader() override;

  // Appends the dialogues of the file to ASystem and takes its id and default language. The
  // file is read completely first: on any failure ASystem is left as it was.
  void AddFromStream(TStream* AStream, TVexarisDialogueSystem* ASystem);
  void AddFromFile(const std::string& AFileName, TVexarisDialogueSystem* ASystem);
  // A new system (without owner) holding the file's content.
  std::unique_ptr<TVexarisDialogueSystem> LoadFromStream(TStream* AStream);
  std::unique_ptr<TVexarisDialogueSystem> LoadFromFile(const std::string& AFileName);

private:
  void ReadRoot();
  void ReadDialogue(const TVexarisXmlElement* AElement);
  void ReadCommon(TVexarisDialogueCustomItem* AObject, const TVexarisXmlElement* AElement);
  void ReadCharacters(TVexarisDialogueCustomItem* AParent, const TVexarisXmlElement* AElement);
  void ReadItems(TVexarisDialogueCustomItem* AParent, const TVexarisXmlElement* AElement, int ADepth);
  void ReadEvents(TVexarisDialogueItem* AItem, const TVexarisXmlElement* AElement);
  void ReadParameters(TVexarisDialogueParameterizedItem* AObject, const TVexarisXmlElement* AElement);

  TVexarisDialogueSystem* FSystem = nullptr;
  std::unique_ptr<TVexarisXmlDocument> FDocument;
};

}  // namespace Vexaris
