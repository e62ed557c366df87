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
