#pragma once
// Shared by the source files of the OpenGL context unit only (not a public header).
#include <cstdint>

namespace Vexaris::GLESDetail {

inline std::int64_t I64(std::uint64_t AValue) { return static_cast<std::int64_t>(AValue); }
// Forgets the buffer the read-back reuses, so the next read-back allocates it at the new size.
void ReleaseReadBackBuffer();

}  // namespace Vexaris::GLESDetail
