#pragma once
// Stands in for the run-time type information that finds, sets and invokes properties and
// methods by name. Classes register the members that data may address; lookups walk from the
// object's nearest registered class to its ancestors, nearest first, and compare names without
// regard to case. Within one class, members are found in the order they were registered.
//
// Register from an explicit initialisation function (see ClassRegistry.h for why), e.g.
//   TReflection::RegisterClass<TMyItem, TMyBase>()
//       .Property("Caption", &TMyItem::SetCaption, &TMyItem::Caption)
//       .Method("Play", &TMyItem::Play);
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/Object.h"
#include "rtl/Value.h"

namespace Vexaris {

// A method was called with arguments it cannot take.
VEXARIS_DECLARE_EXCEPTION(EInvocationError, Exception);

class TRttiClass {
public:
  using TSetter = std::function<void(TObject*, const TValue&)>;
  using TGetter = std::function<TValue(const TObject*)>;
  using TInvoker = std::function<TValue(TObject*, std::span<const TValue>)>;

  struct TProperty {
    std::string Name;
    TSetter Setter;  // empty for a read-only property
    TGetter Getter;  // empty for a write-only property
  };
  struct TMethod {
    std::string Name;
    std::size_t ParameterCount = 0;
    TInvoker Invoker;
  };

  TRttiClass(std::type_index AType, std::string AName) : FType(AType), FName(std::move(AName)) {}

  const std::string& Name() const { return FName; }
  std::type_index Type() const { return FType; }
  const TRttiClass* Parent() const { return FParent; }
  const std::vector<TProperty>& DeclaredProperties() const { return FProperties; }
  const std::vector<TMethod>& DeclaredMethods() const { return FMethods; }

  // A property from a setter and an optional getter of T. The value given to the setter is
  // converted with TValue::AsType, which raises EInvalidCast for a value of another type.
  template <class T, class V, class R = V>
  TRttiClass& Property(const std::string& AName, void (T::*ASetter)(V), R (T::*AGetter)() const = nullptr);
  template <class T, class R>
  TRttiClass& ReadOnlyProperty(const std::string& AName, R (T::*AGetter)() const);
  // A method of T. Each argument is converted with TValue::AsType; a wrong count raises
  // EInvocationError "Parameter count mismatch".
  template <class T, class R, class... A>
  TRttiClass& Method(const std::string& AName, R (T::*AMethod)(A...));
  template <class T, class R, class... A>
  TRttiClass& Method(const std::string& AName, R (T::*AMethod)(A...) const);
  TRttiClass& AddProperty(TProperty AProperty);
  TRttiClass& AddMethod(TMethod AMethod);

private:
  friend class TReflection;
  std::type_index FType;
  std::string FName;
  const TRttiClass* FParent = nullptr;
  std::function<bool(const TObject*)> FIsInstance;
  std::vector<TProperty> FProperties;
  std::vector<TMethod> FMethods;
};

class TReflection {
public:
  // Registers T (once) with its registered ancestor TParent (void: none) and returns it for
  // adding members. Registering again returns the same class and keeps its members.
  template <class T, class TParent = void>
  static TRttiClass& RegisterClass();

  // The nearest registered class of the object's dynamic type, or nullptr.
  static const TRttiClass* ClassOf(const TObject* AObject);

  // The first property or method of that name (any letter case) on the object's class or its
  // ancestors, nearest first; nullptr when none.
  static const TRttiClass::TProperty* FindProperty(const TObject* AObject, const std::string& AName);
  static const TRttiClass::TMethod* FindMethod(const TObject* AObject, const std::string& AName);

  // Assigns a property; false (nothing done) when the object has no such writable property.
  // Errors of the conversion or of the setter pass to the caller.
  static bool SetProperty(TObject* AObject, const std::string& AName, const TValue& AValue);
  // Reads a property; false when there is none.
  static bool GetProperty(const TObject* AObject, const std::string& AName, TValue& AValue);
  // Calls a method with the arguments in order; false when the object has no such method.
  // The result (empty for a void method) goes to AResult when given.
  static bool InvokeMethod(TObject* AObject, const std::string& AName, std::span<const TValue> AArgs,
                           TValue* AResult = nullptr);

private:
  static TRttiClass& Register(std::type_index AType, const std::string& AName,
                              std::function<bool(const TObject*)> AIsInstance);
  static void SetParent(TRttiClass& AClass, const TRttiClass* AParent);
};

// ----------------------------------------------------------------------------------------------

template <class T, class TParent>
TRttiClass& TReflection::RegisterClass() {
  static_assert(std::is_base_of_v<TObject, T>, "only TObject classes can be registered");
  TRttiClass& LClass = Register(typeid(T), ClassNameOf(typeid(T)), [](const TObject* AObject) {
    return dynamic_cast<const T*>(AObject) != nullptr;
  });
  if constexpr (!std::is_void_v<TParent>) {
    static_assert(std::is_base_of_v<TParent, T>, "the parent must be a base class");
    SetParent(LClass, &RegisterClass<TParent>());
  }
  return LClass;
}

template <class T, class V, class R>
TRttiClass& TRttiClass::Property(const std::string& AName, void (T::*ASetter)(V), R (T::*AGetter)() const) {
  using TArg = std::remove_cvref_t<V>;
  TProperty LProperty;
  LProperty.Name = AName;
  LProperty.Setter = [ASetter](TObject* AObject, const TValue& AValue) {
    (dynamic_cast<T*>(AObject)->*ASetter)(AValue.AsType<TArg>());
  };
  if (AGetter) {
    LProperty.Getter = [AGetter](const TObject* AObject) {
      return TValue::From((dynamic_cast<const T*>(AObject)->*AGetter)());
    };
  }
  return AddProperty(std::move(LProperty));
}

template <class T, class R>
TRttiClass& TRttiClass::ReadOnlyProperty(const std::string& AName, R (T::*AGetter)() const) {
  TProperty LProperty;
  LProperty.Name = AName;
  LProperty.Getter = [AGetter](const TObject* AObject) {
    return TValue::From((dynamic_cast<const T*>(AObject)->*AGetter)());
  };
  return AddProperty(std::move(LProperty));
}

namespace Detail {
// Calls AInvoke(self, converted arguments...) after checking the count.
template <class T, class R, class... A, class F>
TRttiClass::TMethod MakeRttiMethod(const std::string& AName, F AInvoke) {
  TRttiClass::TMethod LMethod;
  LMethod.Name = AName;
  LMethod.ParameterCount = sizeof...(A);
  LMethod.Invoker = [AInvoke](TObject* AObject, std::span<const TValue> AArgs) -> TValue {
    if (AArgs.size() != sizeof...(A)) throw EInvocationError("Parameter count mismatch");
    return [&]<std::size_t... I>(std::index_sequence<I...>) -> TValue {
      T* LSelf = dynamic_cast<T*>(AObject);
      if constexpr (std::is_void_v<R>) {
        AInvoke(LSelf, AArgs[I].template AsType<std::remove_cvref_t<A>>()...);
        return TValue();
      } else {
        return TValue::From(AInvoke(LSelf, AArgs[I].template AsType<std::remove_cvref_t<A>>()...));
      }
    }(std::index_sequence_for<A...>{});
  };
  return LMethod;
}
}  // namespace Detail

template <class T, class R, class... A>
TRttiClass& TRttiClass::Method(const std::string& AName, R (T::*AMethod)(A...)) {
  return AddMethod(Detail::MakeRttiMethod<T, R, A...>(
      AName, [AMethod](T* ASelf, auto&&... AArgs) -> R { return (ASelf->*AMethod)(std::forward<decltype(AArgs)>(AArgs)...); }));
}

template <class T, class R, class... A>
TRttiClass& TRttiClass::Method(const std::string& AName, R (T::*AMethod)(A...) const) {
  return AddMethod(Detail::MakeRttiMethod<T, R, A...>(
      AName, [AMethod](T* ASelf, auto&&... AArgs) -> R { return (ASelf->*AMethod)(std::forward<decltype(AArgs)>(AArgs)...); }));
}

}  // namespace Vexaris
