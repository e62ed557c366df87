// The detection thread: matches the handlers' input against the hot keys and the sequences.
#include <algorithm>

#include "Vexaris.Controller.Input.h"
#include "rtl/Clock.h"
#include "rtl/Log.h"
#include "rtl/TryFinally.h"

namespace Vexaris {
namespace {

constexpr std::size_t SequenceBufferSize = 16;
constexpr std::uint32_t DetectionWaitMs = 100;
constexpr auto DetectionPause = std::chrono::milliseconds(10);

}  // namespace

// ---- TVexarisInputThread ----------------------------------------------------------------------

TVexarisInputThread::TVexarisInputThread(TVexarisInputController* AController)
    : TThread(true), FController(AController) {}

TVexarisInputThread::~TVexarisInputThread() {
  // The thread waits on the event: it must end before the event goes.
  TerminateAndWait();
}

void TVexarisInputThread::LockController() { FController->FCS.Enter(); }

void TVexarisInputThread::UnlockController() { FController->FCS.Leave(); }

void TVexarisInputThread::Execute() {
  while (!Terminated()) {
    if (!WaitWhilePaused()) break;
    const TWaitResult result = FEvent.WaitFor(DetectionWaitMs);
    if (Terminated()) break;
    // Only a wake-up is reset: after a timeout a notification may have just come in, and
    // resetting it would lose it (a mouse handler notifies once per event, so the check, and a
    // release waiting for it, would wait for the next event).
    if (result == TWaitResult::wrSignaled) {
      FEvent.ResetEvent();
      try {
        CheckForHotKeys(TVexarisInputMode::Deactivated);
        CheckForHotKeys(TVexarisInputMode::Activated);
      } catch (const std::exception& e) {
        // One failed check must not end hot-key detection for the controller's lifetime.
        Log::d(std::string("TVexarisInputThread.Execute: ") + e.what());
      }
    }
    SleepUntilUnlessTerminated(std::chrono::steady_clock::now() + DetectionPause);
  }
}

void TVexarisInputThread::ClearReleasedMessages() {
  for (TVexarisInputHandler* handler : FController->FHandlers) {
    handler->Buffer()->ClearSelectedMessages(TVexarisInputMode::Deactivated);
  }
}

void TVexarisInputThread::CheckForHotKeys(TVexarisInputMode AMode) {
  LockController();
  // Presses are stored under the controller lock too (TVexarisInputHandler::StorePress), so the
  // check that counts one as seen is the check that read it: its release is then not held back
  // for a further check, in which the tapped key would look held and fire again.
  const std::uint64_t serial = AMode == TVexarisInputMode::Activated ? ++FController->FChecksStarted : 0;
  TryFinally([&] { CheckLocked(AMode); },
             [&] {
               if (serial) FController->FChecksDone = serial;
               UnlockController();
             });
}

void TVexarisInputThread::CheckLocked(TVexarisInputMode AMode) {
  if (!FController->GetEnabled()) return;
  TVexarisHotKeyCollection* hotKeys = FController->FHotKeys.get();
  hotKeys->UpdateRawMap();
  const auto& activated = hotKeys->OnActivatedRawMap();
  const auto& deactivated = hotKeys->OnDeactivatedRawMap();
  if (!activated || !deactivated) return;
  if (AMode == TVexarisInputMode::Activated && activated->empty()) return;
  if (AMode == TVexarisInputMode::Deactivated && deactivated->empty()) return;

  TVexarisHotKeyRaw current = TVexarisHotKeyRaw::Create();
  THandlerSlots sources{};
  for (TVexarisInputHandler* handler : FController->FHandlers) {
    if (!FController->FSupported.Contains(handler->Kind())) continue;
    current[handler->Kind()] = handler->Buffer()->GetRawKey(AMode);
    sources[std::size_t(handler->Kind())] = handler;
  }

  const TVexarisHotKeyRawMap* map = nullptr;
  switch (AMode) {
    case TVexarisInputMode::Activated: map = &*activated; break;
    case TVexarisInputMode::Deactivated: map = &*deactivated; break;
    default: throw Exception("TVexarisInputThread.CheckForHotKeys: invalid input mode");
  }

  // The map is in collection order and only a greater weight replaces the best, so ties go to
  // the earlier hot key.
  std::vector<TVexarisHotKeyItem*> candidates;
  TVexarisHotKeyItem* best = nullptr;
  const TVexarisHotKeyRaw* bestRaw = nullptr;
  int bestWeight = -1;
  for (const auto& [raw, item] : *map) {
    if (!current.Contains(raw)) continue;
    candidates.push_back(item);
    if (raw.GetWeight() > bestWeight) {
      best = item;
      bestRaw = &raw;
      bestWeight = raw.GetWeight();
    }
  }
  if (best && best->TriggerSync(current, AMode)) AddToSequenceBuffer(best, InputTime(*bestRaw, sources, AMode));
  for (TVexarisHotKeyItem* candidate : candidates) {
    if (candidate != best) candidate->TriggerSync(current, AMode);
  }
  ClearReleasedMessages();
}

std::int64_t TVexarisInputThread::InputTime(const TVexarisHotKeyRaw& ARaw, const THandlerSlots& ASources,
                                            TVexarisInputMode AMode) {
  const auto now = static_cast<std::int64_t>(Clock::TickCount64());
  std::int64_t latest = 0;
  for (std::size_t kind = 0; kind < ASources.size(); ++kind) {
    if (!ASources[kind]) continue;
    const TVexarisHotKeyInputRaw& codes = ARaw.Inputs[kind];
    for (std::size_t i = 0; i < codes.Count; ++i) {
      TVexarisInputMessage message;
      if (ASources[kind]->Buffer()->Get(codes.Codes[i], message) && message.Mode == AMode)
        latest = std::max(latest, static_cast<std::int64_t>(message.Time));
    }
  }
  // A message without a time, or one from a clock ahead of ours, says nothing better than now.
  return latest == 0 || latest > now ? now : latest;
}

void TVexarisInputThread::AddToSequenceBuffer(TVexarisHotKeyItem* AHotKey) {
  AddToSequenceBuffer(AHotKey, static_cast<std::int64_t>(Clock::TickCount64()));
}

void TVexarisInputThread::AddToSequenceBuffer(TVexarisHotKeyItem* AHotKey, std::int64_t ATime) {
  auto& buffer = FController->FSequenceBuffer;
  while (buffer.size() >= SequenceBufferSize) buffer.pop_front();
  buffer.push_back({ATime, AHotKey});
  CheckForSequences();
}

void TVexarisInputThread::CheckForSequences() {
  auto& buffer = FController->FSequenceBuffer;
  if (buffer.empty()) return;
  const std::vector<TVexarisInputSequenceBufferItem> entries(buffer.begin(), buffer.end());
  TVexarisInputSequenceCollection* sequences = FController->FSequences.get();
  for (int i = 0; i < sequences->Count(); ++i) {
    TVexarisInputSequenceItem* sequence = sequences->Items(i);
    const int n = sequence->HotKeys()->Count();
    if (!sequence->Enabled() || n == 0 || entries.size() < std::size_t(n)) continue;
    const std::size_t first = entries.size() - std::size_t(n);
    const std::int64_t start = entries[first].Time;
    bool match = true;
    for (int k = 0; k < n && match; ++k) {
      const auto& entry = entries[first + std::size_t(k)];
      match = entry.HotKey == sequence->HotKeys()->Items(k)->HotKey() &&
              entry.Time - start < static_cast<std::int64_t>(sequence->Sensitivity());
    }
    if (!match) continue;
    sequence->TriggerSync();
    buffer.clear();
    return;
  }
}

}  // namespace Vexaris
