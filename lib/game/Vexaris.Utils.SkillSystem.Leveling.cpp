/*
 * Keeps a list of timed level-ups, guarded by FLock, that owns its entries. Execute polls it:
 * entries not yet started are started, elapsed ones are gathered under the lock and then passed
 * one by one through Synchronize to ApplyPending. That method looks the entry up again, because it
 * may have been dropped in between, takes it out of the list and lets its skill apply it. The
 * plain pointers gathered by the thread therefore serve as keys and are not dereferenced until
 * found again.
 */
#include "game/Vexaris.Utils.SkillSystem.h"

// Levelling: the processes that raise a skill's level once their time has run, and the thread
// that watches them and applies each on the main thread.
#include <algorithm>
#include <mutex>

#include "rtl/Clock.h"
#include "rtl/Log.h"

namespace Vexaris {

namespace {

std::int64_t TickCount() { return std::int64_t(Clock::TickCount64()); }

}  // namespace

// --- Processes -----------------------------------------------------------------------------

TVexarisSkillProcess::TVexarisSkillProcess(TVexarisSkill* ASkill, TVexarisSkill* ADestination, std::int32_t ATotalTime,
                                           std::int32_t AToLevel, float ANewValue)
    : FSkill(ASkill), FDestination(ADestination), FToLevel(AToLevel), FNewValue(ANewValue), FTotalTime(ATotalTime) {}

bool TVexarisSkillProcess::IsElapsed() const {
  // Reached at equality: a total time of 0 has elapsed as soon as the process is started, but
  // Execute tests it one poll later.
  return IsStarted() && TickCount() - StartTime() >= std::int64_t(FTotalTime);
}

void TVexarisSkillProcess::Start() {
  if (FStarted.load()) return;
  // Stored before FStarted is set, so a thread that sees the flag finds the start time in place.
  FStartTime = TickCount();
  FStarted = true;
}

// --- The levelling thread ------------------------------------------------------------------

TVexarisSkillProcessThread::TVexarisSkillProcessThread(bool ASuspended) : TThread(true) {
  if (!ASuspended) Start();
}

TVexarisSkillProcessThread::~TVexarisSkillProcessThread() {
  // The thread has to end before the list it walks is emptied.
  TerminateAndWait();
  ClearProcesses();
}

void TVexarisSkillProcessThread::AddProcess(TVexarisSkillProcess* AProcess) {
  std::unique_ptr<TVexarisSkillProcess> LProcess(AProcess);
  if (!LProcess) return;
  std::lock_guard LLock(FLock);
  FProcesses.push_back(std::move(LProcess));
}

void TVexarisSkillProcessThread::ClearProcesses() {
  // Takes the entries out so that they are destroyed after the lock is released.
  std::vector<std::unique_ptr<TVexarisSkillProcess>> LOld;
  {
    std::lock_guard LLock(FLock);
    LOld.swap(FProcesses);
  }
}

void TVexarisSkillProcessThread::RemoveProcesses(const std::function<bool(const TVexarisSkillProcess*)>& APredicate) {
  std::lock_guard LLock(FLock);
  std::erase_if(FProcesses, [&](const auto& AProcess) { return APredicate(AProcess.get()); });
}

std::vector<TVexarisSkillProcess*> TVexarisSkillProcessThread::Processes() const {
  std::lock_guard LLock(FLock);
  std::vector<TVexarisSkillProcess*> LResult;
  for (const auto& LProcess : FProcesses) LResult.push_back(LProcess.get());
  return LResult;
}

void TVexarisSkillProcessThread::LockedList(
    const std::function<void(const std::vector<std::unique_ptr<TVexarisSkillProcess>>&)>& AProc) const {
  std::lock_guard LLock(FLock);
  AProc(FProcesses);
}

void TVexarisSkillProcessThread::TakeProcessesOf(TVexarisSkillProcessThread* AOther) {
  std::scoped_lock LLock(FLock, AOther->FLock);
  for (auto& LProcess : AOther->FProcesses) FProcesses.push_back(std::move(LProcess));
  // The moved entries left null pointers behind, which Execute and the predicates would
  // dereference.
  AOther->FProcesses.clear();
}

void TVexarisSkillProcessThread::ApplyPending(const TVexarisSkillProcess* AProcess) {
  std::unique_ptr<TVexarisSkillProcess> LProcess;
  {
    std::lock_guard LLock(FLock);
    auto it = std::find_if(FProcesses.begin(), FProcesses.end(), [&](const auto& p) { return p.get() == AProcess; });
    // Dropped meanwhile (its skill went away, or the list was cleared): nothing to apply.
    if (it == FProcesses.end() || !(*it)->IsElapsed()) return;
    LProcess = std::move(*it);
    FProcesses.erase(it);
  }
  // Runs without the lock; the entry is freed on return, also if applying it raises.
  if (LProcess->Skill()) LProcess->Skill()->ApplyProcess(LProcess.get());
}

void TVexarisSkillProcessThread::Execute() {
  while (!Terminated()) {
    try {
      std::vector<const TVexarisSkillProcess*> LElapsed;
      {
        std::lock_guard LLock(FLock);
        for (const auto& LProcess : FProcesses) {
          if (!LProcess->IsStarted())
            LProcess->Start();
          else if (LProcess->IsElapsed())
            LElapsed.push_back(LProcess.get());
        }
      }
      // Applied on the main thread, in list order, without the list lock held while waiting.
      for (const TVexarisSkillProcess* LProcess : LElapsed) {
        if (Terminated()) break;
        try {
          // Caught per entry, so one failing level-up does not keep the rest from being applied.
          Synchronize([this, LProcess] { ApplyPending(LProcess); });
        } catch (const std::exception& E) {
          Log::d("<ERROR> skill level-up failed: %s", {std::string(E.what())});
        }
      }
    } catch (const std::exception& E) {
      Log::d("<ERROR> skill levelling: %s", {std::string(E.what())});
    }
    if (SleepUnlessTerminated(FPollInterval.load())) break;
  }
}

}  // namespace Vexaris
