#include "passes/Vexaris.Controller.Passes.SMStoreDepth.h"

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

}  // namespace Vexaris
