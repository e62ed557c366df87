/*
 * Turns a dialogue system into an XML document held in memory and then passes it to a stream or a
 * file. Both public saves go through Save, which builds the whole tree first and calls the storing
 * function only when that has succeeded, so a refused system leaves the target untouched. The tree
 * is built top down: dialogues, their characters and items, and then items within items by
 * recursion. The system and the document are members only for the length of one save, so one
 * writer object cannot run two saves at once.
 */
#include "game/Vexaris.Utils.Dialogue.Writer.h"

#include "rtl/Streams.h"
#include "rtl/Text.h"
#include "rtl/TryFinally.h"
#include "game/Vexaris.Utils.Dialogue.Reader.h"
#include "game/Vexaris.Utils.Dialogue.System.h"
#include "game/Vexaris.Utils.GameFiles.h"
#include "game/Vexaris.Utils.Parameters.h"
#include "xml/Vexaris.Xml.Document.h"
#include "xml/Vexaris.Xml.Node.h"

namespace Vexaris {

namespace {

// Attribute values are stored exactly as given.
void SetText(TVexarisXmlElement* AElement, const char* AName, const std::string& AValue) {
  AElement->addAttribute(AName, AValue);
}

// Names and references are read trimmed (hand-edited files rely on it): one with blanks or
// control characters at its ends would come back as another text, and a reference would land
// on another item or on none, so it is refused before anything is written.
void SetTrimmedText(const TVexarisXmlDocument* ADocument, TVexarisXmlElement* AElement, const char* AName,
                    const std::string& AValue, const char* AOwnerKind, const std::string& AOwnerIdent) {
  // Trimming can only shorten a text, so equal sizes mean that nothing was removed: "Anna " has 5
  // characters against 4 and is refused, while blanks inside "Anna Lee" pass.
  if (Trim(AValue).size() != AValue.size()) {
    throw EVexarisXmlStoringError(ADocument, nullptr,
                                  std::string("failed to write dialogue file - \"") + AName + "\" of dialog " + AOwnerKind + " " +
                                      AOwnerIdent + " has blanks or control characters at its ends, which a reader removes");
  }
  SetText(AElement, AName, AValue);
}

}  // namespace

// The format settings are taken once here and given to the document of each save.
TVexarisDialogueWriter::TVexarisDialogueWriter() : FFormat(TFormatSettings::Create()) {}

TVexarisDialogueWriter::~TVexarisDialogueWriter() = default;

void TVexarisDialogueWriter::SaveToStream(const TVexarisDialogueSystem* ASystem, TStream* AStream) {
  if (!ASystem || !AStream) return;
  Save(ASystem, [AStream](TVexarisXmlDocument& ADocument) { ADocument.saveToStream(AStream, true); });
}

void TVexarisDialogueWriter::SaveToFile(const TVexarisDialogueSystem* ASystem, const std::string& AFileName) {
  if (!ASystem) return;
  Save(ASystem, [&AFileName](TVexarisXmlDocument& ADocument) { ADocument.saveToFile(AFileName, true); });
}

void TVexarisDialogueWriter::Save(const TVexarisDialogueSystem* ASystem,
                                  const std::function<void(TVexarisXmlDocument&)>& AStore) {
  FSystem = ASystem;
  // The document and the system are per save, also when the save fails.
  TryFinally(
      [&] {
        // Errors about names, references or nesting are thrown while building, before AStore has
        // touched the target.
        BuildDocument();
        AStore(*FDocument);
      },
      [&] {
        // The next save starts with a new document, and no pointer to the caller's system is kept,
        // which could dangle once the caller frees it.
        FDocument.reset();
        FSystem = nullptr;
      });
}

void TVexarisDialogueWriter::BuildDocument() {
  FDocument = std::make_unique<TVexarisXmlDocument>();
  FDocument->setFormat(FFormat);
  // The declaration node is the document's root, so "dialogues" is added as its child and not as a
  // root of its own.
  TVexarisXmlElement* LRootElement = CreateDeclaration(*FDocument, true);

  TVexarisXmlElement* LDialogues = AddElement(LRootElement, "dialogues");
  SetText(LDialogues, "id", FSystem->Id());
  SetText(LDialogues, "default-lang", LanguageIndexToCode(FSystem->Language()));

  const TVexarisDialogueCollection* LCollection = FSystem->Dialogues();
  for (int i = 0; i < LCollection->Count(); ++i) {
    const TVexarisDialogue* LDialogue = LCollection->Items(i);
    TVexarisXmlElement* LElement = AddElement(LDialogues, "dialogue");
    WriteCommon(LDialogue, LElement);
    WriteParameters(LDialogue, LElement);
    // Empty lists get no container element; the same holds for items, events and parameters.
    if (LDialogue->Characters()->Count() > 0) {
      TVexarisXmlElement* LCharacters = AddElement(LElement, "characters");
      for (int c = 0; c < LDialogue->Characters()->Count(); ++c) {
        const TVexarisDialogueCharacter* LCharacter = LDialogue->Characters()->Items(c);
        TVexarisXmlElement* LCharElement = AddElement(LCharacters, "character");
        WriteCommon(LCharacter, LCharElement);
        // Written even when the name is empty, unlike the optional display name and character of
        // an item.
        SetTrimmedText(FDocument.get(), LCharElement, "name", LCharacter->Name(), "character", LCharacter->Ident());
        WriteParameters(LCharacter, LCharElement);
      }
    }
    if (LDialogue->Items()->Count() > 0) {
      TVexarisXmlElement* LItems = AddElement(LElement, "items");
      // Depth counting starts at 1 here and WriteItem adds one per level, which is what its limit
      // is compared with.
      for (int c = 0; c < LDialogue->Items()->Count(); ++c) WriteItem(LDialogue->Items()->Items(c), LItems, 1);
    }
  }
}

void TVexarisDialogueWriter::WriteCommon(const TVexarisDialogueCustomItem* AObject, TVexarisXmlElement* AElement) {
  SetText(AElement, "id", AObject->Ident());
  SetText(AElement, "position", PositionToText(AObject->Position()));
  // Only the value that differs from the usual one is stored: an enabled object has no such
  // attribute.
  if (!AObject->Enabled()) SetText(AElement, "enabled", "false");
}

void TVexarisDialogueWriter::WriteParameters(const TVexarisDialogueParameterizedItem* AObject,
                                             TVexarisXmlElement* AParent) {
  if (AObject->Parameters().IsEmpty()) return;
  TVexarisXmlElement* LParams = AddElement(AParent, "params");
  for (const auto& [LName, LValue] : AObject->Parameters()) {
    TVexarisXmlElement* LParam = AddElement(LParams, "param");
    SetText(LParam, "name", LName);
    // The value goes onto the same "param" element that already carries the name.
    TypedValueToXml(LValue, LParam);
  }
}

// Writes one item with its attributes, parameters, text and events, then calls itself for the
// child items. The order of the calls is the order of the elements in the file.
void TVexarisDialogueWriter::WriteItem(const TVexarisDialogueItem* AItem, TVexarisXmlElement* AParent, int ADepth) {
  // The reader refuses a file with items nested deeper: such a system is refused before
  // anything is written.
  if (ADepth > TVexarisDialogueReader::MaxItemDepth) {
    // The depth is checked before the item's element is created. The error names the first item
    // that lies too deep, so with a limit of 3 it would be the first one met on level 4.
    throw EVexarisXmlStoringError(FDocument.get(), nullptr,
                                  "failed to write dialogue file - items nested deeper than " +
                                      std::to_string(TVexarisDialogueReader::MaxItemDepth) + " levels at dialog item " +
                                      AItem->Ident());
  }
  TVexarisXmlElement* LElement = AddElement(AParent, "item");
  WriteCommon(AItem, LElement);
  SetText(LElement, "kind", DialogueItemKindToString(AItem->Kind()));
  // Only an explicit display name is stored; the fallbacks are worked out when read.
  if (!AItem->StoredDisplayName().empty())
    SetTrimmedText(FDocument.get(), LElement, "display-name", AItem->StoredDisplayName(), "item", AItem->Ident());
  // An item without a character gets no attribute, so an empty text is never written as a
  // reference.
  if (!AItem->Character().empty()) SetTrimmedText(FDocument.get(), LElement, "character", AItem->Character(), "item", AItem->Ident());
  // The kind decides, not the text: a Reference item gets "ref" even when it is empty, and a
  // reference left on an item of another kind is not saved.
  if (AItem->Kind() == TVexarisDialogueItemKind::Reference)
    SetTrimmedText(FDocument.get(), LElement, "ref", AItem->Reference(), "item", AItem->Ident());
  // Negative times are kept too: the reader takes any integer.
  if (AItem->DisplayTime() != 0) SetText(LElement, "display-time", IntToStr(AItem->DisplayTime()));

  WriteParameters(AItem, LElement);
  if (!AItem->Text().IsEmpty()) AItem->Text().ToXml("text", true, LElement);
  if (AItem->Events()->Count() > 0) {
    TVexarisXmlElement* LEvents = AddElement(LElement, "events");
    for (int i = 0; i < AItem->Events()->Count(); ++i) {
      const TVexarisDialogueItemEvent* LEvent = AItem->Events()->Items(i);
      TVexarisXmlElement* LEventElement = AddElement(LEvents, "event");
      WriteCommon(LEvent, LEventElement);
      // Owner and scope are optional and left out when empty, whereas kind and trigger are written
      // for every event, with "misc" and "undefined" as their neutral words.
      if (!LEvent->OwnerEvent().empty()) SetText(LEventElement, "owner", LEvent->OwnerEvent());
      SetText(LEventElement, "kind", DialogueEventKindToString(LEvent->Kind()));
      SetText(LEventElement, "trigger", DialogueEventTriggerToString(LEvent->Trigger()));
      if (!LEvent->Scope().empty()) SetText(LEventElement, "scope", LEvent->Scope());
      // Zero is left out, and other counts, negative ones included, are written as they are.
      if (LEvent->Iterations() != 0) SetText(LEventElement, "iterations", IntToStr(LEvent->Iterations()));
      WriteParameters(LEvent, LEventElement);
      if (!LEvent->Data().IsEmpty()) LEvent->Data().ToXml("data", true, LEventElement);
    }
  }
  if (AItem->Items()->Count() > 0) {
    TVexarisXmlElement* LItems = AddElement(LElement, "items");
    // The child items are one level deeper than this one, which also bounds the recursion.
    for (int i = 0; i < AItem->Items()->Count(); ++i) WriteItem(AItem->Items()->Items(i), LItems, ADepth + 1);
  }
}

}  // namespace Vexaris
