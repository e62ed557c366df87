#include "rtl/Object.h"

#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <typeindex>

#include "rtl/ClassRegistry.h"

namespace Vexaris {
namespace {

// Drops every namespace qualifier that is not inside template arguments.
std::string StripNamespaces(const std::string& AName) {
  int LDepth = 0;
  std::size_t LStart = 0;
  for (std::size_t I = 0; I < AName.size(); ++I) {
    const char C = AName[I];
    if (C == '<') ++LDepth;
    else if (C == '>') --LDepth;
    else if (LDepth == 0 && C == ':' && I + 1 < AName.size() && AName[I + 1] == ':') LStart = I + 2;
  }
  return AName.substr(LStart);
}

}  // namespace

std::string ClassNameOf(const std::type_info& AType) {
  // Demangling allocates; class names are asked for often (messages, values), so keep them.
  // Never destroyed: threads still running after exit() starts may ask for names.
  static std::mutex& Lock = *new std::mutex;
  static std::map<std::type_index, std::string>& Cache = *new std::map<std::type_index, std::string>;
  std::lock_guard LGuard(Lock);
  auto It = Cache.find(AType);
  if (It != Cache.end()) return It->second;
  int LStatus = 0;
  char* LDemangled = abi::__cxa_demangle(AType.name(), nullptr, nullptr, &LStatus);
  std::string LName = LStatus == 0 && LDemangled ? LDemangled : AType.name();
  std::free(LDemangled);
  LName = StripNamespaces(LName);
  Cache.emplace(AType, LName);
  return LName;
}

std::string TObject::ClassName() const { return ClassNameOf(typeid(*this)); }

std::string TObject::QualifiedClassName() const {
  if (const TClassInfo* LInfo = TClassRegistry::ClassOf(typeid(*this))) return LInfo->QualifiedName;
  return "Vexaris." + ClassName();
}

}  // namespace Vexaris
