#pragma once
// Large pages for buffers of many MB written once, front to back (document texts and bodies):
// a page fault per 4 KiB cost more than writing the bytes.
#include <cstddef>

namespace Vexaris {

constexpr std::size_t LargePage = std::size_t(2) << 20;

// Advises large pages for the whole large pages inside [AStart, AStart + ASize). Only a hint:
// where the kernel has none, pages come as before.
void AdviseLargePages(void* AStart, std::size_t ASize);

}  // namespace Vexaris
