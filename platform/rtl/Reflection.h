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
//
// Published properties are the ones component streaming writes and reads (ui/FormStreaming.h):
//   TReflection::RegisterClass<TMyControl, TControl3D>()
//       .Published("Caption", &TMyControl::SetCaption, &TMyControl::Caption).Default(std::string())
//       .Published("Kind", &TMyControl::SetKind, &TMyControl::Kind)          // enum: by name
//       .Published("Options", &TMyControl::SetOptions, &TMyControl::Options) // TEnumSet: [a, b]
//       .Published("Camera", &TMyControl::SetCamera, &TMyControl::Camera)    // component: by name
//       .Published("OnChange", &TMyControl::SetOnChange, &TMyControl::OnChange)  // handler name
//       .PublishedObject<TMyControl>("Offset", [](TMyControl& C) -> TPersistent& { return C.Offset(); })
//       .PublishedBy<TMyControl>("Margins.Left", [](TMyControl& C, float V) { C.Margins().SetLeft(V); },
//                                [](const TMyControl& C) { return C.Margins().Left(); });
// A form class binds its named components to its fields and its handlers to methods:
//   TReflection::RegisterClass<TForm1, TForm>().Field("Label1", &TForm1::Label1)
//       .Method("FormCreate", &TForm1::FormCreate);
#include <cstddef>
#include <cstdint>
#include <optional>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "rtl/EnumSet.h"
#include "rtl/Exceptions.h"
#include "rtl/Object.h"
#include "rtl/Value.h"

namespace Vexaris {

// A method was called with arguments it cannot take.
VEXARIS_DECLARE_EXCEPTION(EInvocationError, Exception);

// A handler bound by name: calling it invokes the method MethodName of Instance through this
// registry (the arguments become TValues). Event properties keep it inside their std::function,
// so streaming can write the name back.
struct TMethodBinding {
  TObject* Instance = nullptr;
  std::string MethodName;
  template <class... A>
  void operator()(A... AArgs) const;
};

// How component streaming treats a published property.
enum class TPropertyKind : std::uint8_t {
  Value,      // integer, float, string, Boolean, enumeration
  Set,        // TEnumSet, written as [member, ...]
  Object,     // an owned persistent (TPosition3D, a TCollection) read and written through its own properties
  Reference,  // another component, written by name and resolved after the whole tree is read
  Event,      // a handler, written as the name of a method of the root
  Field       // a form's field that receives the component of that name; never written
};

class TRttiClass {
public:
  using TSetter = std::function<void(TObject*, const TValue&)>;
  using TGetter = std::function<TValue(const TObject*)>;
  using TInvoker = std::function<TValue(TObject*, std::span<const TValue>)>;

  struct TProperty {
    TProperty() = default;
    TProperty(std::string AName, TSetter ASetter = nullptr, TGetter AGetter = nullptr)
        : Name(std::move(AName)), Setter(std::move(ASetter)), Getter(std::move(AGetter)) {}

    std::string Name;
    TSetter Setter;  // empty for a read-only property
    TGetter Getter;  // empty for a write-only property

    // Component streaming reads and writes only published properties.
    bool Published = false;
    TPropertyKind Kind = TPropertyKind::Value;
    // The value's type (a set: its member enumeration); nullptr when unknown.
    const TTypeInfo* Type = nullptr;
    // Not written while the value equals it (empty: always written).
    TValue Default;
    // Empty: stored. False keeps the property out of the written form (it is still read).
    std::function<bool(const TObject*)> IsStored;
    // Integers that may be written as identifiers (colours: claBlack).
    std::vector<std::pair<std::string, std::int64_t>> Idents;
    // Sets: the value from member bits and back.
    std::function<TValue(std::uint64_t)> SetFromBits;
    std::function<std::uint64_t(const TValue&)> SetToBits;
    // Events: bind (nullptr clears) and read the binding (none when the handler is not one).
    std::function<void(TObject*, const TMethodBinding*)> EventSetter;
    std::function<std::optional<TMethodBinding>(const TObject*)> EventGetter;
    // Objects: the owned object.
    std::function<TObject*(const TObject*)> ObjectGetter;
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

  // A published property from a setter and a getter of T; the kind follows the value type:
  // std::function -> Event, TEnumSet -> Set, pointer to a TComponent -> Reference, else Value.
  template <class T, class V, class R>
  TRttiClass& Published(const std::string& AName, void (T::*ASetter)(V), R (T::*AGetter)() const);
  // The same from callables: ASetter(T&, value), AGetter(const T&) -> value. The name may be a
  // dotted path ("Margins.Left") for values held in plain records.
  template <class T, class S, class G>
  TRttiClass& PublishedBy(const std::string& AName, S ASetter, G AGetter);
  // An owned persistent reached through AGetter(T&) (reference or pointer); its published
  // properties are streamed as "<Name>.<Property>", a collection as its items.
  template <class T, class G>
  TRttiClass& PublishedObject(const std::string& AName, G AGetter);
  // Marks a property registered earlier on this class as published (e.g. an object property
  // added with AddProperty whose getter gives the object).
  TRttiClass& Publish(const std::string& AName);
  // A field of a form class that receives the component of that name while the form is read.
  template <class T, class O>
  TRttiClass& Field(const std::string& AName, O* T::*AField);

  // Modify the property registered (or published) last.
  TRttiClass& Default(const TValue& AValue);
  TRttiClass& NotStored();
  TRttiClass& StoredIf(std::function<bool(const TObject*)> AIsStored);
  TRttiClass& WithIdents(std::vector<std::pair<std::string, std::int64_t>> AIdents);

private:
  friend class TReflection;
  std::type_index FType;
  std::string FName;
  const TRttiClass* FParent = nullptr;
  std::function<bool(const TObject*)> FIsInstance;
  std::vector<TProperty> FProperties;
  std::vector<TMethod> FMethods;
  std::size_t FLast = 0;  // the property the modifiers change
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
  // Every property of the object's class chain, the farthest ancestor's first (the order in
  // which streaming writes them); a property redeclared by a descendant appears once, where
  // the ancestor declared it, with the descendant's definition.
  static std::vector<const TRttiClass::TProperty*> AllProperties(const TObject* AObject);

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
  // Numbers carry their type, so that streaming refuses a value the type cannot hold.
  if constexpr (std::is_arithmetic_v<TArg> && !std::is_same_v<TArg, bool>) LProperty.Type = TypeInfo<TArg>();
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

// ---- published properties ---------------------------------------------------------------------

namespace Detail {
template <class V>
struct TIsStdFunction : std::false_type {};
template <class R, class... A>
struct TIsStdFunction<std::function<R(A...)>> : std::true_type {};
template <class V>
struct TEnumSetTraits {
  static constexpr bool IsSet = false;
};
template <class E, int N>
struct TEnumSetTraits<TEnumSet<E, N>> {
  static constexpr bool IsSet = true;
  using Element = E;
};

template <class T, class V, class S, class G>
TRttiClass::TProperty MakePublished(const std::string& AName, S ASetter, G AGetter) {
  TRttiClass::TProperty P;
  P.Name = AName;
  P.Published = true;
  const auto Self = [](TObject* AObject) -> T& { return *dynamic_cast<T*>(AObject); };
  const auto CSelf = [](const TObject* AObject) -> const T& { return *dynamic_cast<const T*>(AObject); };
  if constexpr (TIsStdFunction<V>::value) {
    P.Kind = TPropertyKind::Event;
    P.EventSetter = [ASetter, Self](TObject* AObject, const TMethodBinding* ABinding) {
      std::invoke(ASetter, Self(AObject), ABinding ? V(*ABinding) : V());
    };
    P.EventGetter = [AGetter, CSelf](const TObject* AObject) -> std::optional<TMethodBinding> {
      const V LHandler = std::invoke(AGetter, CSelf(AObject));
      if (const TMethodBinding* LBinding = LHandler.template target<TMethodBinding>()) return *LBinding;
      return std::nullopt;
    };
    return P;
  } else {
    P.Setter = [ASetter, Self](TObject* AObject, const TValue& AValue) {
      std::invoke(ASetter, Self(AObject), AValue.AsType<V>());
    };
    P.Getter = [AGetter, CSelf](const TObject* AObject) { return TValue::From(V(std::invoke(AGetter, CSelf(AObject)))); };
    if constexpr (TEnumSetTraits<V>::IsSet) {
      P.Kind = TPropertyKind::Set;
      P.Type = TypeInfo<typename TEnumSetTraits<V>::Element>();
      P.SetFromBits = [](std::uint64_t ABits) { return TValue::From(V::FromBits(ABits)); };
      P.SetToBits = [](const TValue& AValue) { return AValue.AsType<V>().Bits(); };
    } else if constexpr (std::is_pointer_v<V> &&
                         std::is_base_of_v<TObject, std::remove_cv_t<std::remove_pointer_t<V>>>) {
      P.Kind = TPropertyKind::Reference;
      P.Type = TypeInfo<V>();
    } else {
      P.Kind = TPropertyKind::Value;
      P.Type = TypeInfo<V>();
    }
    return P;
  }
}
}  // namespace Detail

template <class T, class V, class R>
TRttiClass& TRttiClass::Published(const std::string& AName, void (T::*ASetter)(V), R (T::*AGetter)() const) {
  using TArg = std::remove_cvref_t<V>;
  return AddProperty(Detail::MakePublished<T, TArg>(AName, ASetter, AGetter));
}

template <class T, class S, class G>
TRttiClass& TRttiClass::PublishedBy(const std::string& AName, S ASetter, G AGetter) {
  using TArg = std::remove_cvref_t<std::invoke_result_t<G, const T&>>;
  return AddProperty(Detail::MakePublished<T, TArg>(AName, ASetter, AGetter));
}

template <class T, class G>
TRttiClass& TRttiClass::PublishedObject(const std::string& AName, G AGetter) {
  TProperty P;
  P.Name = AName;
  P.Published = true;
  P.Kind = TPropertyKind::Object;
  P.ObjectGetter = [AGetter](const TObject* AObject) -> TObject* {
    T& LSelf = *const_cast<T*>(dynamic_cast<const T*>(AObject));
    decltype(auto) LResult = AGetter(LSelf);
    if constexpr (std::is_pointer_v<std::remove_cvref_t<decltype(LResult)>>) return LResult;
    else return &LResult;
  };
  const auto LObjectGetter = P.ObjectGetter;
  P.Getter = [LObjectGetter](const TObject* AObject) { return TValue::From(LObjectGetter(AObject)); };
  return AddProperty(std::move(P));
}

template <class T, class O>
TRttiClass& TRttiClass::Field(const std::string& AName, O* T::*AField) {
  TProperty P;
  P.Name = AName;
  P.Kind = TPropertyKind::Field;
  P.Type = TypeInfo<O*>();
  P.Setter = [AField](TObject* AObject, const TValue& AValue) { dynamic_cast<T*>(AObject)->*AField = AValue.AsType<O*>(); };
  P.Getter = [AField](const TObject* AObject) { return TValue::From(dynamic_cast<const T*>(AObject)->*AField); };
  return AddProperty(std::move(P));
}

template <class... A>
void TMethodBinding::operator()(A... AArgs) const {
  const TValue LArgs[sizeof...(A) + 1] = {TValue::From(AArgs)..., TValue()};
  if (!TReflection::InvokeMethod(Instance, MethodName, std::span<const TValue>(LArgs, sizeof...(A))))
    throw EInvocationError("Method " + MethodName + " not found");
}

}  // namespace Vexaris
