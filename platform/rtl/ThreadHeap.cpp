#include "rtl/ThreadHeap.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

// The sanitizers' allocators replace malloc's and report each allocation and free, on the thread
// that makes it, to hooks; elsewhere the replaceable operator new and delete count.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VEXARIS_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VEXARIS_SANITIZER_HEAP 1
#endif
#endif

namespace Vexaris {
namespace {

// Counted only while a meter runs on the thread, so other threads and idle time cost one test.
thread_local int TMeterDepth = 0;
thread_local std::int64_t TMeterNet = 0;

}  // namespace
}  // namespace Vexaris

#ifdef VEXARIS_SANITIZER_HEAP

extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*AMalloc)(const volatile void*, std::size_t),
                                              void (*AFree)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* APtr);
}

namespace Vexaris {
namespace {

void MeterOnMalloc(const volatile void*, std::size_t ASize) {
  if (TMeterDepth > 0) TMeterNet += std::int64_t(ASize);
}
void MeterOnFree(const volatile void* APtr) {
  if (TMeterDepth > 0 && APtr) TMeterNet -= std::int64_t(__sanitizer_get_allocated_size(APtr));
}
void InstallMeterHooks() {
  static const int Installed = __sanitizer_install_malloc_and_free_hooks(MeterOnMalloc, MeterOnFree);
  (void)Installed;
}

}  // namespace
}  // namespace Vexaris

#else

namespace Vexaris {
namespace {

void InstallMeterHooks() {}

void MeterCount(void* APtr, int ASign) {
  if (TMeterDepth > 0 && APtr) TMeterNet += ASign * std::int64_t(::malloc_usable_size(APtr));
}

void* MeterAllocate(std::size_t ASize) {
  for (;;) {
    if (void* P = std::malloc(ASize ? ASize : 1)) {
      MeterCount(P, 1);
      return P;
    }
    const std::new_handler Handler = std::get_new_handler();
    if (!Handler) throw std::bad_alloc();
    Handler();
  }
}

void* MeterAllocateOrNull(std::size_t ASize) noexcept {
  try {
    return MeterAllocate(ASize);
  } catch (...) {
    return nullptr;
  }
}

void MeterRelease(void* APtr) noexcept {
  MeterCount(APtr, -1);
  std::free(APtr);
}

}  // namespace
}  // namespace Vexaris

// Every form but the aligned ones, which keep the library's own pair (uncounted). Weak, so that a
// program with an allocator of its own links without a clash and keeps it (its reads then count
// nothing against the form bound).
#define VEXARIS_METER_NEW __attribute__((weak))
VEXARIS_METER_NEW void* operator new(std::size_t ASize) { return Vexaris::MeterAllocate(ASize); }
VEXARIS_METER_NEW void* operator new[](std::size_t ASize) { return Vexaris::MeterAllocate(ASize); }
VEXARIS_METER_NEW void* operator new(std::size_t ASize, const std::nothrow_t&) noexcept { return Vexaris::MeterAllocateOrNull(ASize); }
VEXARIS_METER_NEW void* operator new[](std::size_t ASize, const std::nothrow_t&) noexcept { return Vexaris::MeterAllocateOrNull(ASize); }
VEXARIS_METER_NEW void operator delete(void* APtr) noexcept { Vexaris::MeterRelease(APtr); }
VEXARIS_METER_NEW void operator delete[](void* APtr) noexcept { Vexaris::MeterRelease(APtr); }
VEXARIS_METER_NEW void operator delete(void* APtr, std::size_t) noexcept { Vexaris::MeterRelease(APtr); }
VEXARIS_METER_NEW void operator delete[](void* APtr, std::size_t) noexcept { Vexaris::MeterRelease(APtr); }
VEXARIS_METER_NEW void operator delete(void* APtr, const std::nothrow_t&) noexcept { Vexaris::MeterRelease(APtr); }
VEXARIS_METER_NEW void operator delete[](void* APtr, const std::nothrow_t&) noexcept { Vexaris::MeterRelease(APtr); }

#endif

namespace Vexaris {

TThreadHeapMeter::TThreadHeapMeter() {
  InstallMeterHooks();
  ++TMeterDepth;
  FStart = TMeterNet;
}

TThreadHeapMeter::~TThreadHeapMeter() { --TMeterDepth; }

std::int64_t TThreadHeapMeter::Grown() const { return TMeterNet - FStart; }

}  // namespace Vexaris
