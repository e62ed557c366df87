#include "ui/CanvasLock.h"

#include <mutex>

namespace Vexaris {

namespace {
std::recursive_mutex& CanvasMutex() {
  static std::recursive_mutex M;
  return M;
}
thread_local int LockDepth = 0;
}  // namespace

void TCanvasLock::Lock() {
  CanvasMutex().lock();
  ++LockDepth;
}

void TCanvasLock::Unlock() {
  // Unbalanced unlocks are ignored rather than corrupting the mutex.
  if (LockDepth == 0) return;
  --LockDepth;
  CanvasMutex().unlock();
}

bool TCanvasLock::TryLock() {
  if (!CanvasMutex().try_lock()) return false;
  ++LockDepth;
  return true;
}

int TCanvasLock::HeldByCurrentThread() { return LockDepth; }

}  // namespace Vexaris
