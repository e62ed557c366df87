/*
 * Renders the scene as a mirror shows it, into a texture, before the main drawing. DoOnRenderPass
 * copies the viewer's camera into a private one, sets the clip plane and calls SetupMatrices,
 * which gets the mirrored view and angle from GetViewMatrix and derives the projection and texture
 * matrix from them. DoOnRenderPassEnd undoes the clip plane and face state. The viewer's camera
 * and the target are borrowed and dropped on notification; only the private camera is owned.
 */
#include "passes/Vexaris.Controller.Passes.Reflection.h"

#include <cmath>

#include "context/Vexaris.Control.Fields.h"
#include "context/Vexaris.Context.h"
#include "passes/Vexaris.Controller.Passes.Geometry.h"
#include "rtl/Exceptions.h"
#include "rtl/MathUtils.h"
#include "ui/FormStreaming.h"

namespace Vexaris {

// Reflects the line of sight at the mirror and steps back along it by the eye's distance. Eye (0,
// -3, -4) looking at a mirror at the origin with normal (0, -1, 0): U = (0, 0.6, 0.8), Distance =
// 5, R = (0, -0.6, 0.8), so the mirrored eye is (0, 3, -4). With size 10 the angle is 2 * atan(5 /
// 5) = 90 degrees. AResult is untouched when it returns false.
bool ComputeMirrorView(const TPoint3D& AEye, const TPoint3D& ADirection, const TPoint3D& AMirrorPoint,
                       const TPoint3D& AMirrorNormal, float AMirrorSize, TMirrorView& AResult) {
  const TPoint3D V = ADirection.Normalize();
  TPoint3D Hit;
  // A gaze that misses the plane is aimed at the mirror's point instead, which is why U is
  // computed from Hit and not taken from V.
  if (!RayCastPlaneIntersect(AEye, V, AMirrorPoint, AMirrorNormal, Hit)) Hit = AMirrorPoint;
  const TPoint3D D = Hit - AEye;
  const float Distance = D.Length();
  const TPoint3D U = D.Normalize();
  const TPoint3D N = AMirrorNormal.Normalize();
  // Looking along or at the back of the mirror; an eye on the mirror has no direction at all.
  if (Distance <= 0 || (-N).DotProduct(U) <= 0) return false;
  const TPoint3D R = U + (-N) * (-2.0 * U.DotProduct(-N));
  AResult.Hit = Hit;
  AResult.MirroredEye = Hit - R * double(Distance);
  AResult.AngleOfView = float(RadToDeg(2.0 * std::atan(AMirrorSize / 2.0 / Distance)));
  AResult.View = TMatrix3D::CreateLookAtRH(AResult.MirroredEye, Hit, TPoint3D::Create(0, 1, 0));
  return true;
}

// ---- pass --------------------------------------------------------------------------------------

TVexarisRenderPassReflection::TVexarisRenderPassReflection(TComponent* AOwner, const std::string& AId)
    : TVexarisRenderPassController(AOwner, AId) {}

TVexarisRenderPassReflection::~TVexarisRenderPassReflection() {
  // Both setters unsubscribe this pass, so neither object notifies it after its destruction.
  SetCamera(nullptr);
  SetTarget(nullptr);
  FPassCamera.reset();
}

void TVexarisRenderPassReflection::SetupDefaults() {
  TVexarisRenderPassController::SetupDefaults();
  // Made once and kept when the defaults are set again; DoOnRenderPass uses it without a null
  // check.
  if (!FPassCamera) FPassCamera = std::make_unique<TCamera>(nullptr);
  FType = TRenderPassType::Pre;
  FMethod = TRenderPassMethod::RenderListToFBO;
  FAngleOfView = 45.0f;
  FMirrorPosition.SetPoint(TPoint3D::Create(0, 0, 0));
  FMirrorNormal.SetPoint(TPoint3D::Create(0, -1, 0));
  FMirrorSize = 10.0f;
}

void TVexarisRenderPassReflection::SetCamera(TCamera* Value) {
  if (Value == FOrigCamera) return;
  if (FOrigCamera) FOrigCamera->RemoveFreeNotification(this);
  FOrigCamera = Value;
  if (Value) Value->FreeNotification(this);
}

void TVexarisRenderPassReflection::SetTarget(TControl3D* Value) {
  if (Value == FTarget) return;
  if (FTarget) FTarget->RemoveFreeNotification(this);
  FTarget = Value;
  if (Value) Value->FreeNotification(this);
}

// Checks before normalizing, as a zero vector has no direction. (0, -2, 0) is stored as (0, -1,
// 0), while a single coordinate edited in place stays unnormalized.
void TVexarisRenderPassReflection::SetMirrorNormalVector(const TPoint3D& Value) {
  if (!TPassNormalGuard::Usable(Value)) throw Exception(MirrorNormalMessage);
  FMirrorNormal.SetPoint(Value.Normalize());
}

void TVexarisRenderPassReflection::Loaded() {
  TVexarisRenderPassController::Loaded();
  FMirrorNormalGuard.CheckLoaded();
}

// Both names are only read, as the writers are empty. An unusable MirrorNormalVector throws at
// once, unlike single coordinates, which are judged in Loaded.
void TVexarisRenderPassReflection::DefineProperties(TFiler& AFiler) {
  TVexarisRenderPassController::DefineProperties(AFiler);
  AFiler.DefineProperty(
      "MirrorPositionPoint",
      [this](TReader& R) {
        TPoint3D P = FMirrorPosition.Point();
        ReadPoint3DField(R.ReadString(), P);
        SetMirrorPositionPoint(P);
      },
      [](TWriter&) {}, false);
  AFiler.DefineProperty(
      "MirrorNormalVector",
      [this](TReader& R) {
        TPoint3D N = FMirrorNormal.Point();
        ReadPoint3DField(R.ReadString(), N);
        SetMirrorNormalVector(N);
      },
      [](TWriter&) {}, false);
}

void TVexarisRenderPassReflection::Notification(TComponent* AComponent, TOperation AOperation) {
  TVexarisRenderPassController::Notification(AComponent, AOperation);
  if (AOperation != TOperation::opRemove || !AComponent) return;
  LetGo(FOrigCamera, AComponent);
  LetGo(FTarget, AComponent);
}

// Null without a viewport, or when its component does not implement IViewport3D.
TCamera* TVexarisRenderPassReflection::ViewportCamera() const {
  auto* V = FViewport ? dynamic_cast<IViewport3D*>(FViewport->ViewportComponent()) : nullptr;
  return V ? V->GetCurrentCamera() : nullptr;
}

void TVexarisRenderPassReflection::DoOnRenderPass(int ACount, TRenderPass* APass) {
  TVexarisRenderPassController::DoOnRenderPass(ACount, APass);
  auto* C = FRenderer ? FRenderer->VexarisContext() : nullptr;
  if (!C) return;
  // A target overrides the mirror position on every pass, so a position set by hand lasts only
  // while there is no target.
  if (FTarget) FMirrorPosition.SetPoint(FTarget->Position().Point());
  if (FViewport) {
    // The viewport's camera is adopted only while none is set, and then stays until it is replaced
    // or removed.
    if (!FOrigCamera) SetCamera(ViewportCamera());
    // The copy is drawn from through the context's camera matrix, so the viewport keeps its own
    // camera (and never has to be given it back).
    if (FOrigCamera) {
      FPassCamera->SetLocalMatrix(FOrigCamera->AbsoluteMatrix());
      FPassCamera->SetAngleOfView(FOrigCamera->AngleOfView());
      FPassCamera->SetTarget(FOrigCamera->Target());
    }
  }
  // SetupMatrices below replaces both values with the mirrored ones; they remain in force if it
  // returns early for want of a shared context.
  C->SetCameraMatrix(FPassCamera->CameraMatrix());
  C->SetCameraAngleOfView(FPassCamera->AngleOfView());
  C->SetContextStates(
      TContextStates{TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csBackFace});
  const TPoint3D N = FMirrorNormal.Point();
  // For position (0, 2, 0) and normal (0, -1, 0) the distance is 2, giving the plane -y + 2 = 0. A
  // normal that is not of unit length scales both parts alike and describes the same plane.
  C->ActivateClipPlane(0, TPlaneF::Create(N, float(-FMirrorPosition.Point().DotProduct(N))));
  SetupMatrices(C);
}

void TVexarisRenderPassReflection::SetupMatrices(TContext3D* AContext) {
  if (!AContext || !FRenderer || !FRenderer->SharedContext()) return;
  // Has to come first, because GetViewMatrix also updates the FAngleOfView that is applied next.
  FViewMatrix = GetViewMatrix(AContext);
  AContext->SetCameraMatrix(FViewMatrix);
  AContext->SetCameraAngleOfView(FAngleOfView);
  // The projection is taken after the angle is set, so that the texture matrix projects as the
  // scene was drawn.
  auto* C = dynamic_cast<TVexarisContext*>(AContext);
  FProjMatrix = C ? C->CurrentProjectionMatrix() : AContext->GetProjectionMatrix();
  FRecalcProjMatrix = false;
  FTextureMatrix = FViewMatrix * FProjMatrix;
}

// Used when no mirrored view can be computed. With row vectors the scaling on the left acts first:
// (1, 2, 3) becomes (1, -2, 3) and is then seen by the original camera. Without a viewport camera
// FAngleOfView keeps its last value.
TMatrix3D TVexarisRenderPassReflection::FlippedView(TContext3D* AContext) {
  if (TCamera* V = ViewportCamera()) FAngleOfView = V->AngleOfView();
  auto* C = dynamic_cast<TVexarisContext*>(AContext);
  const TMatrix3D Original = C ? C->OriginalCameraMatrix() : TMatrix3D::Identity();
  // The scene mirrored about y = 0 seen from the viewer: the same order in both fallbacks.
  return TMatrix3D::CreateScaling(TPoint3D::Create(1, -1, 1)) * Original;
}

TMatrix3D TVexarisRenderPassReflection::GetViewMatrix(TContext3D* AContext) {
  if (!FPassCamera) return FViewMatrix = FlippedView(AContext);
  const TPoint3D Eye = FPassCamera->AbsolutePosition();
  // A camera target takes precedence over the camera's own direction; the difference need not be a
  // unit vector, since ComputeMirrorView normalizes it.
  const TPoint3D Dir = FPassCamera->Target() ? FPassCamera->Target()->AbsolutePosition() - Eye
                                             : FPassCamera->AbsoluteDirection();
  TMirrorView M;
  if (ComputeMirrorView(Eye, Dir, FMirrorPosition.Point(), FMirrorNormal.Point(), FMirrorSize, M)) {
    FAngleOfView = M.AngleOfView;
    FViewMatrix = M.View;
    FMirroredEye = M.MirroredEye;
  } else {
    // FMirroredEye is not updated here and keeps the value of the last successful mirror view.
    FViewMatrix = FlippedView(AContext);
  }
  return FViewMatrix;
}

// Resets the context before the base ends the pass, so later drawing is neither clipped nor left
// with the back-face state; the base call runs even without a context.
void TVexarisRenderPassReflection::DoOnRenderPassEnd(int ACount, TRenderPass* APass) {
  if (auto* C = FRenderer ? FRenderer->VexarisContext() : nullptr) {
    C->DeactivateClipPlane(0);
    C->SetContextState(TContextState::csFrontFace);
  }
  TVexarisRenderPassController::DoOnRenderPassEnd(ACount, APass);
}

}  // namespace Vexaris
