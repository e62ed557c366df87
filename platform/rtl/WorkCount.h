#pragma once
// Work counted by the paths whose growth with their input matters (look-ups, comparisons,
// notifications, bytes moved), per thread, so a test can run an operation at two sizes and
// check how the work grows without timing anything.
#include <cstddef>
#include <cstdint>

namespace Vexaris::WorkCount {

enum class TWork : std::uint8_t {
  Comparisons,    // keys or positions compared
  NodesVisited,   // tree or list entries walked
  Notifications,  // component notifications delivered
  BytesMoved,     // bytes copied or written
  ItemsMade,      // list or collection entries made again
  Count
};

inline thread_local std::uint64_t Counters[std::size_t(TWork::Count)] = {};

inline void Add(TWork AWork, std::uint64_t AAmount = 1) { Counters[std::size_t(AWork)] += AAmount; }
inline std::uint64_t Get(TWork AWork) { return Counters[std::size_t(AWork)]; }
inline void Reset() {
  for (std::uint64_t& C : Counters) C = 0;
}

}  // namespace Vexaris::WorkCount
