#pragma once
// Where the largest number blocks of JSON arrays live: groups of blocks inside one reserved
// address range that the kernel may back with large pages. A mesh document's tree is hundreds
// of MB made and freed for every write; served from the heap, each write faulted all of it in
// again 4 KiB at a time. Freed blocks are reused; of the groups that empty out, a few stay
// backed for the next document and the others are given back to the system at once.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Vexaris {

class TJSONBlockPool {
public:
  static constexpr std::size_t GroupBlocks = 64;
  // What the arrays' pool keeps backed beyond its live blocks, at most: a process writing large
  // documents one after another reuses that much without faulting it in again.
  static constexpr std::size_t KeptBytes = std::size_t(256) << 20;

  // The pool the arrays use (blocks of their largest size).
  static TJSONBlockPool& Instance();

  // Blocks of ABlockBytes; AKeptGroups groups that empty out stay backed, the others are given
  // back to the system.
  TJSONBlockPool(std::size_t ABlockBytes, std::size_t AKeptGroups);
  TJSONBlockPool(const TJSONBlockPool&) = delete;
  TJSONBlockPool& operator=(const TJSONBlockPool&) = delete;
  ~TJSONBlockPool();

  // A block, or nullptr when the pool has no room (the caller takes one from the heap).
  void* Take();
  // False when ABlock is not the pool's (it came from the heap).
  bool Give(void* ABlock) noexcept;

  struct TUse {
    std::size_t Blocks = 0;       // handed out and not given back
    std::size_t BackedBytes = 0;  // of groups that hold or held blocks since last given back
  };
  TUse Use() const;
  std::size_t GroupBytes() const { return FGroupStride; }

private:
  struct TGroup {
    std::uint64_t Used = 0;  // one bit a block
    bool Backed = false;
  };
  std::size_t FBlockBytes;
  std::size_t FKeptGroups;
  std::size_t FGroupStride = 0;
  void* FMapping = nullptr;
  std::size_t FMappingBytes = 0;
  unsigned char* FArea = nullptr;
  std::size_t FGroupCount = 0;
  mutable std::mutex FLock;
  std::vector<TGroup> FGroups;  // those used so far, in address order
  std::size_t FFirstFree = 0;   // no group before it has room
  std::size_t FEmptyBacked = 0;
  std::size_t FTaken = 0;
};

}  // namespace Vexaris
