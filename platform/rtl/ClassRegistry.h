#pragma once
// Stands in for the run-time library's class registration: classes are found by their
// unit-qualified name ("Vexaris.AssetsManager.TVexarisTextureAsset") or, when unambiguous, by
// their class name, and made through the factory they were registered with.
//
// Register from an explicit initialisation function of the unit (static registrar objects are
// dropped by the linker when nothing else in their object file is used). A library whose classes a
// form may hold hands that function to AddRegistrar through VEXARIS_CLASS_REGISTRAR, and its link
// interface keeps that object in every program that links it (vexaris_keep_object in CMake), so
// a program finds the classes at its first look-up, before any of its objects was made and though
// it names none of them.
#include <functional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "rtl/Components.h"
#include "rtl/Exceptions.h"

namespace Vexaris {

VEXARIS_DECLARE_EXCEPTION(EFilerError, EStreamError);

struct TClassInfo {
  std::string QualifiedName;  // "Vexaris.Unit.TName"
  std::string ClassName;      // "TName"
  std::type_index Type = typeid(void);
  // The size of an instance: what a form read charges for each one it makes.
  std::size_t InstanceSize = 0;
  // Either may be empty: a plain object, a component that takes its owner.
  std::function<TObject*()> Create;
  std::function<TComponent*(TComponent* AOwner)> CreateComponent;
  // True for instances of the class and of its descendants (empty for a class registered
  // without it).
  std::function<bool(const TObject*)> IsInstance;
};

class TClassRegistry {
public:
  // Registers T under AQualifiedName. Registering the same class again is ignored; another
  // class under a taken name raises EFilerError "A class named <name> already exists".
  template <class T>
  static void RegisterClass(const std::string& AQualifiedName);
  // As above, for a component class made by AMake (a class made in more than one step, or
  // registered under a name of its own); its size is what a form read charges for each one.
  template <class T>
  static void RegisterClass(const std::string& AQualifiedName, std::function<TComponent*(TComponent* AOwner)> AMake);
  static void RegisterClass(TClassInfo AInfo);
  static void UnRegisterClass(const std::string& AQualifiedName);
  // ARegister runs before a look-up that would otherwise find nothing (and before QualifiedNames
  // lists the classes), on the thread that looks up; look-ups on several threads may each run it,
  // so it must register once however often and wherever it is called (std::call_once). Safe from
  // static initialisers.
  static void AddRegistrar(void (*ARegister)());

  // By qualified name, else by class name when exactly one class carries it; nullptr if none.
  static const TClassInfo* GetClass(const std::string& AName);
  // As GetClass; raises EClassNotFound "Class <name> not found".
  static const TClassInfo& FindClass(const std::string& AName);
  static const TClassInfo* ClassOf(const std::type_info& AType);
  // The qualified names of every registered class.
  static std::vector<std::string> QualifiedNames();

  // A new instance of the named class; raises EClassNotFound, and EInvalidCast when the class is
  // not a T or cannot be made this way.
  template <class T>
  static T* CreateInstance(const std::string& AName);
  template <class T>
  static T* CreateComponent(const std::string& AName, TComponent* AOwner);

private:
  // What both registrations of T fill in alike: names, type, size and the instance test.
  template <class T>
  static TClassInfo InfoOf(const std::string& AQualifiedName);
};

template <class T>
TClassInfo TClassRegistry::InfoOf(const std::string& AQualifiedName) {
  TClassInfo LInfo;
  LInfo.QualifiedName = AQualifiedName;
  LInfo.ClassName = ClassNameOf(typeid(T));
  LInfo.Type = typeid(T);
  LInfo.InstanceSize = sizeof(T);
  LInfo.IsInstance = [](const TObject* AObject) { return dynamic_cast<const T*>(AObject) != nullptr; };
  return LInfo;
}

template <class T>
void TClassRegistry::RegisterClass(const std::string& AQualifiedName) {
  static_assert(std::is_base_of_v<TObject, T>, "only TObject classes can be registered");
  TClassInfo LInfo = InfoOf<T>(AQualifiedName);
  if constexpr (std::is_base_of_v<TComponent, T> && std::is_constructible_v<T, TComponent*>) {
    LInfo.CreateComponent = [](TComponent* AOwner) -> TComponent* { return new T(AOwner); };
    LInfo.Create = []() -> TObject* { return new T(nullptr); };
  } else if constexpr (std::is_default_constructible_v<T>) {
    LInfo.Create = []() -> TObject* { return new T(); };
  }
  RegisterClass(std::move(LInfo));
}

template <class T>
void TClassRegistry::RegisterClass(const std::string& AQualifiedName,
                                   std::function<TComponent*(TComponent* AOwner)> AMake) {
  static_assert(std::is_base_of_v<TComponent, T>, "only component classes are made with an owner");
  TClassInfo LInfo = InfoOf<T>(AQualifiedName);
  LInfo.Create = [AMake]() -> TObject* { return AMake(nullptr); };
  LInfo.CreateComponent = std::move(AMake);
  RegisterClass(std::move(LInfo));
}

template <class T>
T* TClassRegistry::CreateInstance(const std::string& AName) {
  const TClassInfo& LInfo = FindClass(AName);
  if (!LInfo.Create) throw EInvalidCast("Invalid class typecast");
  TObject* LObject = LInfo.Create();
  if (T* LResult = dynamic_cast<T*>(LObject)) return LResult;
  delete LObject;
  throw EInvalidCast("Invalid class typecast");
}

template <class T>
T* TClassRegistry::CreateComponent(const std::string& AName, TComponent* AOwner) {
  const TClassInfo& LInfo = FindClass(AName);
  if (!LInfo.CreateComponent) throw EInvalidCast("Invalid class typecast");
  TComponent* LObject = LInfo.CreateComponent(AOwner);
  if (T* LResult = dynamic_cast<T*>(LObject)) return LResult;
  delete LObject;
  throw EInvalidCast("Invalid class typecast");
}

}  // namespace Vexaris

// Defines the extern "C" function NAME, which runs ARegister (a function that registers once
// however often it is called), and hands NAME to TClassRegistry::AddRegistrar as this object file
// starts. The library's link interface names NAME, so the object is kept without the program
// referring to it. Use at namespace scope.
#define VEXARIS_CLASS_REGISTRAR(NAME, ARegister)                                                \
  extern "C" void NAME() { ARegister(); }                                                     \
  namespace {                                                                                 \
  [[maybe_unused]] const bool NAME##Added = (::Vexaris::TClassRegistry::AddRegistrar(&NAME), true); \
  }
