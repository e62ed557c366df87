#pragma once
// The most heap bytes held at once while some work runs (by the whole process, or by the calling
// thread alone), from the address sanitizer's allocator (VEXARIS_HEAP_HOOKS is defined where it is
// available).
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define VEXARIS_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXARIS_HEAP_HOOKS 1
#endif
#endif

#ifdef VEXARIS_HEAP_HOOKS
// The sanitizer's allocator interface (its header does not come with every compiler).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*AMalloc)(const volatile void*, std::size_t),
                                              void (*AFree)(const volatile void*));
std::size_t __sanitizer_get_current_allocated_bytes();
std::size_t __sanitizer_get_allocated_size(const volatile void* APointer);
void __sanitizer_purge_allocator();
}

namespace Vexaris::Testing {

inline std::atomic<bool> GHeapTracking{false};
inline std::atomic<std::int64_t> GHeapPeak{0};

// Read after every allocation: peaks follow allocations.
inline void OnTrackedMalloc(const volatile void*, std::size_t) {
  if (!GHeapTracking.load(std::memory_order_relaxed)) return;
  const std::int64_t Now = std::int64_t(__sanitizer_get_current_allocated_bytes());
  std::int64_t Peak = GHeapPeak.load();
  while (Now > Peak && !GHeapPeak.compare_exchange_weak(Peak, Now)) {
  }
}

inline void OnTrackedFree(const volatile void*) {}

// The most heap bytes held at once while AWork runs, above what was held when it began; -1 when
// the hooks cannot be installed.
template <class F>
std::int64_t PeakHeapOf(F&& AWork) {
  static const bool Installed = __sanitizer_install_malloc_and_free_hooks(&OnTrackedMalloc, &OnTrackedFree) != 0;
  if (!Installed) return -1;
  const std::int64_t Base = std::int64_t(__sanitizer_get_current_allocated_bytes());
  GHeapPeak = Base;
  GHeapTracking = true;
  AWork();
  GHeapTracking = false;
  return GHeapPeak.load() - Base;
}

// Heap bytes this thread holds above its start while ThreadPeakHeapOf tracks it: allocations and
// frees of other threads do not move it.
inline thread_local bool GThreadTracking = false;
inline thread_local std::int64_t GThreadHeld = 0;
inline thread_local std::int64_t GThreadPeak = 0;

inline void OnThreadMalloc(const volatile void*, std::size_t ASize) {
  if (!GThreadTracking) return;
  GThreadHeld += std::int64_t(ASize);
  if (GThreadHeld > GThreadPeak) GThreadPeak = GThreadHeld;
}

// Runs before the block is released, while its size can still be asked.
inline void OnThreadFree(const volatile void* APointer) {
  if (GThreadTracking && APointer) GThreadHeld -= std::int64_t(__sanitizer_get_allocated_size(APointer));
}

// Installs the hooks once for every caller (a pair installed twice would count every block twice).
inline bool InstallThreadHooks() {
  static const bool Installed = __sanitizer_install_malloc_and_free_hooks(&OnThreadMalloc, &OnThreadFree) != 0;
  return Installed;
}

// The most heap bytes the calling thread held at once while AWork ran on it, above what it held
// when it began (work AWork hands to other threads is not counted); -1 when the hooks cannot be
// installed.
template <class F>
std::int64_t ThreadPeakHeapOf(F&& AWork) {
  if (!InstallThreadHooks()) return -1;
  GThreadHeld = 0;
  GThreadPeak = 0;
  GThreadTracking = true;
  AWork();
  GThreadTracking = false;
  return GThreadPeak;
}

}  // namespace Vexaris::Testing
#endif

namespace Vexaris::Testing {

// Gives the heap's freed memory back to the system: under the address sanitizer its quarantine of
// freed blocks and its free pages, else malloc's free pages. Work that makes and frees hundreds of
// MB in rounds calls it between them, so that the process does not keep every round's leftovers
// at once.
inline void ReturnFreedMemory() {
#ifdef VEXARIS_HEAP_HOOKS
  __sanitizer_purge_allocator();
#else
  ::malloc_trim(0);
#endif
}

}  // namespace Vexaris::Testing
