// The message buffer of a handler: one message per input code, under the buffer lock.
#include "Vexaris.Controller.Input.h"

namespace Vexaris {

// ---- TVexarisInputMessageBuffer ---------------------------------------------------------------

void TVexarisInputMessageBuffer::Add(const TVexarisInputMessage& AMessage) {
  std::lock_guard guard(FCS);
  // A newer message replaces the older one of the same code, so a release stored after a press
  // leaves only the release.
  FMap[AMessage.Code] = AMessage;
}

void TVexarisInputMessageBuffer::Remove(std::int64_t ACode) {
  std::lock_guard guard(FCS);
  FMap.erase(ACode);
}

bool TVexarisInputMessageBuffer::Get(std::int64_t ACode, TVexarisInputMessage& AMessage) const {
  std::lock_guard guard(FCS);
  const auto it = FMap.find(ACode);
  if (it == FMap.end()) {
    // A miss also resets AMessage, so the caller never reads leftovers of an earlier call.
    AMessage = TVexarisInputMessage();
    return false;
  }
  AMessage = it->second;
  return true;
}

bool TVexarisInputMessageBuffer::Contains(std::int64_t ACode) const {
  std::lock_guard guard(FCS);
  return FMap.count(ACode) != 0;
}

TVexarisHotKeyInputRaw TVexarisInputMessageBuffer::GetRawKey(TVexarisInputMode AMode) const {
  std::lock_guard guard(FCS);
  TVexarisHotKeyInputRaw raw;
  // Presses first, then lasting states: sticks and triggers never push a button out.
  for (const bool lasting : {false, true}) {
    for (const auto& [code, message] : FMap) {
      // This leaves only the inner loop; when the array is full, the second pass stops at its
      // first entry.
      if (raw.Count == raw.Codes.size()) break;
      // With a button and a stick both active, the first pass takes the button and the second the
      // stick, if a slot is left.
      if (message.Persistent || message.Mode != AMode || IsLastingInputCode(code) != lasting) continue;
      raw.Codes[raw.Count++] = code;
    }
  }
  // The two passes gather codes by class, so sorting restores one order for the whole set.
  raw.Sort();
  return raw;
}

void TVexarisInputMessageBuffer::Clear() {
  std::lock_guard guard(FCS);
  FMap.clear();
}

void TVexarisInputMessageBuffer::ClearSelectedMessages(TVexarisInputMode AMode) {
  std::lock_guard guard(FCS);
  // The detection thread calls this with Deactivated after matching, so releases go while presses
  // stay. Persistent messages of the given mode are erased too.
  std::erase_if(FMap, [&](const auto& entry) { return entry.second.Mode == AMode; });
}

int TVexarisInputMessageBuffer::Count() const {
  std::lock_guard guard(FCS);
  return static_cast<int>(FMap.size());
}

}  // namespace Vexaris
