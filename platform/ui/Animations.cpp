/*
 * Eases float properties from one value to another by the clock. Start reads the property, notes
 * the start value and time and enters the animation in a process-wide list guarded by a mutex;
 * ProcessAnimations then ticks a copy of that list. Each tick works out its share from the time
 * since the start instead of adding up steps, so a late tick loses nothing. The property path is
 * resolved again at every read and write, so no object found through it is held between ticks.
 */
#include "ui/Animations.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <vector>

#include "rtl/Clock.h"
#include "rtl/Reflection.h"
#include "rtl/Threads.h"

namespace Vexaris {
namespace {

// The ease-in curve of each kind on 0..1; Out and InOut are built from it.
double EaseIn(TInterpolationType AKind, double T) {
  constexpr double Pi = std::numbers::pi;
  switch (AKind) {
    case TInterpolationType::Linear: return T;
    case TInterpolationType::Quadratic: return T * T;
    case TInterpolationType::Cubic: return T * T * T;
    case TInterpolationType::Quartic: return T * T * T * T;
    case TInterpolationType::Quintic: return T * T * T * T * T;
    case TInterpolationType::Sinusoidal: return 1 - std::cos(T * Pi / 2);
    // At 0 the power would give 2^-10, about 0.001, so the curve is pinned to start at exactly 0.
    case TInterpolationType::Exponential: return T == 0 ? 0 : std::pow(2.0, 10 * (T - 1));
    case TInterpolationType::Circular: return 1 - std::sqrt(std::max(0.0, 1 - T * T));
    case TInterpolationType::Elastic: {
      // The formula gives about -0.0005 at 0, so the ends are returned as they are. In between the
      // curve swings below 0.
      if (T == 0 || T == 1) return T;
      const double P = 0.3, S = P / 4;
      return -std::pow(2.0, 10 * (T - 1)) * std::sin(((T - 1) - S) * (2 * Pi) / P);
    }
    case TInterpolationType::Back: {
      const double S = 1.70158;
      // Pulls back before moving on: at T = 0.5 the result is about -0.088.
      return T * T * ((S + 1) * T - S);
    }
    case TInterpolationType::Bounce: {
      // Bounce eases out by nature; its ease-in is the mirror.
      double U = 1 - T, R;
      // At T = 0.5, U is 0.5 and falls in the second arc: U becomes about -0.045, R is 0.015625 +
      // 0.75 = 0.765625, and the result is 0.234375.
      if (U < 1 / 2.75) R = 7.5625 * U * U;
      else if (U < 2 / 2.75) { U -= 1.5 / 2.75; R = 7.5625 * U * U + 0.75; }
      else if (U < 2.5 / 2.75) { U -= 2.25 / 2.75; R = 7.5625 * U * U + 0.9375; }
      else { U -= 2.625 / 2.75; R = 7.5625 * U * U + 0.984375; }
      return 1 - R;
    }
  }
  return T;
}

// Running animations, so the main loop can advance them without walking the object tree.
struct TRunningList {
  std::mutex Lock;
  std::vector<TFloatAnimation*> Items;
};
TRunningList& RunningList() {
  static TRunningList Instance;
  return Instance;
}

// Compares the address without reading the object, so it can be asked about an animation that may
// be freed; the destructor takes it off the list.
bool IsRunning(TFloatAnimation* A) {
  std::lock_guard LGuard(RunningList().Lock);
  return std::find(RunningList().Items.begin(), RunningList().Items.end(), A) != RunningList().Items.end();
}

void SetRunning(TFloatAnimation* A, bool AValue) {
  std::lock_guard LGuard(RunningList().Lock);
  auto& L = RunningList().Items;
  // Erased first in both cases, so a restarted animation is listed once.
  std::erase(L, A);
  if (AValue) L.push_back(A);
}

// Walks the dotted path to the object that holds the last name.
TObject* ResolvePath(TObject* AObject, const std::string& APath, std::string& ALastName) {
  // For "Scale.X" this returns the Scale object and sets ALastName to "X"; a path without a dot
  // gives back AObject itself. The result may be null, which the callers test.
  std::size_t LStart = 0;
  for (;;) {
    const std::size_t LDot = APath.find('.', LStart);
    if (LDot == std::string::npos) {
      ALastName = APath.substr(LStart);
      return ALastName.empty() ? nullptr : AObject;
    }
    TValue V;
    if (!AObject || !TReflection::GetProperty(AObject, APath.substr(LStart, LDot - LStart), V)) return nullptr;
    try {
      AObject = V.AsObject();
    } catch (const Exception&) {
      return nullptr;
    }
    LStart = LDot + 1;
  }
}

}  // namespace

// Quadratic at a time of 0.25 gives 0.0625 for In, 0.4375 for Out and 0.125 for InOut. Only the
// time is clamped: Back and Elastic can carry the result beyond AStart or AStop.
float InterpolateValue(float AStart, float AStop, float ATime, TInterpolationType AInterpolation,
                       TAnimationType AAnimationType) {
  const double T = std::clamp(double(ATime), 0.0, 1.0);
  double E;
  switch (AAnimationType) {
    case TAnimationType::In: E = EaseIn(AInterpolation, T); break;
    case TAnimationType::Out: E = 1 - EaseIn(AInterpolation, 1 - T); break;
    default:
      E = T < 0.5 ? EaseIn(AInterpolation, 2 * T) / 2 : 1 - EaseIn(AInterpolation, 2 - 2 * T) / 2;
      break;
  }
  return float(AStart + (double(AStop) - AStart) * E);
}

TFloatAnimation::TFloatAnimation(TComponent* AOwner) : TFmxObject(AOwner) {}

TFloatAnimation::~TFloatAnimation() { SetRunning(this, false); }

bool TFloatAnimation::ReadValue(float& AValue) const {
  std::string LName;
  TObject* O = ResolvePath(Parent(), PropertyName, LName);
  TValue V;
  if (!O || !TReflection::GetProperty(O, LName, V)) return false;
  try {
    AValue = V.AsType<float>();
  } catch (const Exception&) {
    return false;
  }
  return true;
}

bool TFloatAnimation::WriteValue(float AValue) const {
  std::string LName;
  TObject* O = ResolvePath(Parent(), PropertyName, LName);
  return O && TReflection::SetProperty(O, LName, TValue::From(AValue));
}

void TFloatAnimation::Start() {
  float LCurrent = 0;
  // Read even when StartValue is used, as this is the check that the path leads to a float; on
  // failure nothing has been changed yet.
  if (!ReadValue(LCurrent)) return;
  FFrom = StartFromCurrent ? LCurrent : StartValue;
  FStartNs = Clock::NowNanoseconds();
  FRunning = true;
  SetRunning(this, true);
  WriteValue(FFrom);
}

void TFloatAnimation::Stop(bool AToEnd) {
  if (!FRunning) return;
  FRunning = false;
  SetRunning(this, false);
  if (AToEnd) WriteValue(StopValue);
}

bool TFloatAnimation::Tick(std::uint64_t ANowNs) {
  // The times are unsigned, and an animation restarted by an earlier handler in the same pass has
  // a start later than ANowNs. The min makes that zero elapsed time instead of a huge one.
  const double LElapsed = double(ANowNs - std::min(ANowNs, FStartNs)) / 1e9;
  // A duration of zero or less counts as complete, so the first tick writes StopValue.
  const double LShare = Duration > 0 ? LElapsed / Duration : 1.0;
  if (LShare < 1.0) {
    WriteValue(InterpolateValue(FFrom, StopValue, float(LShare), Interpolation, AnimationType));
    return true;
  }
  WriteValue(StopValue);
  // Off the list before OnFinish, so the handler may start the animation again without that being
  // undone here.
  FRunning = false;
  SetRunning(this, false);
  if (OnFinish) OnFinish(this);  // may free this animation
  return false;
}

void TFloatAnimation::ProcessAnimations() {
  if (!TThread::IsMainThread()) return;
  std::vector<TFloatAnimation*> L;
  {
    // The lock covers only the copy: Tick takes the same mutex through SetRunning, and holding it
    // here would deadlock.
    std::lock_guard LGuard(RunningList().Lock);
    L = RunningList().Items;
  }
  const std::uint64_t LNow = Clock::NowNanoseconds();
  // An earlier animation's step or OnFinish may have freed or stopped a later one.
  for (TFloatAnimation* A : L)
    if (IsRunning(A)) A->Tick(LNow);
}

void AnimateFloat(TFmxObject* ATarget, const std::string& APropertyPath, float ANewValue, float ADuration,
                  TAnimationType AType, TInterpolationType AInterpolation) {
  if (!ATarget) return;
  for (TFmxObject* C : ATarget->ChildrenList())
    if (auto* A = dynamic_cast<TFloatAnimation*>(C); A && A->Running() && A->PropertyName == APropertyPath)
      A->Stop();
  auto* A = new TFloatAnimation(ATarget);
  // Must come before Start, which resolves the path from the parent.
  A->SetParent(ATarget);
  A->SetStored(false);
  A->PropertyName = APropertyPath;
  // Continues from where a stopped earlier animation left the property, so there is no jump.
  A->StartFromCurrent = true;
  A->StopValue = ANewValue;
  A->Duration = ADuration;
  A->AnimationType = AType;
  A->Interpolation = AInterpolation;
  A->OnFinish = [](TObject* S) { delete static_cast<TFloatAnimation*>(S); };
  A->Start();
  // Start refused the path, so OnFinish, which would have freed the animation, will not come.
  if (!A->Running()) delete A;
}

}  // namespace Vexaris
