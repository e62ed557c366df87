#pragma once
// What one thread's work takes from the heap: the bytes the calling thread allocated and did not
// free since a mark, whatever other threads allocate meanwhile. A bound on a read of outside data
// measured this way fails only for that read's own size.
#include <cstdint>

namespace Vexaris {

class TThreadHeapMeter {
public:
  // Starts counting on the calling thread; use and free the meter on that thread.
  TThreadHeapMeter();
  ~TThreadHeapMeter();
  TThreadHeapMeter(const TThreadHeapMeter&) = delete;
  TThreadHeapMeter& operator=(const TThreadHeapMeter&) = delete;

  // Bytes allocated less bytes freed on this thread since the meter was made (negative when it
  // freed more than it took).
  std::int64_t Grown() const;

private:
  std::int64_t FStart;
};

}  // namespace Vexaris
