#pragma once
// How much GPU memory the platform has and how much is free (in the platform's unit).
#include <cstdint>

namespace Vexaris {

class TVexarisMemoryManager {
public:
  virtual ~TVexarisMemoryManager() = default;
  virtual std::int64_t GetPlatformTotalMemory() const = 0;
  virtual std::int64_t GetPlatformCurrentMemory() const = 0;

  // The answers of the platform class in MemoryManagerClass.
  static std::int64_t GetTotalMemory();
  static std::int64_t GetCurrentMemory();
};

extern const TVexarisMemoryManager* MemoryManagerClass;

}  // namespace Vexaris
