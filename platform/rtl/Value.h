#pragma once
// Stands in for the run-time library's typed value (TValue): empty, or a value together with the
// identity of its type (kind, name, width), with the conversions the framework relies on.
// A conversion the value's type does not allow raises EInvalidCast "Invalid class typecast".
//
// Integers keep their width (Integer, Cardinal, Int64 ...), floats their precision (Single,
// Double, Extended), enumerations their names (when given through VEXARIS_ENUM_NAMES), records
// (TPoint, TPointF and any other copyable struct) their exact type.
#include <any>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/Object.h"
#include "rtl/Types.h"

namespace Vexaris {

// In the order of the original, so the numeric kind in messages matches.
enum TTypeKind : std::uint8_t {
  tkUnknown, tkInteger, tkChar, tkEnumeration, tkFloat, tkString, tkSet, tkClass, tkMethod,
  tkWChar, tkLString, tkWString, tkVariant, tkArray, tkRecord, tkInterface, tkInt64, tkDynArray,
  tkUString, tkClassRef, tkPointer, tkProcedure, tkMRecord
};

enum TFloatType : std::uint8_t { ftSingle, ftDouble, ftExtended, ftComp, ftCurr };

// What a value knows of its type. One instance per C++ type, compared by address.
struct TTypeInfo {
  TTypeKind Kind = tkUnknown;
  std::string Name;
  std::uint8_t Size = 0;           // bytes, for ordinals and floats
  bool Signed = true;              // integers
  TFloatType FloatType = ftDouble; // floats
  std::vector<std::string> EnumNames;  // enumerations: member names by ordinal (may be empty)
};

// Give an enumeration the names of its members (inside namespace Vexaris):
//   VEXARIS_ENUM_NAMES(TMyKind, "mkOne", "mkTwo");
template <class E>
struct TEnumTypeNames {
  static std::vector<std::string> Names() { return {}; }
};
#define VEXARIS_ENUM_NAMES(E, ...)                                               \
  template <>                                                                    \
  struct TEnumTypeNames<E> {                                                     \
    static std::vector<std::string> Names() { return {__VA_ARGS__}; }           \
  }

namespace Detail {
template <class T>
TTypeInfo BuildTypeInfo();
}

template <class T>
const TTypeInfo* TypeInfo() {
  static const TTypeInfo Info = Detail::BuildTypeInfo<std::remove_cvref_t<T>>();
  return &Info;
}
// The date-time type: a Double that knows it holds days since 1899-12-30.
const TTypeInfo* TypeInfoDateTime();

[[noreturn]] void RaiseInvalidCast();

class TValue {
public:
  TValue() = default;
  // Any supported value converts implicitly, so `Format("%s", {Name})` and `Defines[K] = 5` work.
  template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, TValue>)
  TValue(const T& AValue) { *this = From(AValue); }
  TValue(const char* AValue) { *this = From(std::string(AValue ? AValue : "")); }

  static TValue Empty() { return TValue(); }
  template <class T>
  static TValue From(const T& AValue);
  static TValue From(const char* AValue) { return From(std::string(AValue ? AValue : "")); }
  // An ordinal of an enumeration (or integer) type known only by its type info.
  static TValue FromOrdinal(const TTypeInfo* AType, std::int64_t AOrdinal);
  static TValue FromDateTime(double AValue);

  // True for the empty value and for a nil object or pointer.
  bool IsEmpty() const;
  TTypeKind Kind() const { return FType ? FType->Kind : tkUnknown; }
  const TTypeInfo* TypeInfo() const { return FType; }
  // The type's name ("Integer", "Single", "TPointF"), empty for the empty value.
  std::string TypeName() const { return FType ? FType->Name : std::string(); }
  bool IsOrdinal() const;
  bool IsObject() const { return Kind() == tkClass; }
  bool IsDateTime() const { return FType == TypeInfoDateTime(); }

  std::int32_t AsInteger() const { return AsType<std::int32_t>(); }
  std::int64_t AsInt64() const { return AsType<std::int64_t>(); }
  std::uint64_t AsUInt64() const { return AsType<std::uint64_t>(); }
  bool AsBoolean() const { return AsType<bool>(); }
  double AsExtended() const { return AsType<double>(); }
  std::string AsString() const { return AsType<std::string>(); }
  // Integers, Booleans, characters and enumerations by their ordinal.
  std::int64_t AsOrdinal() const;
  TObject* AsObject() const;
  // The address held by a pointer or object value.
  const void* AsPointer() const;

  template <class T>
  bool TryAsType(T& AResult) const;
  template <class T>
  T AsType() const {
    T LResult{};
    if (!TryAsType(LResult)) RaiseInvalidCast();
    return LResult;
  }
  // True when the value converts to T (see TryAsType).
  template <class T>
  bool IsType() const {
    T LDummy{};
    return TryAsType(LDummy);
  }

  // The generic text form: integers in decimal, floats with 15 significant digits (en-US),
  // Booleans "True"/"False", enumerations by name, text unchanged, "(empty)" for the empty value.
  std::string ToString() const;

private:
  bool TryAsOrdinal(std::int64_t& AResult, bool& AUnsignedBig) const;
  bool TryAsFloat(double& AResult) const;
  bool TryAsText(std::string& AResult) const;

  const TTypeInfo* FType = nullptr;
  std::int64_t FOrdinal = 0;  // integers (UInt64 by its bits), Booleans, characters, enumerations
  double FFloat = 0;
  std::string FString;
  TObject* FObject = nullptr;
  std::any FData;  // records and pointers
};

// ----------------------------------------------------------------------------------------------

namespace Detail {

template <class T>
TTypeInfo BuildTypeInfo() {
  TTypeInfo I;
  if constexpr (std::same_as<T, bool>) {
    I.Kind = tkEnumeration;
    I.Name = "Boolean";
    I.Size = 1;
    I.Signed = false;
    I.EnumNames = {"False", "True"};
  } else if constexpr (std::same_as<T, char>) {
    I.Kind = tkChar;
    I.Name = "AnsiChar";
    I.Size = 1;
    I.Signed = false;
  } else if constexpr (std::same_as<T, char16_t> || std::same_as<T, char32_t> || std::same_as<T, wchar_t>) {
    I.Kind = tkWChar;
    I.Name = "Char";
    I.Size = sizeof(T);
    I.Signed = false;
  } else if constexpr (std::is_integral_v<T>) {
    I.Size = sizeof(T);
    I.Signed = std::is_signed_v<T>;
    I.Kind = sizeof(T) == 8 ? tkInt64 : tkInteger;
    constexpr const char* SignedNames[] = {"ShortInt", "SmallInt", "", "Integer", "", "", "", "Int64"};
    constexpr const char* UnsignedNames[] = {"Byte", "Word", "", "Cardinal", "", "", "", "UInt64"};
    I.Name = std::is_signed_v<T> ? SignedNames[sizeof(T) - 1] : UnsignedNames[sizeof(T) - 1];
  } else if constexpr (std::is_floating_point_v<T>) {
    I.Kind = tkFloat;
    I.Size = sizeof(T);
    I.FloatType = std::same_as<T, float> ? ftSingle : std::same_as<T, double> ? ftDouble : ftExtended;
    I.Name = std::same_as<T, float> ? "Single" : std::same_as<T, double> ? "Double" : "Extended";
  } else if constexpr (std::same_as<T, std::string> || std::same_as<T, std::string_view>) {
    I.Kind = tkUString;
    I.Name = "string";
  } else if constexpr (std::is_enum_v<T>) {
    I.Kind = tkEnumeration;
    I.Name = ClassNameOf(typeid(T));
    I.Size = sizeof(T);
    I.Signed = std::is_signed_v<std::underlying_type_t<T>>;
    I.EnumNames = TEnumTypeNames<T>::Names();
  } else if constexpr (std::is_pointer_v<T> && std::is_base_of_v<TObject, std::remove_cv_t<std::remove_pointer_t<T>>>) {
    I.Kind = tkClass;
    I.Name = ClassNameOf(typeid(std::remove_cv_t<std::remove_pointer_t<T>>));
  } else if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
    I.Kind = tkPointer;
    I.Name = "Pointer";
  } else if constexpr (std::is_class_v<T>) {
    I.Kind = tkRecord;
    I.Name = ClassNameOf(typeid(T));
  } else {
    static_assert(sizeof(T) == 0, "type cannot be held in a TValue");
  }
  return I;
}

}  // namespace Detail

template <class T>
TValue TValue::From(const T& AValue) {
  using U = std::remove_cvref_t<T>;
  TValue V;
  if constexpr (std::is_array_v<U> && std::same_as<std::remove_cv_t<std::remove_extent_t<U>>, char>) {
    return From(std::string(AValue));
  } else if constexpr (std::same_as<U, char*> || std::same_as<U, const char*>) {
    return From(std::string(AValue ? AValue : ""));
  } else if constexpr (std::same_as<U, std::string_view>) {
    return From(std::string(AValue));
  } else if constexpr (std::is_base_of_v<std::string, U> && !std::same_as<U, std::string>) {
    // A text type built on std::string (a definition's Id) is text.
    return From(static_cast<const std::string&>(AValue));
  } else {
    V.FType = Vexaris::TypeInfo<U>();
    if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) {
      V.FOrdinal = static_cast<std::int64_t>(AValue);
    } else if constexpr (std::is_floating_point_v<U>) {
      V.FFloat = static_cast<double>(AValue);
    } else if constexpr (std::same_as<U, std::string>) {
      V.FString = AValue;
    } else if constexpr (std::is_pointer_v<U> && std::is_base_of_v<TObject, std::remove_cv_t<std::remove_pointer_t<U>>>) {
      V.FObject = const_cast<TObject*>(static_cast<const TObject*>(AValue));
    } else {
      V.FData = AValue;
      if constexpr (std::is_pointer_v<U>) V.FOrdinal = reinterpret_cast<std::intptr_t>(AValue);
    }
    return V;
  }
}

template <class T>
bool TValue::TryAsType(T& AResult) const {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::same_as<U, TValue>) {
    AResult = *this;
    return true;
  } else if constexpr (std::same_as<U, bool>) {
    if (!FType) { AResult = false; return true; }
    if (FType != Vexaris::TypeInfo<bool>()) return false;
    AResult = FOrdinal != 0;
    return true;
  } else if constexpr (std::is_integral_v<U>) {
    if (!FType) { AResult = 0; return true; }
    if (Kind() != tkInteger && Kind() != tkInt64 && Kind() != tkChar && Kind() != tkWChar) return false;
    // Characters convert only to characters, integers only to integer types.
    constexpr bool IsCharTarget = std::same_as<U, char> || std::same_as<U, char16_t> ||
                                  std::same_as<U, char32_t> || std::same_as<U, wchar_t>;
    if (IsCharTarget != (Kind() == tkChar || Kind() == tkWChar)) return false;
    std::int64_t LValue = 0;
    bool LUnsignedBig = false;  // a UInt64 above the Int64 range
    if (!TryAsOrdinal(LValue, LUnsignedBig)) return false;
    if (LUnsignedBig) {
      if constexpr (std::same_as<U, std::uint64_t> || (std::is_unsigned_v<U> && sizeof(U) == 8)) {
        AResult = static_cast<U>(static_cast<std::uint64_t>(LValue));
        return true;
      }
      return false;
    }
    if constexpr (std::is_unsigned_v<U>) {
      if (LValue < 0 || static_cast<std::uint64_t>(LValue) > std::numeric_limits<U>::max()) return false;
    } else {
      if (LValue < std::numeric_limits<U>::min() || LValue > std::numeric_limits<U>::max()) return false;
    }
    AResult = static_cast<U>(LValue);
    return true;
  } else if constexpr (std::is_floating_point_v<U>) {
    double LValue = 0;
    if (!TryAsFloat(LValue)) return false;
    AResult = static_cast<U>(LValue);
    return true;
  } else if constexpr (std::same_as<U, std::string>) {
    return TryAsText(AResult);
  } else if constexpr (std::is_enum_v<U>) {
    if (!FType) { AResult = U{}; return true; }
    if (FType != Vexaris::TypeInfo<U>()) return false;
    AResult = static_cast<U>(FOrdinal);
    return true;
  } else if constexpr (std::is_pointer_v<U> && std::is_base_of_v<TObject, std::remove_cv_t<std::remove_pointer_t<U>>>) {
    if (!FType) { AResult = nullptr; return true; }
    if (Kind() != tkClass) return false;
    if (!FObject) { AResult = nullptr; return true; }
    auto* LCast = dynamic_cast<U>(FObject);
    if (!LCast) return false;
    AResult = LCast;
    return true;
  } else {
    if (!FType) {
      if constexpr (std::is_default_constructible_v<U>) {
        AResult = U{};
        return true;
      } else {
        return false;
      }
    }
    if (FType != Vexaris::TypeInfo<U>()) return false;
    const U* LData = std::any_cast<U>(&FData);
    if (!LData) return false;
    AResult = *LData;
    return true;
  }
}

}  // namespace Vexaris
