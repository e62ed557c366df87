#pragma once
// Stands in for the platform's process-wide canvas lock: 2D painting and 3D scenes of every
// context hold it, so they never overlap. Re-entrant for the thread that holds it.
namespace Vexaris {

class TCanvasLock {
public:
  static void Lock();
  static void Unlock();
  static bool TryLock();
  // How often the calling thread holds the lock (0 when it does not).
  static int HeldByCurrentThread();
};

}  // namespace Vexaris
