/*
 * Delivers each message by its exact class: the matching entries are copied under the lock and
 * called after its release, so a listener may subscribe, unsubscribe or send again without
 * deadlock.
 */
#include "ui/Messaging.h"

#include <algorithm>

namespace Vexaris {

TMessageManager& TMessageManager::DefaultManager() {
  static TMessageManager Instance;
  return Instance;
}

int TMessageManager::Subscribe(std::type_index AMessageClass, TMessageListener AListener) {
  std::lock_guard LGuard(FLock);
  FEntries.push_back(TEntry{++FNextId, AMessageClass, std::move(AListener)});
  return FNextId;
}

void TMessageManager::Unsubscribe(int AId) {
  std::lock_guard LGuard(FLock);
  std::erase_if(FEntries, [AId](const TEntry& E) { return E.Id == AId; });
}

bool TMessageManager::IsSubscribed(int AId) {
  std::lock_guard LGuard(FLock);
  return std::any_of(FEntries.begin(), FEntries.end(), [AId](const TEntry& E) { return E.Id == AId; });
}

void TMessageManager::SendMessage(TObject* ASender, const TMessageBase& AMessage) {
  // The class of the object itself, not of the reference, so listeners of a base class are not
  // called.
  const std::type_index LClass = typeid(AMessage);
  std::vector<TEntry> LTargets;
  {
    std::lock_guard LGuard(FLock);
    for (const TEntry& E : FEntries)
      if (E.MessageClass == LClass) LTargets.push_back(E);
  }
  // A listener added during delivery is not in the copy and waits for the next message.
  for (const TEntry& E : LTargets)
    if (IsSubscribed(E.Id) && E.Listener) E.Listener(ASender, AMessage);
}

}  // namespace Vexaris
