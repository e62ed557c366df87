/*
 * Holds the process-wide table of registered classes and finds their members by name on live
 * objects. Registration makes one entry per C++ type, and the chained calls append members or
 * modify the property at FLast. A lookup picks a class for the object with ClassOf and then
 * follows the parent links; setting, getting and invoking build on that. The mutex covers the
 * class map and the writing of parent links but not the member lists, so registration must be
 * complete before other threads look members up.
 */
#include "rtl/Reflection.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <unordered_map>

#include "rtl/Text.h"

namespace Vexaris {

namespace {

struct TRttiRegistry {
  std::mutex Lock;
  std::unordered_map<std::type_index, std::unique_ptr<TRttiClass>> Classes;
};

TRttiRegistry& RttiRegistry() {
  static TRttiRegistry* LRegistry = new TRttiRegistry();  // lives to the end of the process
  return *LRegistry;
}

// Counts the class itself: a root class gives 1 and nullptr gives 0, so in ClassOf even a root
// beats the starting depth.
int Depth(const TRttiClass* AClass) {
  int LDepth = 0;
  for (; AClass; AClass = AClass->Parent()) ++LDepth;
  return LDepth;
}

}  // namespace

TRttiClass& TRttiClass::AddProperty(TProperty AProperty) {
  // Growth can move the elements, so pointers from FindProperty or AllProperties hold only until
  // the next property is added to this class.
  FProperties.push_back(std::move(AProperty));
  FLast = FProperties.size() - 1;
  return *this;
}

TRttiClass& TRttiClass::Publish(const std::string& AName) {
  for (std::size_t I = 0; I < FProperties.size(); ++I) {
    TProperty& LProperty = FProperties[I];
    if (!SameText(LProperty.Name, AName)) continue;
    LProperty.Published = true;
    // Modifiers chained after Publish now change this property, not the one added last.
    FLast = I;
    // An object getter found at registration time: the property streams as an object.
    if (!LProperty.Setter && LProperty.Getter && !LProperty.ObjectGetter && LProperty.Kind == TPropertyKind::Value) {
      LProperty.Kind = TPropertyKind::Object;
      // Copied by value, since a reference to the element would dangle once FProperties grows.
      const TGetter LGetter = LProperty.Getter;
      LProperty.ObjectGetter = [LGetter](const TObject* AObject) { return LGetter(AObject).AsObject(); };
    }
    return *this;
  }
  throw EInvocationError("Property " + AName + " does not exist");
}

TRttiClass& TRttiClass::Default(const TValue& AValue) {
  // With no property added yet, FLast is 0 and the list is empty, so the modifiers do nothing.
  if (FLast < FProperties.size()) FProperties[FLast].Default = AValue;
  return *this;
}

TRttiClass& TRttiClass::NotStored() {
  return StoredIf([](const TObject*) { return false; });
}

TRttiClass& TRttiClass::StoredIf(std::function<bool(const TObject*)> AIsStored) {
  if (FLast < FProperties.size()) FProperties[FLast].IsStored = std::move(AIsStored);
  return *this;
}

TRttiClass& TRttiClass::WithIdents(std::vector<std::pair<std::string, std::int64_t>> AIdents) {
  if (FLast < FProperties.size()) FProperties[FLast].Idents = std::move(AIdents);
  return *this;
}

TRttiClass& TRttiClass::AddMethod(TMethod AMethod) {
  // FLast is untouched, so a modifier chained after a method still changes the last property.
  FMethods.push_back(std::move(AMethod));
  return *this;
}

TRttiClass& TReflection::Register(std::type_index AType, const std::string& AName,
                                  std::function<bool(const TObject*)> AIsInstance) {
  TRttiRegistry& LRegistry = RttiRegistry();
  // Released on return, which lets RegisterClass go on to register the parent and call SetParent,
  // both of which lock again.
  std::lock_guard<std::mutex> LGuard(LRegistry.Lock);
  auto& LSlot = LRegistry.Classes[AType];
  if (!LSlot) {
    LSlot = std::make_unique<TRttiClass>(AType, AName);
    LSlot->FIsInstance = std::move(AIsInstance);
  }
  return *LSlot;
}

void TReflection::SetParent(TRttiClass& AClass, const TRttiClass* AParent) {
  std::lock_guard<std::mutex> LGuard(RttiRegistry().Lock);
  AClass.FParent = AParent;
}

const TRttiClass* TReflection::ClassOf(const TObject* AObject) {
  if (!AObject) return nullptr;
  TRttiRegistry& LRegistry = RttiRegistry();
  std::lock_guard<std::mutex> LGuard(LRegistry.Lock);
  auto LExact = LRegistry.Classes.find(std::type_index(typeid(*AObject)));
  if (LExact != LRegistry.Classes.end()) return LExact->second.get();
  // An unregistered class answers with its deepest registered ancestor.
  const TRttiClass* LBest = nullptr;
  int LBestDepth = 0;
  for (const auto& [LType, LClass] : LRegistry.Classes) {
    if (LClass->FIsInstance && LClass->FIsInstance(AObject)) {
      const int LDepth = Depth(LClass.get());
      // If an unregistered class derives from B, and B is registered under A, both pass the
      // instance test with depths 2 and 1, and B wins.
      if (LDepth > LBestDepth) {
        LBest = LClass.get();
        LBestDepth = LDepth;
      }
    }
  }
  return LBest;
}

const TRttiClass::TProperty* TReflection::FindProperty(const TObject* AObject, const std::string& AName) {
  // A null object has no class, so the loop does not run and the callers report false.
  for (const TRttiClass* LClass = ClassOf(AObject); LClass; LClass = LClass->Parent()) {
    for (const auto& LProperty : LClass->DeclaredProperties()) {
      if (SameText(LProperty.Name, AName)) return &LProperty;
    }
  }
  return nullptr;
}

const TRttiClass::TMethod* TReflection::FindMethod(const TObject* AObject, const std::string& AName) {
  for (const TRttiClass* LClass = ClassOf(AObject); LClass; LClass = LClass->Parent()) {
    for (const auto& LMethod : LClass->DeclaredMethods()) {
      if (SameText(LMethod.Name, AName)) return &LMethod;
    }
  }
  return nullptr;
}

std::vector<const TRttiClass::TProperty*> TReflection::AllProperties(const TObject* AObject) {
  std::vector<const TRttiClass*> LChain;
  for (const TRttiClass* LClass = ClassOf(AObject); LClass; LClass = LClass->Parent()) LChain.push_back(LClass);
  std::vector<const TRttiClass::TProperty*> LResult;
  // The chain was collected nearest class first, so it is walked backwards.
  for (auto It = LChain.rbegin(); It != LChain.rend(); ++It) {
    for (const auto& LProperty : (*It)->DeclaredProperties()) {
      auto LSame = std::find_if(LResult.begin(), LResult.end(), [&](const TRttiClass::TProperty* P) {
        return SameText(P->Name, LProperty.Name);
      });
      // Ancestor properties A, B and descendant properties B, C give A, the descendant's B, then
      // C.
      if (LSame != LResult.end()) *LSame = &LProperty;
      else LResult.push_back(&LProperty);
    }
  }
  return LResult;
}

bool TReflection::SetProperty(TObject* AObject, const std::string& AName, const TValue& AValue) {
  const TRttiClass::TProperty* LProperty = FindProperty(AObject, AName);
  // Event and object properties made by Published and PublishedObject have no Setter, so they give
  // false here; events are bound through EventSetter.
  if (!LProperty || !LProperty->Setter) return false;
  LProperty->Setter(AObject, AValue);
  return true;
}

bool TReflection::GetProperty(const TObject* AObject, const std::string& AName, TValue& AValue) {
  const TRttiClass::TProperty* LProperty = FindProperty(AObject, AName);
  if (!LProperty || !LProperty->Getter) return false;
  AValue = LProperty->Getter(AObject);
  return true;
}

bool TReflection::InvokeMethod(TObject* AObject, const std::string& AName, std::span<const TValue> AArgs,
                               TValue* AResult) {
  const TRttiClass::TMethod* LMethod = FindMethod(AObject, AName);
  if (!LMethod) return false;
  // Errors from the argument count, the conversions or the method itself pass through and leave
  // AResult unchanged.
  TValue LResult = LMethod->Invoker(AObject, AArgs);
  if (AResult) *AResult = std::move(LResult);
  return true;
}

}  // namespace Vexaris
