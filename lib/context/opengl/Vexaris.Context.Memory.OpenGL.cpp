#include "context/opengl/Vexaris.Context.Memory.OpenGL.h"

#include "context/opengl/Vexaris.Context.Utils.OpenGL.h"

namespace Vexaris {

namespace {

const TOpenGLMemoryManager OpenGLMemoryManager;

// The driver answers a 32-bit value; it is widened with its sign. Without the extension the
// value stays 0 and the driver's error is left for the next check.
std::int64_t QueryMemory(GLenum AName) { return static_cast<std::int64_t>(GLInteger(AName)); }

}  // namespace

std::int64_t TOpenGLMemoryManager::GetPlatformTotalMemory() const {
  return QueryMemory(GL_GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX);
}

std::int64_t TOpenGLMemoryManager::GetPlatformCurrentMemory() const {
  return QueryMemory(GL_GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX);
}

void InitializeContextMemoryOpenGL() { MemoryManagerClass = &OpenGLMemoryManager; }
void FinalizeContextMemoryOpenGL() { MemoryManagerClass = nullptr; }

}  // namespace Vexaris
