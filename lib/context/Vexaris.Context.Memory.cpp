/*
 * Answers the two static memory queries by forwarding each to the platform object in
 * MemoryManagerClass, and raises an abstract error while none is set.
 */
#include "context/Vexaris.Context.Memory.h"

#include "context/Vexaris.Context.Texturing.h"

namespace Vexaris {

const TVexarisMemoryManager* MemoryManagerClass = nullptr;

std::int64_t TVexarisMemoryManager::GetTotalMemory() {
  if (!MemoryManagerClass) RaiseAbstractError();
  return MemoryManagerClass->GetPlatformTotalMemory();
}

std::int64_t TVexarisMemoryManager::GetCurrentMemory() {
  if (!MemoryManagerClass) RaiseAbstractError();
  return MemoryManagerClass->GetPlatformCurrentMemory();
}

}  // namespace Vexaris
