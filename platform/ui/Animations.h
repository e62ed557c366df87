#pragma once
// Stands in for the UI framework's property animations. A float animation is a child of the
// object it animates and moves a float property, named by a dotted path through object-valued
// properties ("Scale.X"), from a start to a stop value over Duration seconds with an easing
// curve. Animations advance on the main loop: ProcessAnimations reads Clock (so an injected
// TManualClock drives them) and moves every running animation.
#include <cstdint>
#include <string>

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

// Moves ATarget's float property at APropertyPath to ANewValue over ADuration seconds. The
// animation is a child of ATarget and frees itself when done; an earlier AnimateFloat on the
// same path is stopped where it is.
void AnimateFloat(TFmxObject* ATarget, const std::string& APropertyPath, float ANewValue, float ADuration = 0.2f,
                  TAnimationType AType = TAnimationType::In,
                  TInterpolationType AInterpolation = TInterpolationType::Linear);

}  // namespace Vexaris
