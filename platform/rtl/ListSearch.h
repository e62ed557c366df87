#pragma once
// Finding one entry of a list that changes one entry at a time: the entry looked for is mostly
// near one end (appended last, inserted first, freed last first), so the search runs from both
// ends at once and costs the distance to the nearer end.
#include <cstddef>
#include <vector>

#include "rtl/WorkCount.h"

namespace Vexaris {

// The index of the entry equal to AValue, -1 when there is none. Entries must be unique.
template <class T, class U>
std::ptrdiff_t FindFromBothEnds(const std::vector<T>& AList, const U& AValue) {
  std::size_t Lo = 0, Hi = AList.size();
  while (Lo < Hi) {
    WorkCount::Add(WorkCount::TWork::NodesVisited);
    if (AList[Lo] == AValue) return std::ptrdiff_t(Lo);
    --Hi;
    if (AList[Hi] == AValue) return std::ptrdiff_t(Hi);
    ++Lo;
  }
  return -1;
}

}  // namespace Vexaris
