#pragma once
// Language codes and the language map: one translatable text in all its languages, with its
// XML form (an element of "lang" children holding CDATA) and its JSON form.
#include <cstdint>
#include <memory>
#include <string>

#include "rtl/OrderedDictionary.h"

namespace Vexaris {

class TJSONObject;
class TFiler;
class TVexarisXmlElement;

// The five supported codes and their numbers ("en-us" 0 ... "de-ch" 4), compared exactly.
const TOrderedDictionary<std::string, std::int32_t>& LanguageCodeTable();

// The number of the code; 0 for a code not in the table.
std::int32_t LanguageCodeToIndex(const std::string& ACode);
// The JSON object a streamed map property holds; text that is no JSON object raises EInvalidCast.
std::unique_ptr<TJSONObject> ParseJSONObject(const std::string& AText);

// The code of the number; "en-us" for a number not in the table.
std::string LanguageIndexToCode(std::int32_t AIndex);

// Language code to text, enumerated in insertion order.
class TVexarisLanguageMap : public TOrderedDictionary<std::string, std::string> {
public:
  // Fills the map from an element: a "multilingual" element with "lang" children replaces the
  // contents; a single element without children adds its own text under its "id" or "lang".
  virtual void FromXml(const TVexarisXmlElement* ANode);
  // Writes the entries under AParent, inside a new element ATagName when ACreateTag is set;
  // returns the element that holds the "lang" children.
  virtual TVexarisXmlElement* ToXml(const std::string& ATagName, bool ACreateTag, TVexarisXmlElement* AParent) const;
  virtual void Assign(const TVexarisLanguageMap* ASrc);

  // {"Values":[{"Key":code,"Value":text},...]}
  std::unique_ptr<TJSONObject> ToJSON() const;
  // Replaces the contents; entries of another shape are skipped.
  void FromJSON(const TJSONObject* AData);
  // Streams the map under AName as the JSON text of ToJSON (a component's "NameMap").
  void DefineMapProperty(TFiler& AFiler, const std::string& AName);
};

}  // namespace Vexaris
