// The handler thread: device set-up, polling and the releases held until detection saw their presses.
#include <algorithm>

#include "Vexaris.Controller.Input.h"
#include "rtl/Log.h"

namespace Vexaris {

// ---- TVexarisInputHandler ---------------------------------------------------------------------

TVexarisInputHandler::TVexarisInputHandler(TVexarisInputController* ACtrl, TVexarisInputDeviceType AKind)
    : TThread(true), FController(ACtrl), FKind(AKind), FBuffer(std::make_unique<TVexarisInputMessageBuffer>()) {
  if (ACtrl) ACtrl->AddHandler(this);
}

TVexarisInputHandler::~TVexarisInputHandler() {
  // The buffer outlives the thread.
  TerminateAndWait();
  // Done after the thread has ended, because Execute uses FController until it leaves its loop.
  if (FController) FController->ForgetHandler(this);
}

void TVexarisInputHandler::SetEnabled(bool Value) {
  TMonitorLock lock(this);
  FEnabled = Value;
  // In a designing controller the flag is stored, but the thread is neither started nor paused.
  if (FController && FController->Designing()) return;
  if (Value) {
    Resume();  // a pause asked for before the start must not outlive it
    if (!Started()) Start();
  } else {
    // FEnabled is already false here, so the poll that the loop makes on entering the pause sees
    // the handler as disabled.
    Pause();
  }
}

void TVexarisInputHandler::SetSensitivity(int Value) {
  TMonitorLock lock(this);
  FSensitivity = Value;
}

void TVexarisInputHandler::Shutdown() {
  FEnabled = false;
  Terminate();
  WaitFor();
}

void TVexarisInputHandler::NotifyController(TVexarisInputMode AMode) {
  if (FController && FController->GetEnabled()) FController->NotifyMessage(AMode);
}

// Remembers where detection stood at the press. Storing the same code again replaces the mark, so
// a release waits for the latest press.
void TVexarisInputHandler::NotePress(std::int64_t ACode) {
  FPressMarks[ACode] = FController ? FController->DetectionMark() : 0;
}

void TVexarisInputHandler::StorePress(const TVexarisInputMessage& AMessage) {
  if (!FController) {
    FBuffer->Add(AMessage);
    return;
  }
  // Message and mark are written under one hold, so no other holder of this lock meets the press
  // without its mark.
  std::lock_guard lock(FController->FCS);
  FBuffer->Add(AMessage);
  NotePress(AMessage.Code);
}

bool TVexarisInputHandler::StoreReleases(std::uint64_t ATime, const std::vector<TVexarisInputMessage>& AMessages) {
  if (!FController) {
    for (const TVexarisInputMessage& message : AMessages) FBuffer->Add(message);
    return true;
  }
  std::lock_guard lock(FController->FCS);
  // Asked once for the whole group, under the same hold that stores it. If the release was missed,
  // the codes are removed from the buffer instead, and false tells the caller to skip its
  // notifications.
  const bool missed = FController->ReleaseMissed(ATime);
  for (const TVexarisInputMessage& message : AMessages) {
    if (missed) {
      FBuffer->Remove(message.Code);
    } else {
      FBuffer->Add(message);
    }
  }
  return !missed;
}

bool TVexarisInputHandler::PressesSeen(const std::vector<std::int64_t>& ACodes) const {
  if (!FController) return true;
  return std::all_of(ACodes.begin(), ACodes.end(), [&](std::int64_t ACode) {
    const auto it = FPressMarks.find(ACode);
    // A code without a mark has nothing to wait for and counts as seen.
    return it == FPressMarks.end() || FController->DetectedSince(it->second);
  });
}

void TVexarisInputHandler::RunRelease(THeldRelease& ARelease) {
  // The marks go before the action runs, so an action that raises leaves none behind.
  for (const std::int64_t code : ARelease.Codes) FPressMarks.erase(code);
  ARelease.Action(ARelease.Codes);
}

void TVexarisInputHandler::AfterPressesSeen(std::vector<std::int64_t> ACodes, TReleaseAction ARelease) {
  THeldRelease release{std::move(ACodes), std::move(ARelease)};
  // A release runs at once only if none is held, or it would overtake an older one: with A's
  // release held, B's queues behind it even if B's press was seen.
  if (FHeldReleases.empty() && PressesSeen(release.Codes)) {
    RunRelease(release);
  } else {
    FHeldReleases.push_back(std::move(release));
  }
}

void TVexarisInputHandler::RunSeenReleases() {
  while (!FHeldReleases.empty() && PressesSeen(FHeldReleases.front().Codes)) {
    // Taken out before it runs: a release that raises is not run again on every poll.
    THeldRelease release = std::move(FHeldReleases.front());
    FHeldReleases.pop_front();
    RunRelease(release);
  }
}

// Other codes of the same release stay: {A, B} becomes {B} when A is pressed again. A release left
// without codes is dropped and its action never runs.
void TVexarisInputHandler::CancelRelease(std::int64_t ACode) {
  for (auto it = FHeldReleases.begin(); it != FHeldReleases.end();) {
    const auto found = std::find(it->Codes.begin(), it->Codes.end(), ACode);
    if (found == it->Codes.end()) {
      ++it;
      continue;
    }
    it->Codes.erase(found);
    it = it->Codes.empty() ? FHeldReleases.erase(it) : std::next(it);
  }
}

// Forgets the held releases without running their actions. The codes are returned so that the
// caller can take them out of the buffer.
std::vector<std::int64_t> TVexarisInputHandler::DropHeldReleases() {
  std::vector<std::int64_t> codes;
  for (const THeldRelease& release : FHeldReleases) codes.insert(codes.end(), release.Codes.begin(), release.Codes.end());
  FHeldReleases.clear();
  for (const std::int64_t code : codes) FPressMarks.erase(code);
  return codes;
}

void TVexarisInputHandler::SafePoll() {
  try {
    // Held releases go before the device is read, so they are stored ahead of newer events. If one
    // raises, PollDevice is skipped for this poll and the loop goes on.
    RunSeenReleases();
    PollDevice();
  } catch (const std::exception& e) {
    Log::d(ClassNameOf(typeid(*this)) + ".PollDevice: " + e.what());
  }
}

void TVexarisInputHandler::Execute() {
  using Clock = std::chrono::steady_clock;
  // Read anew for each deadline, so a changed sensitivity takes effect while running. The minimum
  // of 1 ms keeps zero or negative values from spinning.
  const auto interval = [this] { return std::chrono::milliseconds(std::max(1, FSensitivity.load())); };
  try {
    // A failure is logged and the loop still starts, so PollDevice must cope with a device that
    // was not set up.
    InitializeDevice();
  } catch (const std::exception& e) {
    Log::d(ClassNameOf(typeid(*this)) + ".InitializeDevice: " + e.what());
  }
  auto next = Clock::now();
  while (!Terminated()) {
    if (!FController) {
      SleepUnlessTerminated(static_cast<std::uint32_t>(std::max(0, FSensitivity.load())));
      continue;
    }
    if (FController->IsDestroying()) break;
    if (Paused()) {
      SafePoll();  // a disabled handler switches its device off on its own thread
      if (!WaitWhilePaused()) break;
      next = Clock::now();
      continue;
    }
    // Sleep to the next deadline instead of spinning; a late poll does not cause a burst.
    const auto now = Clock::now();
    if (now >= next) {
      SafePoll();
      next += interval();
      // With an interval of 10, a deadline of 100 and now at 135, the sum 110 has passed already,
      // so the next poll is set to 145 and the missed ones are dropped.
      if (next <= now) next = now + interval();
    }
    SleepUntilUnlessTerminated(next);
  }
  try {
    FinalizeDevice();
  } catch (const std::exception& e) {
    Log::d(ClassNameOf(typeid(*this)) + ".FinalizeDevice: " + e.what());
  }
}

}  // namespace Vexaris
