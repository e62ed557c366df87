/*
 * Holds one text per language code and moves it between the map, XML elements, JSON and streamed
 * properties. A map streams as its JSON text, which ParseJSONObject turns back into an object for
 * FromJSON. FromXml either adds one entry or replaces them all, depending on whether the element
 * has children, and ToXml writes the form with children. Both take the map's own monitor while
 * they work. The code and number lookups share one fixed table.
 */
#include "game/Vexaris.Utils.Language.h"

#include "rtl/Json.h"
#include "rtl/Locks.h"
#include "ui/FormStreaming.h"
#include "game/Vexaris.Utils.GameFiles.h"
#include "game/Vexaris.Utils.OrderedMapIO.h"
#include "xml/Vexaris.Xml.Node.h"

namespace Vexaris {

std::unique_ptr<TJSONObject> ParseJSONObject(const std::string& AText) {
  std::unique_ptr<TJSONValue> LValue = TJSONValue::ParseJSONValue(AText);
  auto* LObject = dynamic_cast<TJSONObject*>(LValue.get());
  // Raised while LValue still owns the parsed tree, so a wrong type frees it on unwinding.
  if (!LObject) RaiseInvalidCast();
  // Ownership moves to the returned pointer, which is the same object under its concrete type;
  // without the release it would be freed twice.
  LValue.release();
  return std::unique_ptr<TJSONObject>(LObject);
}

void TVexarisLanguageMap::DefineMapProperty(TFiler& AFiler, const std::string& AName) {
  AFiler.DefineProperty(
      AName,
      [this](TReader& AReader) {
        // Parsed before the clear, so text that is no JSON object raises and leaves the old
        // entries in place.
        const std::unique_ptr<TJSONObject> LObject = ParseJSONObject(AReader.ReadString());
        Clear();
        FromJSON(LObject.get());
      },
      [this](TWriter& AWriter) { AWriter.WriteString(ToJSON()->ToJSON()); }, true);
}

const TOrderedDictionary<std::string, std::int32_t>& LanguageCodeTable() {
  // Built on the first call and then shared, so the returned reference stays valid between calls.
  static const TOrderedDictionary<std::string, std::int32_t> Table = [] {
    TOrderedDictionary<std::string, std::int32_t> LTable;
    LTable.Add("en-us", 0);
    LTable.Add("en-uk", 1);
    LTable.Add("de-de", 2);
    LTable.Add("de-at", 3);
    LTable.Add("de-ch", 4);
    return LTable;
  }();
  return Table;
}

std::int32_t LanguageCodeToIndex(const std::string& ACode) {
  const std::int32_t* LIndex = LanguageCodeTable().Find(ACode);
  // An unknown code can't be told from "en-us": "fr-fr" gives 0, which LanguageIndexToCode turns
  // into "en-us".
  return LIndex ? *LIndex : 0;
}

std::string LanguageIndexToCode(std::int32_t AIndex) {
  for (const auto& [LCode, LIndex] : LanguageCodeTable()) {
    if (LIndex == AIndex) return LCode;
  }
  return "en-us";
}

void TVexarisLanguageMap::FromXml(const TVexarisXmlElement* ANode) {
  // A null element leaves the entries untouched, as the clear comes later.
  if (!ANode) return;
  TMonitorLock LLock(this);
  if (!ANode->hasNodeList()) {
    // A single-language element adds to what the map holds.
    // The value itself, not a string made of it for the copy the map takes.
    const std::string_view LText = ANode->rawView();
    // "id" wins when both attributes are present; with neither, the text is dropped.
    if (ANode->findAttribute("id")) {
      AddOrSetValue(ANode->getAttribute("id"), std::string(LText));
    } else if (ANode->findAttribute("lang")) {
      AddOrSetValue(ANode->getAttribute("lang"), std::string(LText));
    }
    return;
  }
  Clear();
  for (const TVexarisXmlElement* LChild : ANode->nodes()) {
    if (LChild->name() != "lang" || !LChild->findAttribute("id")) continue;
    const std::string LCode = LChild->getAttribute("id");
    if (LChild->hasNodeList()) {
      for (const TVexarisXmlElement* LData : LChild->nodes()) {
        // Only the first CDATA child counts; a "lang" whose children include none adds no entry. A
        // repeated code keeps the last text.
        if (LData->kind() == xkData) {
          AddOrSetValue(LCode, std::string(LData->rawView()));
          break;
        }
      }
    } else {
      AddOrSetValue(LCode, std::string(LChild->rawView()));
    }
  }
}

TVexarisXmlElement* TVexarisLanguageMap::ToXml(const std::string& ATagName, bool ACreateTag,
                                               TVexarisXmlElement* AParent) const {
  TMonitorLock LLock(this);
  TVexarisXmlElement* LHolder = AParent;
  if (ACreateTag) {
    LHolder = TVexarisXmlElement::Create(AParent ? AParent->document() : nullptr, AParent, "", ATagName);
    LHolder->setAttribute("type", "multilingual");
  }
  // Reached with null only when no tag was asked for and no parent was given.
  if (!LHolder) return nullptr;
  for (const auto& [LCode, LText] : *this) {
    TVexarisXmlElement* LLang = AddElement(LHolder, "lang");
    LLang->setAttribute("id", LCode);
    TVexarisXmlElement* LData = AddElement(LLang, "");
    LData->setKind(xkData);
    LData->setRawValue(LText);
  }
  return LHolder;
}

void TVexarisLanguageMap::Assign(const TVexarisLanguageMap* ASrc) { AssignOrderedMap(*this, ASrc); }

std::unique_ptr<TJSONObject> TVexarisLanguageMap::ToJSON() const {
  // Returns a reference to the map's own text, so the conversion itself makes no copy.
  return OrderedMapToJSON(*this, [](const std::string& AText) -> const std::string& { return AText; });
}

void TVexarisLanguageMap::FromJSON(const TJSONObject* AData) {
  OrderedMapFromJSON(*this, AData, [this](const std::string& ACode, const TJSONValue& AValue) {
    // An entry whose value isn't a text, such as a number or null, is passed over.
    if (const auto* LText = dynamic_cast<const TJSONString*>(&AValue)) AddOrSetValue(ACode, LText->Value());
  });
}

}  // namespace Vexaris
