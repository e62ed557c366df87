#pragma once
// Heap allocations and bytes a step makes, counted through the address sanitizer's hooks, for
// tests that lock in what an operation costs in memory (not time). Without the sanitizer the
// count is unavailable and such tests skip.
#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define VEXARIS_TEST_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXARIS_TEST_HEAP_HOOKS 1
#endif
#endif

#ifdef VEXARIS_TEST_HEAP_HOOKS
// The address sanitizer's allocator interface (its header does not come with every compiler).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*AMalloc)(const volatile void*, std::size_t),
                                              void (*AFree)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* APtr);
}

namespace Vexaris::Testing {

struct THeapUse {
  std::int64_t Blocks = 0;  // allocations made
  std::int64_t Held = 0;    // bytes still held afterwards
  std::int64_t Peak = 0;    // most bytes held at once during the step
};

namespace HeapCountDetail {
inline std::atomic<bool> Counting{false};
inline std::atomic<std::int64_t> Blocks{0};
inline std::atomic<std::int64_t> InUse{0};
inline std::atomic<std::int64_t> Peak{0};
// Set when only the counting thread's own allocations count (what other threads do is not the
// step's); the flag is read only then.
inline std::atomic<bool> OneThread{false};
inline thread_local bool CountedThread = false;
inline bool Counted() { return Counting && (!OneThread || CountedThread); }
inline void OnMalloc(const volatile void*, std::size_t ASize) {
  if (!Counted()) return;
  ++Blocks;
  const std::int64_t Now = InUse += std::int64_t(ASize);
  for (std::int64_t Seen = Peak; Now > Seen && !Peak.compare_exchange_weak(Seen, Now);) {
  }
}
inline void OnFree(const volatile void* APtr) {
  if (Counted()) InUse -= std::int64_t(__sanitizer_get_allocated_size(APtr));
}
// One pair of hooks for the process, however many tests count.
inline void Install() {
  static const int Installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
  (void)Installed;
}
}  // namespace HeapCountDetail

// The allocations AStep makes on any thread and the bytes it leaves held (what it returns).
template <class F>
THeapUse HeapUseOf(F&& AStep) {
  using namespace HeapCountDetail;
  Install();
  Blocks = 0;
  InUse = 0;
  Peak = 0;
  Counting = true;
  try {
    AStep();
  } catch (...) {
    Counting = false;
    throw;
  }
  Counting = false;
  return {Blocks, InUse, Peak};
}

// The same, counting only what AStep allocates and frees on the calling thread.
template <class F>
THeapUse ThreadHeapUseOf(F&& AStep) {
  using namespace HeapCountDetail;
  HeapCountDetail::CountedThread = true;
  OneThread = true;
  struct TEnd {
    ~TEnd() {
      HeapCountDetail::OneThread = false;
      HeapCountDetail::CountedThread = false;
    }
  } End;
  return HeapUseOf(AStep);
}

}  // namespace Vexaris::Testing
#else
namespace Vexaris::Testing {

struct THeapUse {
  std::int64_t Blocks = 0;
  std::int64_t Held = 0;
  std::int64_t Peak = 0;
};

// Without the hooks the step still runs (its own checks hold in every build); nothing is counted.
template <class F>
THeapUse HeapUseOf(F&& AStep) {
  AStep();
  return {};
}

template <class F>
THeapUse ThreadHeapUseOf(F&& AStep) {
  return HeapUseOf(AStep);
}

}  // namespace Vexaris::Testing
#endif
