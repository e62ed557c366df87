#pragma once
// Stands in for the UI framework's message manager: listeners subscribe to a message class and
// are called, in subscription order, for every message of exactly that class sent afterwards.
// A listener may unsubscribe itself or others while a message is being delivered; one that is
// gone by its turn is skipped. Listeners run on the sending thread, outside the manager's lock.
#include <functional>
#include <mutex>
#include <typeindex>
#include <vector>

#include "rtl/Object.h"

namespace Vexaris {

class TMessageBase : public TObject {};

// Sent when the graphics context was lost and made again: GPU resources must be rebuilt.
class TContextResetMessage : public TMessageBase {};

// Sent (by the form whose scale changed) when a scene's scale changed: pictures kept at pixel
// size must be made again.
class TScaleChangedMessage : public TMessageBase {};

using TMessageListener = std::function<void(TObject* ASender, const TMessageBase& AMessage)>;

class TMessageManager {
public:
  static TMessageManager& DefaultManager();

  // Returns the id for Unsubscribe (ids are never 0 and never reused).
  template <class TMessage>
  int SubscribeToMessage(TMessageListener AListener) {
    static_assert(std::is_base_of_v<TMessageBase, TMessage>, "messages derive from TMessageBase");
    return Subscribe(typeid(TMessage), std::move(AListener));
  }
  int Subscribe(std::type_index AMessageClass, TMessageListener AListener);
  // An unknown id is ignored.
  void Unsubscribe(int AId);
  void SendMessage(TObject* ASender, const TMessageBase& AMessage);

private:
  struct TEntry {
    int Id;
    std::type_index MessageClass;
    TMessageListener Listener;
  };
  bool IsSubscribed(int AId);

  std::mutex FLock;
  std::vector<TEntry> FEntries;
  int FNextId = 0;
};

}  // namespace Vexaris
