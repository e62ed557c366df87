// The skeleton key animation: one timer-driven clock for all tracks of a model animation.
#include <algorithm>

#include "models/Vexaris.Animation.h"
#include "rtl/Exceptions.h"
#include "rtl/Log.h"
#include "rtl/TryFinally.h"
#include "scene/Vexaris.Mesh.h"

namespace Vexaris {

namespace {
// Drives a group of tracks from one clock and brackets each frame in a single BeginUpdate and
// EndUpdate of the parent mesh. ProcessAnimation hands its own tick count, delay and time to the
// tracks, while ProcessAnimationRemote lets each advance its own clock. Tracks are observed
// through free notifications, not owned. Once there are tracks, the parent has to be a
// TVexarisMesh, or a frame raises.
TVexarisMesh* ParentMesh(TFmxObject* AParent) {
  auto* M = dynamic_cast<TVexarisMesh*>(AParent);
  if (!M) throw EInvalidCast("Invalid class typecast");
  return M;
}
}  // namespace

TSkeletonKeyAnimation::TSkeletonKeyAnimation(TComponent* AOwner) : TPropertyKeyAnimation(AOwner) {
  SetLoop(true);
  SetDuration(2.0f);
  SetPropertyName("Vertices");
}

TSkeletonKeyAnimation::~TSkeletonKeyAnimation() {
  for (TPropertyKeyAnimation* A : FInterpolators) A->RemoveFreeNotification(this);
}

void TSkeletonKeyAnimation::Notification(TComponent* AComponent, TOperation AOperation) {
  TPropertyKeyAnimation::Notification(AComponent, AOperation);
  if (AOperation == opRemove)
    std::erase_if(FInterpolators,
                  [AComponent](TPropertyKeyAnimation* A) { return static_cast<TComponent*>(A) == AComponent; });
}

// A track added twice also runs twice per frame.
void TSkeletonKeyAnimation::AddInterpolator(TPropertyKeyAnimation* AInter) {
  if (!AInter) return;
  FInterpolators.push_back(AInter);
  AInter->FreeNotification(this);
  AInter->FindProperty();
}

void TSkeletonKeyAnimation::ProcessAnimation() {
  FTransitionTime = NormalizedTime();
  if (FInterpolators.empty()) return;
  TVexarisMesh* LMesh = ParentMesh(Parent());
  LMesh->BeginUpdate();
  TryFinally(
      [&] {
        // A copy: a track freed by a handler leaves the list through its notification.
        const auto L = FInterpolators;
        for (TPropertyKeyAnimation* A : L)
          if (std::find(FInterpolators.begin(), FInterpolators.end(), A) != FInterpolators.end())
            A->ProcessAnimationAt(FTickCount, FDelayTime, FTime);
      },
      [&] {
        // Runs even when a track raises, so the mesh does not stay in its update state. The
        // repaint follows EndUpdate.
        LMesh->EndUpdate();
        if (FAutoRepaint) LMesh->Repaint();
      });
}

// Unlike ProcessAnimation, this requests no repaint.
void TSkeletonKeyAnimation::ProcessAnimationRemote(float ATime, float ADeltaTime) {
  FTransitionTime = NormalizedTime();
  if (FInterpolators.empty()) return;
  TVexarisMesh* LMesh = ParentMesh(Parent());
  LMesh->BeginUpdate();
  TryFinally(
      [&] {
        const auto L = FInterpolators;
        for (TPropertyKeyAnimation* A : L)
          if (std::find(FInterpolators.begin(), FInterpolators.end(), A) != FInterpolators.end())
            A->ProcessCachingTick(ATime, ADeltaTime);
      },
      [&] { LMesh->EndUpdate(); });
}

void TSkeletonKeyAnimation::Reset() {
  for (TPropertyKeyAnimation* A : FInterpolators) A->ProcessTick(0, 0);
  ResetCaching();
}

void TSkeletonKeyAnimation::SetSpeed(float ASpeed) {
  // Multiplies durations, so 0.5 turns 4 seconds into 2 and repeated calls compound.
  for (TPropertyKeyAnimation* A : FInterpolators) A->SetDuration(A->Duration() * ASpeed);
}

void TSkeletonKeyAnimation::Start() {
  // Only logged; the start goes ahead.
  if (!IsParentVisible()) Log::d("animation not started, because parent control not visible");
  TPropertyKeyAnimation::Start();
}

// Point, vector, quaternion and coordinate tracks raise here, which ends the loop.
void TSkeletonKeyAnimation::Transform(const TMatrix3D& AMat) {
  for (TPropertyKeyAnimation* A : FInterpolators) A->Transform(AMat);
}

}  // namespace Vexaris
