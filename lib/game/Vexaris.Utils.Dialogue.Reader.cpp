/*
 * Turns a dialogue XML document into dialogues with their characters, items and events. The public
 * loaders all end in AddFromStream, which parses the document and starts ReadRoot; from there each
 * reader walks the child elements, adds an object to its parent's collection and then fills it.
 * FSystem and FDocument are shared by these readers and set only while a read runs, so one reader
 * object can serve one read at a time. Below the root, elements with unexpected names are skipped,
 * while a wrong root or bad nesting raises EVexarisDialogueReaderException.
 */
#include "game/Vexaris.Utils.Dialogue.Reader.h"

#include "rtl/Format.h"
#include "rtl/Streams.h"
#include "rtl/Text.h"
#include "rtl/TryFinally.h"
#include "game/Vexaris.Utils.Dialogue.System.h"
#include "game/Vexaris.Utils.GameFiles.h"
#include "game/Vexaris.Utils.Parameters.h"
#include "xml/Vexaris.Xml.Document.h"
#include "xml/Vexaris.Xml.Node.h"

namespace Vexaris {

namespace {

// Attributes are taken exactly as stored: ids, names and references must match the texts
// (event data, character names) they are compared with.
bool GetText(const TVexarisXmlElement* AElement, const char* AName, std::string& AValue) {
  const TVexarisXmlAttribute* LAttr = AElement->findAttribute(AName);
  // A missing attribute leaves AValue untouched, so a caller that reuses its string must clear it
  // first or it will see the previous attribute's text.
  if (!LAttr) return false;
  AValue.assign(LAttr->rawView());
  return true;
}

// Present and not empty.
bool GetFilled(const TVexarisXmlElement* AElement, const char* AName, std::string& AValue) {
  // An empty attribute still overwrites AValue with empty text although the result is false;
  // callers use the value only on true.
  return GetText(AElement, AName, AValue) && !AValue.empty();
}

// Looks at direct children only and returns null when none matches. Later siblings of the same
// name are ignored.
const TVexarisXmlElement* FirstChild(const TVexarisXmlElement* AElement, const char* AName) {
  for (const TVexarisXmlElement* LChild : AElement->nodes()) {
    if (LChild->name() == AName) return LChild;
  }
  return nullptr;
}

}  // namespace

TVexarisDialogueReader::TVexarisDialogueReader() = default;

// Defined here, where the document class is complete: the header only forward declares it, and the
// unique_ptr member needs the full type to delete it.
TVexarisDialogueReader::~TVexarisDialogueReader() = default;

void TVexarisDialogueReader::AddFromStream(TStream* AStream, TVexarisDialogueSystem* ASystem) {
  // Without a target nothing is read, and the stream stays where it was.
  if (!ASystem) return;
  // Everything is read into a system of our own and handed over only when complete.
  TVexarisDialogueSystem LTarget(nullptr);
  FSystem = &LTarget;
  FDocument = std::make_unique<TVexarisXmlDocument>();
  TryFinally(
      [&] {
        // A text without a declaration has no root in this file format.
        if (!LoadDeclaredDocument(*FDocument, AStream)) {
          throw EVexarisDialogueReaderException("invalid xml structure - \"dialogues\" tag expected");
        }
        ReadRoot();
      },
      [&] {
        // Runs on failure too. FSystem points at a local object, so it must not outlive this call.
        FDocument.reset();
        FSystem = nullptr;
      });

  // Reached only after a complete read. Id and language replace those of ASystem, even when the
  // file leaves them out, while the dialogues are added to the ones already there.
  ASystem->SetId(LTarget.Id());
  ASystem->SetLanguage(LTarget.Language());
  MoveCollectionItems(*LTarget.Dialogues(), *ASystem->Dialogues());
}

void TVexarisDialogueReader::AddFromFile(const std::string& AFileName, TVexarisDialogueSystem* ASystem) {
  // The file is opened before AddFromStream tests ASystem, so opening happens even for a null
  // target.
  TFileStream LStream(AFileName, fmOpenRead | fmShareDenyWrite);
  AddFromStream(&LStream, ASystem);
}

std::unique_ptr<TVexarisDialogueSystem> TVexarisDialogueReader::LoadFromStream(TStream* AStream) {
  auto LSystem = std::make_unique<TVexarisDialogueSystem>(nullptr);
  // If this throws, the unique_ptr frees the new system and the caller gets only the exception.
  AddFromStream(AStream, LSystem.get());
  return LSystem;
}

std::unique_ptr<TVexarisDialogueSystem> TVexarisDialogueReader::LoadFromFile(const std::string& AFileName) {
  TFileStream LStream(AFileName, fmOpenRead | fmShareDenyWrite);
  return LoadFromStream(&LStream);
}

void TVexarisDialogueReader::ReadRoot() {
  const TVexarisXmlElement* LRoot = FDocument->root();
  if (!LRoot) throw EVexarisDialogueReaderException("invalid xml structure - \"dialogues\" tag expected");
  // Accepts a wrapper element, as in <xml><dialogues>...</dialogues></xml>. When the wrapper holds
  // no "dialogues" child, LRoot stays on it and the name test below rejects it.
  if (LRoot->name() == "xml" && !LRoot->nodes().IsEmpty()) {
    if (const TVexarisXmlElement* LDialogues = FirstChild(LRoot, "dialogues")) LRoot = LDialogues;
  }
  if (LRoot->name() != "dialogues") {
    throw EVexarisDialogueReaderException("invalid xml structure - \"dialogues\" tag expected");
  }
  std::string LText;
  GetText(LRoot, "id", LText);
  FSystem->SetId(LText);
  // Cleared so that a missing "default-lang" is looked up as empty text and not as the id.
  LText.clear();
  GetText(LRoot, "default-lang", LText);
  FSystem->SetLanguage(LanguageCodeToIndex(LText));
  // A system without dialogues is an empty element; one holding text instead is no system.
  if (LRoot->nodes().IsEmpty() && !LRoot->rawView().empty()) {
    throw EVexarisDialogueReaderException("invalid xml structure - no child nodes inside of \"dialogues\" tag");
  }
  for (const TVexarisXmlElement* LChild : LRoot->nodes()) {
    if (LChild->name() == "dialogue") ReadDialogue(LChild);
  }
}

void TVexarisDialogueReader::ReadCommon(TVexarisDialogueCustomItem* AObject, const TVexarisXmlElement* AElement) {
  std::string LText;
  GetText(AElement, "id", LText);
  AObject->SetIdent(LText);
  // Any filled value other than "true", in whatever case, disables the object; a missing or empty
  // attribute keeps its default.
  if (GetFilled(AElement, "enabled", LText)) AObject->SetEnabled(LowerCase(LText) == "true");
  if (GetFilled(AElement, "position", LText)) AObject->SetPosition(TextToPosition(LText));
}

void TVexarisDialogueReader::ReadDialogue(const TVexarisXmlElement* AElement) {
  auto* LDialogue = static_cast<TVexarisDialogue*>(FSystem->Dialogues()->Add());
  ReadCommon(LDialogue, AElement);
  for (const TVexarisXmlElement* LChild : AElement->nodes()) {
    // Every "params" child is read, whereas only the first "characters" and the first "items"
    // child count.
    if (LChild->name() == "params") ReadParameters(LDialogue, LChild);
  }
  // Characters first, so that items resolve their speakers wherever the characters stand.
  if (const TVexarisXmlElement* LCharacters = FirstChild(AElement, "characters")) {
    ReadCharacters(LDialogue, LCharacters);
  }
  if (const TVexarisXmlElement* LItems = FirstChild(AElement, "items")) ReadItems(LDialogue, LItems, 1);
}

void TVexarisDialogueReader::ReadCharacters(TVexarisDialogueCustomItem* AParent, const TVexarisXmlElement* AElement) {
  for (const TVexarisXmlElement* LChild : AElement->nodes()) {
    if (LChild->name() != "character") continue;
    auto* LDialogue = dynamic_cast<TVexarisDialogue*>(AParent);
    // Tested for each character found, so an empty list passes under any parent.
    if (!LDialogue) {
      throw EVexarisDialogueReaderException(
          "failed to read dialogue file - invalid parent component in dialog character " +
          LChild->getAttributeRaw("id"));
    }
    auto* LCharacter = static_cast<TVexarisDialogueCharacter*>(LDialogue->Characters()->Add());
    ReadCommon(LCharacter, LChild);
    std::string LText;
    if (GetFilled(LChild, "name", LText)) LCharacter->SetName(std::string(Trim(LText)));
    for (const TVexarisXmlElement* LParams : LChild->nodes()) {
      if (LParams->name() == "params") ReadParameters(LCharacter, LParams);
    }
  }
}

void TVexarisDialogueReader::ReadItems(TVexarisDialogueCustomItem* AParent, const TVexarisXmlElement* AElement,
                                       int ADepth) {
  for (const TVexarisXmlElement* LChild : AElement->nodes()) {
    if (LChild->name() != "item") continue;
    auto* LParent = dynamic_cast<TVexarisDialogueParentItem*>(AParent);
    if (!LParent) {
      throw EVexarisDialogueReaderException("failed to read dialogue file - invalid parent component in dialog item " +
                                            LChild->getAttributeRaw("id"));
    }
    // The dialogue's own items have depth 1, so an item at depth 100 is accepted and one at 101
    // raises. The test comes before Add and bounds the recursion; an "items" element without items
    // at depth 101 still passes.
    if (ADepth > MaxItemDepth) {
      throw EVexarisDialogueReaderException("failed to read dialogue file - items nested deeper than " +
                                            std::to_string(MaxItemDepth) + " levels at dialog item " +
                                            LChild->getAttributeRaw("id"));
    }
    auto* LItem = static_cast<TVexarisDialogueItem*>(LParent->Items()->Add());
    ReadCommon(LItem, LChild);
    std::string LText;
    GetText(LChild, "kind", LText);
    LItem->SetKind(StringToDialogueItemKind(LText));
    if (GetFilled(LChild, "character", LText)) LItem->SetCharacter(std::string(Trim(LText)));
    if (GetFilled(LChild, "display-name", LText)) LItem->SetDisplayName(std::string(Trim(LText)));
    // Depends on the kind set above: "ref" is ignored on items of other kinds.
    if (LItem->Kind() == TVexarisDialogueItemKind::Reference && GetFilled(LChild, "ref", LText)) {
      LItem->SetReference(std::string(Trim(LText)));
    }
    if (GetFilled(LChild, "display-time", LText)) {
      // Text that does not convert to an integer is ignored without an error, and the display time
      // keeps its default.
      if (const TValue LNumber = FDocument->StringToValue(LText); LNumber.Kind() == tkInteger) {
        LItem->SetDisplayTime(LNumber.AsInteger());
      }
    }

    for (const TVexarisXmlElement* LPart : LChild->nodes()) {
      const std::string& LName = LPart->name();
      if (LName == "text") {
        LItem->Text().FromXml(LPart);
      } else if (LName == "params") {
        ReadParameters(LItem, LPart);
      } else if (LName == "events") {
        ReadEvents(LItem, LPart);
      } else if (LName == "items") {
        // Unlike in ReadDialogue, each "items" child is read, so several lists add to the same
        // item in file order.
        ReadItems(LItem, LPart, ADepth + 1);
      }
    }
  }
}

void TVexarisDialogueReader::ReadEvents(TVexarisDialogueItem* AItem, const TVexarisXmlElement* AElement) {
  for (const TVexarisXmlElement* LChild : AElement->nodes()) {
    if (LChild->name() != "event") continue;
    auto* LEvent = static_cast<TVexarisDialogueItemEvent*>(AItem->Events()->Add());
    ReadCommon(LEvent, LChild);
    std::string LText;
    if (GetFilled(LChild, "owner", LText)) LEvent->SetOwnerEvent(LText);
    // GetFilled may have left the owner here. With owner="a" and no "kind", the kind would
    // otherwise be parsed from "a".
    LText.clear();
    GetText(LChild, "kind", LText);
    LEvent->SetKind(StringToDialogueEventKind(LText));
    LText.clear();
    GetText(LChild, "trigger", LText);
    LEvent->SetTrigger(StringToDialogueEventTrigger(LText));
    LText.clear();
    GetText(LChild, "scope", LText);
    // Set even when the attribute is missing, then to empty text.
    LEvent->SetScope(LText);
    if (GetFilled(LChild, "iterations", LText)) {
      if (const TValue LNumber = FDocument->StringToValue(LText); LNumber.Kind() == tkInteger) {
        LEvent->SetIterations(LNumber.AsInteger());
      }
    }

    for (const TVexarisXmlElement* LPart : LChild->nodes()) {
      if (LPart->name() == "data") {
        LEvent->Data().FromXml(LPart);
      } else if (LPart->name() == "params") {
        ReadParameters(LEvent, LPart);
      }
    }
  }
}

void TVexarisDialogueReader::ReadParameters(TVexarisDialogueParameterizedItem* AObject,
                                            const TVexarisXmlElement* AElement) {
  for (const TVexarisXmlElement* LChild : AElement->nodes()) {
    if (LChild->name() != "param") continue;
    // Declared inside the loop, so a parameter without a name is added under an empty name and not
    // under its predecessor's.
    std::string LName;
    GetText(LChild, "name", LName);
    AObject->AddParameter(LName, TypedValueFromXml(LChild));
  }
}

}  // namespace Vexaris
