#pragma once
// Stands in for the run-time type information of records: a record type registered here can be
// walked field by field (name, type, offset) by code that knows it only by its TTypeInfo.
// Static arrays inside records get their own type information with element type and count.
//
//   RegisterRecordType<TMyLight>({VEXARIS_RECORD_FIELD(TMyLight, Position),
//                                 VEXARIS_RECORD_FIELD(TMyLight, Values)});
#include <cstddef>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "rtl/Value.h"

namespace Vexaris {

using PTypeInfo = const TTypeInfo*;

struct TRecordField {
  std::string Name;
  PTypeInfo FieldType = nullptr;
  std::size_t Offset = 0;
};

struct TRecordTypeData {
  std::size_t Size = 0;
  std::vector<TRecordField> Fields;  // in declaration order
};

struct TArrayTypeData {
  PTypeInfo ElementType = nullptr;
  std::size_t ElementSize = 0;
  int ElementCount = 0;
};

class TRecordTypes {
public:
  // Registering a type again replaces its fields.
  static void RegisterRecord(PTypeInfo AType, std::size_t ASize, std::vector<TRecordField> AFields);
  static void UnregisterRecord(PTypeInfo AType);
  // nullptr when AType is not a registered record (a record without registration has no fields).
  static const TRecordTypeData* RecordData(PTypeInfo AType);
  // nullptr when AType is not a static array type made by FieldTypeInfo.
  static const TArrayTypeData* ArrayData(PTypeInfo AType);

  // Internal: registers the type information of a static array.
  static PTypeInfo MakeArrayType(PTypeInfo AElementType, std::size_t AElementSize, int AElementCount);
};

// The type information of a field's type: TypeInfo<T> for scalars and records, a static array
// type for T[N].
template <class T>
struct TFieldTypeInfo {
  static PTypeInfo Get() { return TypeInfo<T>(); }
};
template <class T, std::size_t N>
struct TFieldTypeInfo<T[N]> {
  static PTypeInfo Get() {
    static const PTypeInfo Info = TRecordTypes::MakeArrayType(TFieldTypeInfo<T>::Get(), sizeof(T), int(N));
    return Info;
  }
};
template <class T>
PTypeInfo FieldTypeInfo() {
  return TFieldTypeInfo<std::remove_cv_t<T>>::Get();
}

#define VEXARIS_RECORD_FIELD(R, F) \
  ::Vexaris::TRecordField { #F, ::Vexaris::FieldTypeInfo<decltype(R::F)>(), offsetof(R, F) }

template <class R>
PTypeInfo RegisterRecordType(std::initializer_list<TRecordField> AFields) {
  TRecordTypes::RegisterRecord(TypeInfo<R>(), sizeof(R), std::vector<TRecordField>(AFields));
  return TypeInfo<R>();
}

}  // namespace Vexaris
