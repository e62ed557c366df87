#pragma once
// GPU memory figures from the driver's memory-info enumerants (kilobytes).
#include "context/Vexaris.Context.Memory.h"

namespace Vexaris {

class TOpenGLMemoryManager : public TVexarisMemoryManager {
public:
  std::int64_t GetPlatformTotalMemory() const override;
  std::int64_t GetPlatformCurrentMemory() const override;
};

// Unit initialisation and finalisation: set and reset MemoryManagerClass.
void InitializeContextMemoryOpenGL();
void FinalizeContextMemoryOpenGL();

}  // namespace Vexaris
