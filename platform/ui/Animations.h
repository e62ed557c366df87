#pragma once
// Stands in for the UI framework's property animations. A float animation is a child of the
// object it animates and moves a float property, named by a dotted path through object-valued
// properties ("Scale.X"), from a start to a stop value over Duration seconds with an easing
// curve. Animations advance on the main loop: ProcessAnimations reads Clock (so an injected
// TManualClock drives them) and moves every running animation.
#include <cstdint>
#include <string>
#include <vector>

#include "rtl/Object.h"
#include "ui/FmxObject.h"
#include "ui/InterpolationType.h"

namespace Vexaris {

enum class TAnimationType : std::uint8_t { In, Out, InOut };

// The eased value between AStart and AStop at ATime, the share of the duration (0..1).
float InterpolateValue(float AStart, float AStop, float ATime, TInterpolationType AInterpolation,
                       TAnimationType AAnimationType);

class TFloatAnimation : public TFmxObject {
public:
  explicit TFloatAnimation(TComponent* AOwner);
  ~TFloatAnimation() override;

  // Starts from the current value (StartFromCurrent) or StartValue; a path that names no float
  // property leaves the animation stopped.
  void Start();
  // Stops where it is; with AToEnd the property is set to StopValue first.
  void Stop(bool AToEnd = false);
  bool Running() const { return FRunning; }

  std::string PropertyName;
  float StartValue = 0;
  float StopValue = 0;
  bool StartFromCurrent = false;
  float Duration = 0.2f;
  TAnimationType AnimationType = TAnimationType::In;
  TInterpolationType Interpolation = TInterpolationType::Linear;
  // Called once when the animation reaches its end; the animation may be freed in it.
  TNotifyEvent OnFinish;

  // Advances every running animation of the process; main thread only.
  static void ProcessAnimations();

private:
  bool ReadValue(float& AValue) const;
  bool WriteValue(float AValue) const;
  // Returns false when the animation finished (and OnFinish ran).
  bool Tick(std::uint64_t ANowNs);

  bool FRunning = false;
  std::uint64_t FStartNs = 0;
  float FFrom = 0;
};


// ---- timed animations -------------------------------------------------------------------------

// An animation of its parent over Duration seconds, advanced by the process-wide animation timer
// (TAnimationTimer) or stepped by hand through ProcessTick. A negative Duration plays backwards
// over its absolute value. OnProcess follows every applied step, OnFinish the end of a run
// without Loop; both may free the animation.
class TAnimation : public TFmxObject {
public:
  explicit TAnimation(TComponent* AOwner);
  ~TAnimation() override;

  float Duration() const { return FDuration; }
  void SetDuration(float AValue) { FDuration = AValue; }
  float Delay() const { return FDelay; }
  void SetDelay(float AValue) { FDelay = AValue; }
  float DelayTime() const { return FDelayTime; }
  void SetDelayTime(float AValue) { FDelayTime = AValue; }
  float CurrentTime() const { return FTime; }
  void SetCurrentTime(float AValue) { FTime = AValue; }
  int TickCount() const { return FTickCount; }
  void SetTickCount(int AValue) { FTickCount = AValue; }
  bool Inverse() const { return FInverse; }
  void SetInverse(bool AValue) { FInverse = AValue; }
  bool Loop() const { return FLoop; }
  void SetLoop(bool AValue) { FLoop = AValue; }
  bool AutoReverse() const { return FAutoReverse; }
  void SetAutoReverse(bool AValue) { FAutoReverse = AValue; }
  bool Pause() const { return FPause; }
  void SetPause(bool AValue) { FPause = AValue; }
  bool Running() const { return FRunning; }
  bool Enabled() const { return FEnabled; }
  // False to True starts, True to False stops (outside loading, reading and design mode).
  void SetEnabled(bool AValue);
  TInterpolationType Interpolation() const { return FInterpolation; }
  void SetInterpolation(TInterpolationType AValue) { FInterpolation = AValue; }
  TAnimationType AnimationType() const { return FAnimationType; }
  void SetAnimationType(TAnimationType AValue) { FAnimationType = AValue; }
  // The absolute value of Duration.
  float Length() const;
  // The eased share 0..1 of the current time; 0 without length or while a delay remains.
  float NormalizedTime() const;

  TNotifyEvent OnProcess;
  TNotifyEvent OnFinish;

  virtual void Start();
  virtual void Stop();
  // One timer step: nothing unless running and not paused.
  virtual void ProcessTick(float ATime, float ADeltaTime);

protected:
  virtual void FirstFrame() {}
  virtual void ProcessAnimation() {}
  virtual void DoProcess();
  virtual void DoFinish();
  // Cleanup of a stop, before OnFinish (which may free the animation).
  virtual void DoStop() {}
  // Whether the animation has something to animate; Start does nothing without it.
  virtual bool CanStart() { return true; }
  // The time at the start of a run (the end when playing backwards).
  float StartTime() const;
  // Moves the time by ADeltaTime under the loop and auto-reverse rules; true when a run without
  // Loop reached its end.
  bool AdvanceTime(float ADeltaTime);
  bool IsParentVisible() const;
  enum class TStepResult : std::uint8_t { Waiting, Running, Ended, Freed };
  // One step of ADeltaTime, shared by the timer's tick and hand-driven steps: the delay counts
  // down first (Waiting), then the time advances and is applied with OnProcess. Ended when a run
  // without Loop reached its end; Freed when a handler freed the animation (touch nothing then).
  TStepResult StepTime(float ADeltaTime);

  float FDuration = 0.2f;
  float FDelay = 0;
  float FDelayTime = 0;
  float FTime = 0;
  int FTickCount = 0;
  bool FInverse = false;
  bool FSavedInverse = false;
  bool FLoop = false;
  bool FAutoReverse = false;
  bool FPause = false;
  bool FRunning = false;
  bool FEnabled = false;
  TInterpolationType FInterpolation = TInterpolationType::Linear;
  TAnimationType FAnimationType = TAnimationType::In;
};

// A timed animation that animates a property of its parent named by a dotted path
// ("Position.Point"): the path is resolved to the object that holds the last segment.
class TCustomPropertyAnimation : public TAnimation {
public:
  using TAnimation::TAnimation;
  const std::string& PropertyName() const { return FPropertyName; }
  // A name that differs (letter case aside) forgets the resolved instance.
  void SetPropertyName(const std::string& AValue);
  // Resolves PropertyName against the parent; false when the path names no property.
  bool FindProperty();
  TObject* ResolvedInstance() const { return FInstance; }
  const std::string& ResolvedPath() const { return FPath; }

protected:
  bool CanStart() override { return FindProperty(); }
  void DoStop() override { FInstance = nullptr; }

  std::string FPropertyName;
  TObject* FInstance = nullptr;
  std::string FPath;
};

// The process-wide animation timer: it ticks every registered running animation on the main
// loop. Switched off, it ticks nothing (its time still follows the clock).
class TAnimationTimer {
public:
  // Nullptr until the first animation starts.
  static TAnimationTimer* Instance(bool ACreate = false);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue) { FEnabled = AValue; }
  // Seconds of the clock.
  static double CurrentTick();
  double Time() const { return FTime; }
  // One step over every registered animation, the last first; false when no time passed.
  bool Step();
  void Add(TAnimation* AAnimation);
  void Remove(TAnimation* AAnimation);
  bool Contains(const TAnimation* AAnimation) const;
  // Steps the timer when it exists and is enabled; main thread only (the application loop).
  static void ProcessAnimations();

private:
  bool FEnabled = true;
  double FTime = 0;
  std::vector<TAnimation*> FAnimations;
};

// Moves ATarget's float property at APropertyPath to ANewValue over ADuration seconds. The
// animation is a child of ATarget and frees itself when done; an earlier AnimateFloat on the
// same path is stopped where it is.
void AnimateFloat(TFmxObject* ATarget, const std::string& APropertyPath, float ANewValue, float ADuration = 0.2f,
                  TAnimationType AType = TAnimationType::In,
                  TInterpolationType AInterpolation = TInterpolationType::Linear);

}  // namespace Vexaris
