/*
 * Builds typed values from ordinals and date-times, reads them back and writes them as text. The
 * kind in the type info decides which storage field counts, so readers check it first. The private
 * TryAs helpers answer a mismatch with false and serve the header's TryAsType, while the public As
 * readers here raise. Those public readers take a value without type info as 0 or null.
 */
#include "rtl/Value.h"

#include "rtl/DateTime.h"
#include "rtl/Format.h"
#include "rtl/Text.h"

namespace Vexaris {

// Kept apart from the plain Double type info because IsDateTime compares this address. The kind is
// still tkFloat, so numeric reads work as for any float.
const TTypeInfo* TypeInfoDateTime() {
  static const TTypeInfo Info = [] {
    TTypeInfo I;
    I.Kind = tkFloat;
    I.Name = "TDateTime";
    I.Size = sizeof(double);
    I.FloatType = ftDouble;
    return I;
  }();
  return &Info;
}

void RaiseInvalidCast() { throw EInvalidCast("Invalid class typecast"); }

// Accepts only kinds stored in FOrdinal. The ordinal is not range-checked; ToString shows the
// number when an enumeration has no name for it.
TValue TValue::FromOrdinal(const TTypeInfo* AType, std::int64_t AOrdinal) {
  if (!AType) RaiseInvalidCast();
  switch (AType->Kind) {
    case tkInteger: case tkInt64: case tkChar: case tkWChar: case tkEnumeration: break;
    default: RaiseInvalidCast();
  }
  TValue V;
  V.FType = AType;
  V.FOrdinal = AOrdinal;
  return V;
}

TValue TValue::FromDateTime(double AValue) {
  TValue V;
  V.FType = TypeInfoDateTime();
  V.FFloat = AValue;
  return V;
}

// A typed null counts as empty, but 0, False and blank text do not.
bool TValue::IsEmpty() const {
  if (!FType) return true;
  if (FType->Kind == tkClass) return FObject == nullptr;
  if (FType->Kind == tkPointer) return FOrdinal == 0;
  return false;
}

bool TValue::IsOrdinal() const {
  switch (Kind()) {
    case tkInteger: case tkInt64: case tkChar: case tkWChar: case tkEnumeration: return true;
    default: return false;
  }
}

std::int64_t TValue::AsOrdinal() const {
  if (!FType) return 0;
  if (!IsOrdinal()) RaiseInvalidCast();
  return FOrdinal;
}

TObject* TValue::AsObject() const {
  if (!FType) return nullptr;
  if (FType->Kind != tkClass) RaiseInvalidCast();
  return FObject;
}

const void* TValue::AsPointer() const {
  if (!FType) return nullptr;
  if (FType->Kind == tkClass) return FObject;
  if (FType->Kind == tkPointer) return reinterpret_cast<const void*>(static_cast<std::intptr_t>(FOrdinal));
  RaiseInvalidCast();
}

// Refuses enumerations, which AsOrdinal accepts.
bool TValue::TryAsOrdinal(std::int64_t& AResult, bool& AUnsignedBig) const {
  switch (Kind()) {
    case tkInteger: case tkInt64: case tkChar: case tkWChar:
      AResult = FOrdinal;
      // A UInt64 is stored by its bits, so 18446744073709551615 sits in FOrdinal as -1. The flag
      // tells the caller to read it as unsigned.
      AUnsignedBig = !FType->Signed && FType->Size == 8 && FOrdinal < 0;
      return true;
    default:
      return false;
  }
}

bool TValue::TryAsFloat(double& AResult) const {
  switch (Kind()) {
    case tkUnknown:
      AResult = 0;
      return true;
    case tkFloat:
      AResult = FFloat;
      return true;
    case tkInteger:
    case tkInt64:
      // Without the unsigned cast the largest UInt64 would come out as -1.0.
      if (!FType->Signed && FType->Size == 8) AResult = double(static_cast<std::uint64_t>(FOrdinal));
      else AResult = double(FOrdinal);
      return true;
    default:
      return false;
  }
}

bool TValue::TryAsText(std::string& AResult) const {
  switch (Kind()) {
    case tkUnknown:
      // Blank text here, unlike the "(empty)" of ToString.
      AResult.clear();
      return true;
    case tkUString: case tkString: case tkLString: case tkWString:
      AResult = FString;
      return true;
    case tkChar: case tkWChar: case tkInteger: case tkInt64: case tkFloat: case tkEnumeration:
      AResult = ToString();
      return true;
    default:
      return false;
  }
}

std::string TValue::ToString() const {
  // Also catches a null object, so the tkClass case below can dereference FObject.
  if (IsEmpty()) return "(empty)";
  switch (FType->Kind) {
    case tkInteger:
    case tkInt64:
      if (!FType->Signed && FType->Size == 8) return UIntToStr(static_cast<std::uint64_t>(FOrdinal));
      return IntToStr(FOrdinal);
    case tkChar:
      return std::string(1, char(FOrdinal));
    case tkWChar: {
      std::string LText;
      AppendUtf8(LText, std::uint32_t(FOrdinal));
      return LText;
    }
    case tkFloat:
      // Must come before the plain float form, since a date-time has kind tkFloat too.
      if (IsDateTime()) return DateTimeToStr(FFloat);
      return FloatToStr(FFloat);
    case tkEnumeration:
      // Ordinals outside the name list, or an enumeration without names, fall through to the
      // number.
      if (FOrdinal >= 0 && FOrdinal < std::int64_t(FType->EnumNames.size())) return FType->EnumNames[std::size_t(FOrdinal)];
      return IntToStr(FOrdinal);
    case tkUString: case tkString: case tkLString: case tkWString:
      return FString;
    case tkClass:
      return "(" + FObject->ClassName() + " @ " + IntToHex(reinterpret_cast<std::uintptr_t>(FObject)) + ")";
    case tkPointer:
      return "(pointer @ " + IntToHex(static_cast<std::uint64_t>(FOrdinal), 16) + ")";
    case tkRecord:
      return "(record)";
    default:
      return "(" + FType->Name + ")";
  }
}

}  // namespace Vexaris
