#include "passes/Vexaris.Controller.Passes.SMStoreDepth.h"

#include <algorithm>
#include <cmath>

#include "context/Vexaris.Context.h"
#include "passes/Vexaris.Controller.Passes.Geometry.h"
#include "rtl/MathUtils.h"

namespace Vexaris {

TMatrix3D ComputeLightViewMatrix(TLightType AType, const TPoint3D& AEye, const TPoint3D& ALightDirection,
                                 const TVexarisFrustum* AFrustum) {
  const bool Along = AType == TLightType::Directional || AType == TLightType::Spot;
  const TPoint3D Origin = TPoint3D::Zero();
  const TPoint3D R = Along ? -ALightDirection : -AEye.Normalize();
  auto ViewFrom = [&](const TPoint3D& AEyeAt) {
    return Along ? LightLookAlong(AEyeAt, R) : LightLookAt(AEyeAt, Origin);
  };
  if (!AFrustum) return ViewFrom(AEye);
  TVector3D Plane;
  if (AFrustum->IsPointInFrustum(AEye, Plane)) return ViewFrom(AEye);
  const TPoint3D N = TPoint3D::Create(Plane.X, Plane.Y, Plane.Z);
  const TPoint3D Q = N * double(-Plane.W);
  TPoint3D X;
  if (!RayCastPlaneIntersect(AEye, R, Q, N, X)) return ViewFrom(AEye);
  return ViewFrom(X);
}

namespace {

// The viewport's current view volume: its camera with the perspective of its size and planes.
bool ViewportFrustum(IRenderPassViewport* AViewport, TVexarisFrustum& AFrustum) {
  if (!AViewport) return false;
  TMatrix3D Camera;
  float Angle = 45.0f;
  if (!AViewport->CurrentCamera(Camera, Angle)) return false;
  float Near = DefaultNearPlane, Far = DefaultFarPlane;
  if (TRenderer* R = AViewport->MainPassRenderer())
    if (TVexarisContext* C = R->VexarisContext()) {
      Near = C->NearPlane();
      Far = C->FarPlane();
    }
  const double H = AViewport->ViewportHeight();
  const double Aspect = H > 0 ? AViewport->ViewportWidth() / H : 1.0;
  const TMatrix3D Proj = TMatrix3D::CreatePerspectiveFovRH(DegToRad(Angle), Aspect, Near, Far);
  AFrustum = TVexarisFrustum::Create(Proj, Camera, Camera.EyePosition());
  return true;
}

}  // namespace

TMatrix3D LightPassViewMatrix(TLight* ALight, IRenderPassViewport* AViewport,
                              const std::function<TMatrix3D()>& AInherited) {
  if (!ALight) return AInherited();
  const TLightDescription D = ALight->LightDescription();
  TVexarisFrustum F;
  const bool HasFrustum = ViewportFrustum(AViewport, F);
  return ComputeLightViewMatrix(ALight->LightType(), ALight->AbsolutePosition(), D.Direction,
                                HasFrustum ? &F : nullptr);
}

bool FitLightProjection(TLightType AType, const TMatrix3D& AView, const TBoundingBox& ABounds,
                        const TMatrix3D& APerspective, TMatrix3D& AProjection) {
  double MinX = 1e300, MinY = 1e300, MinZ = 1e300, MaxX = -1e300, MaxY = -1e300, MaxZ = -1e300;
  for (float X : {ABounds.Left, ABounds.Right})
    for (float Y : {ABounds.Top, ABounds.Bottom})
      for (float Z : {ABounds.Near, ABounds.Far}) {
        const TPoint3D P = TPoint3D::Create(X, Y, Z) * AView;
        MinX = std::min(MinX, double(P.X)), MaxX = std::max(MaxX, double(P.X));
        MinY = std::min(MinY, double(P.Y)), MaxY = std::max(MaxY, double(P.Y));
        MinZ = std::min(MinZ, double(P.Z)), MaxZ = std::max(MaxZ, double(P.Z));
      }
  if (!std::isfinite(MinX + MaxX + MinY + MaxY + MinZ + MaxZ)) return false;
  // A margin, so that surfaces on the box's faces are neither clipped nor on the map's edge.
  const double Pad = 1e-3 + 0.01 * std::max({MaxX - MinX, MaxY - MinY, MaxZ - MinZ});
  // The view looks down -z.
  const double Near = -MaxZ - Pad, Far = -MinZ + Pad;
  if (AType == TLightType::Directional) {
    AProjection = TMatrix3D::CreateOrthoOffCenterRH(MinX - Pad, MaxY + Pad, MaxX + Pad, MinY - Pad, Near, Far);
    return true;
  }
  if (!(Far > 0)) return false;
  // The near plane as close to the box as it lies in front of the light, but never so close to
  // the eye that the depth loses its resolution over the box.
  const double PerspectiveNear = std::max(Near, Far * 1e-3);
  AProjection = APerspective;
  AProjection.m33 = float((Far + PerspectiveNear) / (PerspectiveNear - Far));
  AProjection.m43 = float(2.0 * Far * PerspectiveNear / (PerspectiveNear - Far));
  return true;
}

TMatrix3D LightPassProjectionMatrix(TLight* ALight, TVexarisRenderPassController* APass, const TMatrix3D& AView,
                                    const std::function<TMatrix3D()>& AInherited) {
  const TMatrix3D Inherited = AInherited();
  TBoundingBox Bounds;
  TMatrix3D Fitted;
  if (ALight && APass && APass->Viewport() && APass->Viewport()->PassSceneBounds(APass, Bounds) &&
      FitLightProjection(ALight->LightType(), AView, Bounds, Inherited, Fitted))
    return Fitted;
  return Inherited;
}

// ---- pass --------------------------------------------------------------------------------------

void TVexarisRenderPassSMStoreDepth::SetupDefaults() {
  TVexarisRenderPassCustomDepth::SetupDefaults();
  FType = TRenderPassType::Pre;
  SetViewportSize(TPoint(1024, 1024));
  FOverwriteViewportSize = true;
}

TVexarisRenderPassMaterialSource* TVexarisRenderPassSMStoreDepth::CreateMaterialSource() {
  FSource = std::make_unique<TSMStoreDepthMaterialSource>(this);
  return FSource.get();
}

TMatrix3D TVexarisRenderPassSMStoreDepth::GetViewMatrix(TContext3D* AContext) {
  return LightPassViewMatrix(Light(), FViewport, [&] { return TVexarisRenderPassCustomDepth::GetViewMatrix(AContext); });
}

TMatrix3D TVexarisRenderPassSMStoreDepth::GetProjectionMatrix(TContext3D* AContext) {
  return LightPassProjectionMatrix(Light(), this, GetViewMatrix(AContext),
                                   [&] { return TVexarisRenderPassCustomDepth::GetProjectionMatrix(AContext); });
}

}  // namespace Vexaris
