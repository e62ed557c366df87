/*
 * Draws the scene from the viewer's camera with one clip plane set on the shared context. The
 * begin hook sets the context states, then the plane, then the camera matrices; the end hook takes
 * the plane off again. Both hooks do nothing without a renderer context. The surface's point,
 * normal and cut-off are read anew in each frame, so a change shows in the next one.
 */
#include "passes/Vexaris.Controller.Passes.Refraction.h"

#include <cmath>

#include "context/Vexaris.Control.Fields.h"
#include "context/Vexaris.Context.h"
#include "rtl/Exceptions.h"
#include "rtl/Log.h"
#include "ui/FormStreaming.h"

namespace Vexaris {

// The inherited defaults come first, so that the values set here win over them.
void TVexarisRenderPassRefraction::SetupDefaults() {
  TVexarisRenderPassController::SetupDefaults();
  FType = TRenderPassType::Pre;
  FMethod = TRenderPassMethod::RenderListToFBO;
  FClippingEnabled = true;
  FSurfacePosition.SetPoint(TPoint3D::Create(0, 0, 0));
  FSurfaceNormal.SetPoint(TPoint3D::Create(0, 1, 0));
  FSurfaceCutOff = 0.0f;
}

// ClipPlane relies on the unit length: with it the cut-off is a distance. A value of (0, 2, 0) is
// stored as (0, 1, 0).
void TVexarisRenderPassRefraction::SetSurfaceNormalVector(const TPoint3D& Value) {
  if (!TPassNormalGuard::Usable(Value)) throw Exception(SurfaceNormalMessage);
  FSurfaceNormal.SetPoint(Value.Normalize());
}

void TVexarisRenderPassRefraction::Loaded() {
  TVexarisRenderPassController::Loaded();
  // Coordinates filled in through SurfaceNormalObject bypass the setter and its check, so the
  // normal is checked once loading is done.
  FSurfaceNormalGuard.CheckLoaded();
}

void TVexarisRenderPassRefraction::DefineProperties(TFiler& AFiler) {
  TVexarisRenderPassController::DefineProperties(AFiler);
  AFiler.DefineProperty(
      "SurfacePositionPoint",
      [this](TReader& R) {
        TPoint3D P = FSurfacePosition.Point();
        ReadPoint3DField(R.ReadString(), P);
        SetSurfacePositionPoint(P);
      },
      [](TWriter&) {}, false);
  AFiler.DefineProperty(
      "SurfaceNormalVector",
      [this](TReader& R) {
        TPoint3D N = FSurfaceNormal.Point();
        ReadPoint3DField(R.ReadString(), N);
        // Going through the setter normalises the vector read and raises on a zero one.
        SetSurfaceNormalVector(N);
      },
      [](TWriter&) {}, false);
}

// With normal (0, 1, 0), position (0, 2, 0) and cut-off 0.5, w is -2 + 0.5 = -1.5, which puts the
// plane at y = 1.5: a positive cut-off shifts it against the normal.
TPlaneF TVexarisRenderPassRefraction::ClipPlane() const {
  const TPoint3D N = FSurfaceNormal.Point();
  return TPlaneF::Create(N, float(-FSurfacePosition.Point().DotProduct(N) + FSurfaceCutOff));
}

TTexture* TVexarisRenderPassRefraction::GetOutputDepthTexture() const {
  // The cast also gives nullptr for a renderer that is not a composite one.
  auto* R = dynamic_cast<TCompositeRenderer*>(FRenderer);
  return R ? R->PositionTexture() : nullptr;
}

TMatrix3D TVexarisRenderPassRefraction::GetTextureMatrix(TContext3D*, bool) { return FBiasMatrix; }

void TVexarisRenderPassRefraction::SetupMatrices(TContext3D* AContext) {
  if (!AContext || !FRenderer || !FRenderer->SharedContext()) return;
  FProjMatrix = GetProjectionMatrix(AContext);
  FViewMatrix = GetViewMatrix(AContext);
  AContext->SetCameraMatrix(FViewMatrix);
  TMatrix3D M;
  float Angle = AContext->CurrentAngleOfView();
  // Only the angle is used here, M is discarded; without a viewport the context's own angle stays.
  if (FViewport) FViewport->CurrentCamera(M, Angle);
  AContext->SetCameraAngleOfView(Angle);
  // Points are row vectors: the view applies first, then the projection.
  FTextureMatrix = FViewMatrix * FProjMatrix;
}

void TVexarisRenderPassRefraction::DoOnRenderPass(int ACount, TRenderPass* APass) {
  TVexarisRenderPassController::DoOnRenderPass(ACount, APass);
  auto* C = FRenderer ? FRenderer->VexarisContext() : nullptr;
  if (!C) return;
  try {
    C->SetContextStates(TContextStates{TContextState::csZTestOn, TContextState::csZWriteOn,
                                       TContextState::csColorWriteOn, TContextState::csScissorOff,
                                       TContextState::csFrontFace});
    if (FClippingEnabled)
      C->ActivateClipPlane(0, ClipPlane());
    else
      C->DeactivateClipPlane(0);
    SetupMatrices(C);
  } catch (const Exception& E) {
    // Rendering goes on; the cause is reported once instead of on every frame.
    if (!FErrorLogged) Log::d("TVexarisRenderPassRefraction.DoOnRenderPass: " + E.Message());
    FErrorLogged = true;
  }
}

void TVexarisRenderPassRefraction::DoOnRenderPassEnd(int ACount, TRenderPass* APass) {
  TVexarisRenderPassController::DoOnRenderPassEnd(ACount, APass);
  auto* C = FRenderer ? FRenderer->VexarisContext() : nullptr;
  if (!C) return;
  if (FClippingEnabled) C->DeactivateClipPlane(0);
  C->SetContextState(TContextState::csFrontFace);
}

}  // namespace Vexaris
