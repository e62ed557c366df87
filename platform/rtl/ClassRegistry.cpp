#include "rtl/ClassRegistry.h"

#include <map>
#include <mutex>

namespace Vexaris {
namespace {

struct TClassTable {
  std::mutex Lock;
  std::map<std::string, TClassInfo> Classes;
};

TClassTable& ClassTable() {
  static TClassTable Instance;
  return Instance;
}

}  // namespace

void TClassRegistry::RegisterClass(TClassInfo AInfo) {
  TClassTable& R = ClassTable();
  std::lock_guard LGuard(R.Lock);
  const auto It = R.Classes.find(AInfo.QualifiedName);
  if (It != R.Classes.end()) {
    if (It->second.Type == AInfo.Type) return;
    throw EFilerError("A class named " + AInfo.QualifiedName + " already exists");
  }
  std::string LName = AInfo.QualifiedName;
  R.Classes.emplace(std::move(LName), std::move(AInfo));
}

void TClassRegistry::UnRegisterClass(const std::string& AQualifiedName) {
  TClassTable& R = ClassTable();
  std::lock_guard LGuard(R.Lock);
  R.Classes.erase(AQualifiedName);
}

const TClassInfo* TClassRegistry::GetClass(const std::string& AName) {
  TClassTable& R = ClassTable();
  std::lock_guard LGuard(R.Lock);
  const auto It = R.Classes.find(AName);
  if (It != R.Classes.end()) return &It->second;
  const TClassInfo* LFound = nullptr;
  for (const auto& [LKey, LInfo] : R.Classes) {
    if (LInfo.ClassName != AName) continue;
    if (LFound) return nullptr;  // ambiguous
    LFound = &LInfo;
  }
  return LFound;
}

const TClassInfo& TClassRegistry::FindClass(const std::string& AName) {
  const TClassInfo* LInfo = GetClass(AName);
  if (!LInfo) throw EClassNotFound("Class " + AName + " not found");
  return *LInfo;
}

const TClassInfo* TClassRegistry::ClassOf(const std::type_info& AType) {
  TClassTable& R = ClassTable();
  std::lock_guard LGuard(R.Lock);
  for (const auto& [LKey, LInfo] : R.Classes)
    if (LInfo.Type == std::type_index(AType)) return &LInfo;
  return nullptr;
}

std::vector<std::string> TClassRegistry::QualifiedNames() {
  TClassTable& R = ClassTable();
  std::lock_guard LGuard(R.Lock);
  std::vector<std::string> LNames;
  for (const auto& [LKey, LInfo] : R.Classes) LNames.push_back(LKey);
  return LNames;
}

}  // namespace Vexaris
