#pragma once
// The typed parameters map: parameter name to typed value, with its JSON form. Entries
// enumerate in insertion order, which is also the order in which they are written.
#include <memory>
#include <string>

#include "rtl/OrderedDictionary.h"
#include "rtl/Value.h"

namespace Vexaris {

class TJSONObject;
class TJSONValue;
class TVexarisXmlElement;

// A typed value as an element's text (parameters of dialogues and inventories, a skill's data).
// The text alone is read back by guessing ("123" an integer, "true" a Boolean, "2" an integer,
// "1E20" a string): where that guess would give another type or value, a "type" attribute
// ("string", "integer", "int64", "uint64", "double", "single", "boolean") says what it is.
void TypedValueToXml(const TValue& AValue, TVexarisXmlElement* AElement);
// The value TypedValueToXml wrote: as its "type" says, else (older files, or a text the type
// cannot take) guessed from the text by the document's value conversion.
TValue TypedValueFromXml(const TVexarisXmlElement* AElement);

class TVexarisParametersMap : public TOrderedDictionary<std::string, TValue> {
public:
  virtual void Assign(const TVexarisParametersMap* ASource);

  // {"Values":[{"Key":name,"Value":value},...]}. Integers keep all 64 bits; floats are always
  // written with a fraction or an exponent so they read back as floats.
  std::unique_ptr<TJSONObject> ToJSON() const;
  // Replaces the contents. Raises EConvertError for a number that fits no integer, and for a
  // record whose "FloatArrayValue" has fewer components than the record; EInvalidCast for a
  // component that is not a number.
  void FromJSON(const TJSONObject* AData);

  // One value in its JSON form, and back.
  static std::unique_ptr<TJSONValue> ValueToJSON(const TValue& AValue);
  static TValue JSONToValue(const TJSONValue* AValue);
};

}  // namespace Vexaris
