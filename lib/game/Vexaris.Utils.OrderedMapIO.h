#pragma once
// Copying and the JSON form shared by the insertion-ordered game maps (language texts, typed
// parameters): {"Values":[{"Key":…,"Value":…},…]} in insertion order. Only the value
// conversion differs between them.
#include <memory>
#include <string>

#include "rtl/Json.h"
#include "rtl/Locks.h"

namespace Vexaris {

// Replaces the entries of ADest by those of ASource; a null source only clears.
template <class TMap>
void AssignOrderedMap(TMap& ADest, const TMap* ASource) {
  if (ASource == &ADest) return;  // clearing first would lose the contents
  ADest.Clear();
  if (!ASource) return;
  TMonitorLock LLock(&ADest);
  for (const auto& [LKey, LValue] : *ASource) ADest.AddOrSetValue(LKey, LValue);
}

// AValueToJSON gives what TJSONObject::AddPair accepts as a value (a text or a JSON value).
template <class TMap, class TValueToJSON>
std::unique_ptr<TJSONObject> OrderedMapToJSON(const TMap& AMap, TValueToJSON AValueToJSON) {
  auto LResult = std::make_unique<TJSONObject>();
  auto* LValues = static_cast<TJSONArray*>(LResult->AddPair("Values", std::make_unique<TJSONArray>()));
  for (const auto& [LKey, LValue] : AMap) {
    auto LEntry = std::make_unique<TJSONObject>();
    LEntry->AddPair("Key", LKey);
    LEntry->AddPair("Value", AValueToJSON(LValue));
    LValues->Add(std::move(LEntry));
  }
  return LResult;
}

// Clears AMap, then hands every well-formed entry (an object with a text "Key" and a "Value")
// to AAddEntry(key, value) in order; anything else is skipped.
template <class TMap, class TAddEntry>
void OrderedMapFromJSON(TMap& AMap, const TJSONObject* AData, TAddEntry AAddEntry) {
  AMap.Clear();
  if (!AData) return;
  const auto* LValues = AData->Get<TJSONArray>("Values");
  if (!LValues) return;
  for (const auto& LElement : *LValues) {
    const auto* LEntry = dynamic_cast<const TJSONObject*>(LElement.get());
    if (!LEntry) continue;
    const auto* LKey = LEntry->Get<TJSONString>("Key");
    const TJSONValue* LValue = LEntry->GetValue("Value");
    if (!LKey || !LValue) continue;
    AAddEntry(LKey->Value(), *LValue);
  }
}

}  // namespace Vexaris
