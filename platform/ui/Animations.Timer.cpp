// Timed animations and the process-wide animation timer that ticks them.
#include <algorithm>
#include <cmath>
#include <memory>

#include "rtl/Clock.h"
#include "rtl/Reflection.h"
#include "rtl/Text.h"
#include "rtl/Threads.h"
#include "ui/Animations.h"

namespace Vexaris {

namespace {
// A share of the length, not seconds: in a plain loop of 0.2 s, a time up to 0.000002 s past an
// end counts as having landed on it.
constexpr float EndTolerance = 1e-5f;

// Handed out by reference so that Instance can fill it on demand; until then it holds null.
std::unique_ptr<TAnimationTimer>& TimerInstance() {
  static std::unique_ptr<TAnimationTimer> Instance;
  return Instance;
}
}  // namespace

// ---- TAnimation -------------------------------------------------------------------------------

TAnimation::TAnimation(TComponent* AOwner) : TFmxObject(AOwner) {}

// The timer keeps plain pointers, so a dying animation must leave it or a later Step would call
// into freed memory. No timer is created here, since without one nothing is registered.
TAnimation::~TAnimation() {
  if (TAnimationTimer* T = TAnimationTimer::Instance()) T->Remove(this);
}

float TAnimation::Length() const { return std::fabs(FDuration); }

float TAnimation::StartTime() const { return FInverse ? Length() : 0.0f; }

// Quadratic In at 0.05 s of 0.2 s has a time share of 0.25 and gives 0.0625. Only the time is
// clamped, so Back and Elastic can give results outside 0..1.
float TAnimation::NormalizedTime() const {
  const float L = Length();
  if (L <= 0 || (FDelay > 0 && FDelayTime > 0)) return 0;
  return InterpolateValue(0, 1, std::clamp(FTime / L, 0.0f, 1.0f), FInterpolation, FAnimationType);
}

// Hidden only when a Visible property says so: no parent, no such property or a value that does
// not convert to bool all give true.
bool TAnimation::IsParentVisible() const {
  TValue V;
  if (!Parent() || !TReflection::GetProperty(Parent(), "Visible", V)) return true;
  try {
    return V.AsType<bool>();
  } catch (const Exception&) {
    return true;
  }
}

void TAnimation::SetEnabled(bool AValue) {
  if (FEnabled == AValue) return;
  // Stored before Start or Stop is called, because their handlers may free the animation.
  FEnabled = AValue;
  const TComponentState S = ComponentState();
  if (S.Contains(csLoading) || S.Contains(csReading) || S.Contains(csDesigning)) return;
  if (AValue) Start();
  else Stop();
}

void TAnimation::DoProcess() {
  if (OnProcess) OnProcess(this);
}

void TAnimation::DoFinish() {
  if (OnFinish) OnFinish(this);
}

void TAnimation::Start() {
  // The count marks the one turn that auto-reverse makes without Loop, so each such run must begin
  // at 0.
  if (!FLoop) FTickCount = 0;
  if (!IsParentVisible()) return;
  if (!CanStart()) return;
  // Handlers may free this animation: nothing of it is touched once that happened.
  const TComponentWatch LWatch(this);
  if (Length() < 0.001f || ComponentState().Contains(csDesigning)) {
    // Nothing to play: applied once at its end.
    FTime = FInverse ? 0.0f : Length();
    ProcessAnimation();
    if (LWatch.Freed()) return;
    DoProcess();
    if (LWatch.Freed()) return;
    FRunning = false;
    DoFinish();
    return;
  }
  // Auto-reverse flips FInverse during the run; the saved value lets Stop and ProcessTick restore
  // the direction the run began with.
  FSavedInverse = FInverse;
  FDelayTime = FDelay;
  FRunning = true;
  FTime = StartTime();
  // With a delay, the first frame is left to StepTime, which applies it once the delay has run
  // out.
  if (FDelay <= 0) {
    FirstFrame();
    ProcessAnimation();
    if (LWatch.Freed()) return;
    DoProcess();
    if (LWatch.Freed()) return;
  }
  // A handler above may have stopped the run.
  if (FRunning) TAnimationTimer::Instance(true)->Add(this);
}

// Jumps to the far end instead of halting in place: a forward run over 0.2 s stopped at 0.05 is
// applied at 0.2. Both flags are cleared before OnFinish, so that handler may start a new run or
// free the animation.
void TAnimation::Stop() {
  if (!FRunning) return;
  if (TAnimationTimer* T = TAnimationTimer::Instance()) T->Remove(this);
  if (FAutoReverse) FInverse = FSavedInverse;
  FTime = FInverse ? 0.0f : Length();
  const TComponentWatch LWatch(this);
  ProcessAnimation();
  if (LWatch.Freed()) return;
  DoProcess();
  if (LWatch.Freed()) return;
  FRunning = false;
  FEnabled = false;
  DoStop();
  DoFinish();
}

// Without Loop, auto-reverse turns at the first end and finishes at the second: over 0.2 s the
// time goes from 0 to 0.2, FTickCount becomes 1, and back at 0 the result is true. With Loop the
// result is always false. Overshoot is dropped except in a loop without auto-reverse.
bool TAnimation::AdvanceTime(float ADeltaTime) {
  const float L = Length();
  FTime = FInverse ? FTime - ADeltaTime : FTime + ADeltaTime;
  if (FTime > L || (!FInverse && FTime >= L)) {
    if (FLoop) {
      if (FAutoReverse) {
        FInverse = true;
        FTime = L;
      } else {
        // A step that lands on the end (within rounding) shows the end; a longer one carries its
        // overshoot into the next turn, so steps stay evenly spaced.
        FTime = FTime > L * (1.0f + EndTolerance) && L > 0 ? std::fmod(FTime, L) : L;
      }
    } else if (FAutoReverse && FTickCount == 0) {
      ++FTickCount;
      FInverse = true;
      FTime = L;
    } else {
      FTime = L;
      return true;
    }
  } else if (FTime < 0 || (FInverse && FTime <= 0)) {
    if (FLoop) {
      if (FAutoReverse) {
        FInverse = false;
        FTime = 0;
      } else {
        // The forward wrap mirrored: with L at 0.2, a time of -0.03 becomes 0.2 - 0.03 = 0.17.
        FTime = FTime < -L * EndTolerance && L > 0 ? L + std::fmod(FTime, L) : 0.0f;
      }
    } else if (FAutoReverse && FTickCount == 0) {
      ++FTickCount;
      FInverse = false;
      FTime = 0;
    } else {
      FTime = 0;
      return true;
    }
  }
  return false;
}

TAnimation::TStepResult TAnimation::StepTime(float ADeltaTime) {
  if (FDelay > 0 && FDelayTime != 0) {
    // A delay time set below zero is not counted down, so the animation keeps waiting until it is
    // changed.
    if (FDelayTime < 0) return TStepResult::Waiting;
    FDelayTime -= ADeltaTime;
    // Time beyond the delay is not carried over: with 0.05 s left, a step of 0.08 s begins the run
    // at StartTime, not 0.03 s into it.
    if (FDelayTime <= 0) {
      FDelayTime = 0;
      FTime = StartTime();
      FirstFrame();
      ProcessAnimation();
      DoProcess();
    }
    return TStepResult::Waiting;
  }
  const bool LEnded = AdvanceTime(ADeltaTime);
  const TComponentWatch LWatch(this);
  ProcessAnimation();
  if (LWatch.Freed()) return TStepResult::Freed;
  DoProcess();
  if (LWatch.Freed()) return TStepResult::Freed;
  return LEnded ? TStepResult::Ended : TStepResult::Running;
}

void TAnimation::ProcessTick(float, float ADeltaTime) {
  if (!FRunning || FPause) return;
  // The order of the tests matters: after Freed no member may be read, and the first test already
  // returns then. If OnProcess called Stop, FRunning is false and OnFinish has run, so it must not
  // run again here.
  if (StepTime(ADeltaTime) != TStepResult::Ended || !FRunning) return;
  // The run is closed and the timer left before OnFinish, which may start the next run or free the
  // animation.
  FRunning = false;
  if (FAutoReverse) FInverse = FSavedInverse;
  if (TAnimationTimer* T = TAnimationTimer::Instance()) T->Remove(this);
  FEnabled = false;
  DoFinish();
}

// ---- TCustomPropertyAnimation -----------------------------------------------------------------

void TCustomPropertyAnimation::SetPropertyName(const std::string& AValue) {
  // Dropping the instance is enough, as the next Start resolves the new name through CanStart.
  if (!SameText(AValue, FPropertyName)) FInstance = nullptr;
  FPropertyName = AValue;
}

// For "Position.Point" this reads the Position object from the parent, then keeps that object in
// FInstance and "Point" in FPath. Both are cleared first and set only on success, so a failed walk
// leaves no stale object behind.
bool TCustomPropertyAnimation::FindProperty() {
  FInstance = nullptr;
  FPath.clear();
  TObject* O = Parent();
  if (!O || FPropertyName.empty()) return false;
  std::string LRest = FPropertyName;
  for (std::size_t LDot = LRest.find('.'); LDot != std::string::npos; LDot = LRest.find('.')) {
    TValue V;
    if (!TReflection::GetProperty(O, LRest.substr(0, LDot), V) || !V.IsObject()) return false;
    O = V.AsObject();
    if (!O) return false;
    LRest = LRest.substr(LDot + 1);
  }
  if (!TReflection::FindProperty(O, LRest)) return false;
  FInstance = O;
  FPath = LRest;
  return true;
}

// ---- TAnimationTimer --------------------------------------------------------------------------

TAnimationTimer* TAnimationTimer::Instance(bool ACreate) {
  auto& I = TimerInstance();
  if (!I && ACreate) {
    I = std::make_unique<TAnimationTimer>();
    I->FTime = CurrentTick();
  }
  return I.get();
}

double TAnimationTimer::CurrentTick() { return double(Clock::NowNanoseconds()) / 1e9; }

void TAnimationTimer::Add(TAnimation* AAnimation) {
  // An animation started again while registered must not be listed twice, or each step would
  // advance it twice.
  if (Contains(AAnimation)) return;
  // An idle timer starts counting now, not from its last step.
  if (FAnimations.empty()) FTime = CurrentTick();
  FAnimations.push_back(AAnimation);
}

void TAnimationTimer::Remove(TAnimation* AAnimation) { std::erase(FAnimations, AAnimation); }

bool TAnimationTimer::Contains(const TAnimation* AAnimation) const {
  return std::find(FAnimations.begin(), FAnimations.end(), AAnimation) != FAnimations.end();
}

bool TAnimationTimer::Step() {
  const double LTick = CurrentTick();
  const double LDelta = LTick - FTime;
  FTime = LTick;
  if (LDelta <= 0) return false;
  // The last first; a step may stop, free or start animations, so each entry is checked again.
  // A caret blinks: its animations take every twelfth step only.
  const std::vector<TAnimation*> L = FAnimations;
  // Walks the copy, since ticks add to and remove from FAnimations; an animation first registered
  // during the pass waits for the next step.
  for (auto It = L.rbegin(); It != L.rend(); ++It) {
    TAnimation* A = *It;
    // Contains compares addresses only, so it must come before Running, which would read a freed
    // object.
    if (!Contains(A) || !A->Running()) continue;
    if (SameText(A->StyleName(), "caret")) {
      // Tag serves as the step counter here, so other code that sets it on a caret animation
      // shifts the blink.
      A->SetTag(A->Tag() + 1);
      if (A->Tag() % 12 != 0) continue;
    }
    A->ProcessTick(float(LTick), float(LDelta));
  }
  return true;
}

void TAnimationTimer::ProcessAnimations() {
  if (!TThread::IsMainThread()) return;
  TAnimationTimer* T = Instance();
  // Switched off, the timer still moves its time on, so switching it on again does not deliver the
  // whole pause as one delta.
  if (T && T->Enabled()) T->Step();
  else if (T) T->FTime = CurrentTick();
}

}  // namespace Vexaris
