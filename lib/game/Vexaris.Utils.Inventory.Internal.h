#pragma once
// Shared by the inventory's source files only.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "rtl/Locks.h"
#include "game/Vexaris.Utils.Inventory.h"

namespace Vexaris::Detail {

// What outlives an inventory while one of its calls is still on the stack: its lock, whether the
// inventory still exists, how deep its calls nest, and the objects whose destruction waits until
// the outermost call has returned. A notification handler may clear, reload or free the
// inventory while a tick, a collect or a drop still works with what that would free.
struct TInventoryState {
  TCriticalSection Lock;
  bool Alive = true;
  int Depth = 0;
  std::vector<std::unique_ptr<TObject>> Graveyard;
};

// One call into an inventory: holds its lock for the call and, when it is the outermost one,
// destroys what was buried during it. A null state (a detached entry) guards nothing.
class TInventoryCall {
public:
  explicit TInventoryCall(std::shared_ptr<TInventoryState> AState);
  explicit TInventoryCall(const TVexarisInventory* AInventory);
  ~TInventoryCall();
  TInventoryCall(const TInventoryCall&) = delete;
  TInventoryCall& operator=(const TInventoryCall&) = delete;

  // False once the inventory has been destroyed during the call: its members are gone, what it
  // owned is buried and still alive.
  bool Alive() const { return !FState || FState->Alive; }

  // AObject is destroyed when the outermost call returns, at once when no call is running.
  static void Bury(TInventoryState* AState, std::unique_ptr<TObject> AObject);
  static std::shared_ptr<TInventoryState> StateOf(const TVexarisInventory* AInventory);

private:
  std::shared_ptr<TInventoryState> FState;
};

// Sums per template id.
using TTotals = std::unordered_map<std::string, std::int64_t>;

// The offered list without nulls and duplicates, in first-seen order.
TVexarisInventoryCollectableArray Distinct(const TVexarisInventoryCollectableArray& AList);

}  // namespace Vexaris::Detail
