/*
 * Keeps one process-wide table of classes, keyed by qualified name, and fills it on demand.
 * Registrars are queued, often before main, and run when a look-up by name or type misses; the
 * look-up is then tried once more. The table and the queue have a lock each, and neither is held
 * while registrars run, because these lock the table themselves.
 */
#include "rtl/ClassRegistry.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace Vexaris {
namespace {

struct TClassTable {
  std::mutex Lock;
  std::map<std::string, TClassInfo> Classes;
};

// Built on first use, so a static initialiser in another object file can register before this
// file's own statics would exist.
TClassTable& ClassTable() {
  static TClassTable Instance;
  return Instance;
}

struct TRegistrars {
  std::mutex Lock;
  std::vector<void (*)()> List;
  std::size_t Finished = 0;  // the first registrars some look-up has run to their end
};

TRegistrars& Registrars() {
  static TRegistrars Instance;
  return Instance;
}

// Set while this thread runs the registrars: what they look up meanwhile does not start them again.
thread_local bool GRunningRegistrars = false;

// Runs the registrars no look-up has run to their end yet; each registers once, so threads that
// run them together wait for one another inside them.
void RunRegistrars() {
  if (GRunningRegistrars) return;
  TRegistrars& R = Registrars();
  std::vector<void (*)()> LList;
  {
    std::lock_guard LGuard(R.Lock);
    if (R.Finished == R.List.size()) return;
    // The copy lets a registrar call AddRegistrar without deadlock. The whole list runs again when
    // it has grown: with Finished 2 and three entries, all three are called.
    LList = R.List;
  }
  GRunningRegistrars = true;
  try {
    for (void (*LRegister)() : LList) LRegister();
  } catch (...) {
    // Finished stays as it was after a throw, so the next miss runs the list again.
    GRunningRegistrars = false;
    throw;
  }
  GRunningRegistrars = false;
  std::lock_guard LGuard(R.Lock);
  // A thread that copied 2 entries may end after one that copied 3; the larger count must stay.
  R.Finished = std::max(R.Finished, LList.size());
}

}  // namespace

void TClassRegistry::RegisterClass(TClassInfo AInfo) {
  TClassTable& R = ClassTable();
  std::lock_guard LGuard(R.Lock);
  const auto It = R.Classes.find(AInfo.QualifiedName);
  if (It != R.Classes.end()) {
    // The first entry stays, factories included.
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

void TClassRegistry::AddRegistrar(void (*ARegister)()) {
  TRegistrars& R = Registrars();
  std::lock_guard LGuard(R.Lock);
  R.List.push_back(ARegister);
}

namespace {

// The pointer outlives the lock because map nodes never move; it dangles once UnRegisterClass
// erases that entry.
const TClassInfo* FindRegistered(const std::string& AName) {
  TClassTable& R = ClassTable();
  std::lock_guard LGuard(R.Lock);
  const auto It = R.Classes.find(AName);
  if (It != R.Classes.end()) return &It->second;
  const TClassInfo* LFound = nullptr;
  for (const auto& [LKey, LInfo] : R.Classes) {
    if (LInfo.ClassName != AName) continue;
    // With A.TFoo and B.TFoo registered, "TFoo" finds neither.
    if (LFound) return nullptr;  // ambiguous
    LFound = &LInfo;
  }
  return LFound;
}

// A type registered under two names yields the one that sorts first.
const TClassInfo* FindRegisteredType(const std::type_info& AType) {
  TClassTable& R = ClassTable();
  std::lock_guard LGuard(R.Lock);
  for (const auto& [LKey, LInfo] : R.Classes)
    if (LInfo.Type == std::type_index(AType)) return &LInfo;
  return nullptr;
}

}  // namespace

const TClassInfo* TClassRegistry::GetClass(const std::string& AName) {
  if (const TClassInfo* LInfo = FindRegistered(AName)) return LInfo;
  RunRegistrars();
  return FindRegistered(AName);
}

const TClassInfo& TClassRegistry::FindClass(const std::string& AName) {
  const TClassInfo* LInfo = GetClass(AName);
  if (!LInfo) throw EClassNotFound("Class " + AName + " not found");
  return *LInfo;
}

const TClassInfo* TClassRegistry::ClassOf(const std::type_info& AType) {
  if (const TClassInfo* LInfo = FindRegisteredType(AType)) return LInfo;
  RunRegistrars();
  return FindRegisteredType(AType);
}

std::vector<std::string> TClassRegistry::QualifiedNames() {
  // Must come before the lock below, which registrars also take.
  RunRegistrars();
  TClassTable& R = ClassTable();
  std::lock_guard LGuard(R.Lock);
  std::vector<std::string> LNames;
  for (const auto& [LKey, LInfo] : R.Classes) LNames.push_back(LKey);
  return LNames;
}

}  // namespace Vexaris
