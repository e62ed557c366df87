/*
 * Keeps the process-wide tables that describe records and static arrays, keyed by the address of
 * their type information. Records are entered by registration, array types are created on request,
 * and lookups return pointers into the maps. One mutex guards all the tables, and it is not
 * recursive, so no function here may call another while holding it.
 */
#include "rtl/RecordInfo.h"

#include <map>
#include <memory>
#include <mutex>

namespace Vexaris {

namespace {
struct TStore {
  std::mutex Lock;
  std::map<PTypeInfo, TRecordTypeData> Records;
  std::map<PTypeInfo, TArrayTypeData> Arrays;
  // Owns the array type information; each address stays fixed while the vector grows, because it
  // is the key in Arrays.
  std::vector<std::unique_ptr<TTypeInfo>> ArrayTypes;
};
TStore& Store() {
  static TStore S;
  return S;
}
}  // namespace

void TRecordTypes::RegisterRecord(PTypeInfo AType, std::size_t ASize, std::vector<TRecordField> AFields) {
  if (!AType) return;
  auto& S = Store();
  std::lock_guard<std::mutex> G(S.Lock);
  // Registering again reuses the map node, so a pointer from RecordData stays valid, but
  // references into its old Fields do not.
  S.Records[AType] = TRecordTypeData{ASize, std::move(AFields)};
}

void TRecordTypes::UnregisterRecord(PTypeInfo AType) {
  auto& S = Store();
  std::lock_guard<std::mutex> G(S.Lock);
  S.Records.erase(AType);
}

const TRecordTypeData* TRecordTypes::RecordData(PTypeInfo AType) {
  auto& S = Store();
  std::lock_guard<std::mutex> G(S.Lock);
  const auto It = S.Records.find(AType);
  // Map nodes are stable, so the pointer outlives the lock (until the type is unregistered).
  return It == S.Records.end() ? nullptr : &It->second;
}

const TArrayTypeData* TRecordTypes::ArrayData(PTypeInfo AType) {
  auto& S = Store();
  std::lock_guard<std::mutex> G(S.Lock);
  const auto It = S.Arrays.find(AType);
  return It == S.Arrays.end() ? nullptr : &It->second;
}

// Equal arguments still give a new type on each call; TFieldTypeInfo keeps one per T[N] in a
// static.
PTypeInfo TRecordTypes::MakeArrayType(PTypeInfo AElementType, std::size_t AElementSize, int AElementCount) {
  auto& S = Store();
  std::lock_guard<std::mutex> G(S.Lock);
  auto Info = std::make_unique<TTypeInfo>();
  Info->Kind = tkArray;
  Info->Name = "array[0.." + std::to_string(AElementCount - 1) + "] of " + (AElementType ? AElementType->Name : "?");
  PTypeInfo Result = Info.get();
  S.ArrayTypes.push_back(std::move(Info));
  S.Arrays[Result] = TArrayTypeData{AElementType, AElementSize, AElementCount};
  return Result;
}

}  // namespace Vexaris
