/*
 * Shrinks a buffer to its whole large pages and hints the kernel about those.
 */
#include "rtl/LargePages.h"

#include <sys/mman.h>

#include <cstdint>

namespace Vexaris {

void AdviseLargePages(void* AStart, std::size_t ASize) {
  // Start rounds up, end down: 1 to 5 MiB gives 2 to 4 MiB.
  const auto first = (reinterpret_cast<std::uintptr_t>(AStart) + LargePage - 1) & ~(LargePage - 1);
  const auto last = (reinterpret_cast<std::uintptr_t>(AStart) + ASize) & ~(LargePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace Vexaris
