#include "passes/Vexaris.Controller.Passes.SMStoreDepth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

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

// The viewport's current view volume: its camera with the perspective of its size and planes,
// cut at AFarLimit from the camera when that is above 0.
bool ViewportFrustum(IRenderPassViewport* AViewport, TVexarisFrustum& AFrustum, float AFarLimit = 0) {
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
  // A limit inside the near plane leaves a sliver of the view, not the whole of it.
  if (AFarLimit > 0) Far = std::min(Far, std::max(AFarLimit, Near * 1.01f));
  const double H = AViewport->ViewportHeight();
  const double Aspect = H > 0 ? AViewport->ViewportWidth() / H : 1.0;
  const TMatrix3D Proj = TMatrix3D::CreatePerspectiveFovRH(DegToRad(Angle), Aspect, Near, Far);
  AFrustum = TVexarisFrustum::Create(Proj, Camera, Camera.EyePosition());
  return true;
}

// A convex volume with six faces: eight corners, corner i on the high side of x when bit 0 is
// set, of y with bit 1 and of z with bit 2 (the frustum's corner order is the same), and six
// planes facing inwards (inside where n . p + w >= 0).
using TVec = std::array<double, 3>;
struct THexahedron {
  std::array<TVec, 8> Corners;
  std::array<std::array<double, 4>, 6> Planes;
};

TVec Vec(const TPoint3D& P) { return {P.X, P.Y, P.Z}; }

double Side(const std::array<double, 4>& APlane, const TVec& P) {
  return APlane[0] * P[0] + APlane[1] * P[1] + APlane[2] * P[2] + APlane[3];
}

THexahedron BoxHull(const TVec& ALo, const TVec& AHi) {
  THexahedron H;
  for (int I = 0; I < 8; ++I)
    for (int A = 0; A < 3; ++A) H.Corners[I][A] = (I >> A & 1) ? AHi[A] : ALo[A];
  for (int A = 0; A < 3; ++A) {
    H.Planes[2 * A] = {0, 0, 0, -ALo[A]};
    H.Planes[2 * A][A] = 1;
    H.Planes[2 * A + 1] = {0, 0, 0, AHi[A]};
    H.Planes[2 * A + 1][A] = -1;
  }
  return H;
}

THexahedron FrustumHull(const TVexarisFrustum& F) {
  THexahedron H;
  for (int I = 0; I < 8; ++I) H.Corners[I] = Vec(F.FCorners[I]);
  for (int I = 0; I < 6; ++I) H.Planes[I] = {F.FPlanes[I].X, F.FPlanes[I].Y, F.FPlanes[I].Z, F.FPlanes[I].W};
  return H;
}

// AHull moved by the rigid AView (row vectors: p' = p R + t): a plane's normal turns with R and
// its distance becomes w - n' . t.
THexahedron Transformed(const THexahedron& AHull, const TMatrix3D& AView) {
  THexahedron H;
  const TVec T = {AView.m41, AView.m42, AView.m43};
  auto Turn = [&](const TVec& P) {
    TVec R;
    for (int J = 0; J < 3; ++J) R[J] = P[0] * AView(0, J) + P[1] * AView(1, J) + P[2] * AView(2, J);
    return R;
  };
  for (int I = 0; I < 8; ++I) {
    const TVec R = Turn(AHull.Corners[I]);
    for (int J = 0; J < 3; ++J) H.Corners[I][J] = R[J] + T[J];
  }
  for (int I = 0; I < 6; ++I) {
    const TVec N = Turn({AHull.Planes[I][0], AHull.Planes[I][1], AHull.Planes[I][2]});
    H.Planes[I] = {N[0], N[1], N[2], AHull.Planes[I][3] - (N[0] * T[0] + N[1] * T[1] + N[2] * T[2])};
  }
  return H;
}

// The points that span the common part of A and B (its convex hull is that part): the corners of
// each inside the other, and where the edges of each cross the faces of the other. AEpsilon is
// the distance outside a plane still counted as on it. Empty when they do not meet.
std::vector<TVec> CommonPoints(const THexahedron& A, const THexahedron& B, double AEpsilon) {
  std::vector<TVec> Out;
  auto Inside = [&](const THexahedron& H, const TVec& P) {
    return std::all_of(H.Planes.begin(), H.Planes.end(), [&](const auto& Pl) { return Side(Pl, P) >= -AEpsilon; });
  };
  for (const auto& [X, Y] : {std::pair{&A, &B}, std::pair{&B, &A}})
    for (int I = 0; I < 8; ++I) {
      const TVec& P = X->Corners[I];
      if (Inside(*Y, P)) Out.push_back(P);
      // Each edge once: from a corner to the one across each axis it is on the low side of.
      for (int Bit = 1; Bit < 8; Bit <<= 1) {
        if (I & Bit) continue;
        const TVec& Q = X->Corners[I | Bit];
        for (const auto& Plane : Y->Planes) {
          const double SP = Side(Plane, P), SQ = Side(Plane, Q);
          if ((SP < 0) == (SQ < 0)) continue;
          const double T = SP / (SP - SQ);
          const TVec C = {P[0] + (Q[0] - P[0]) * T, P[1] + (Q[1] - P[1]) * T, P[2] + (Q[2] - P[2]) * T};
          if (Inside(*Y, C)) Out.push_back(C);
        }
      }
    }
  return Out;
}

// Two to the power of a whole number of eighths, not below AValue: map extents that change by
// less keep their texel size.
double QuantiseUp(double AValue) { return std::exp2(std::ceil(std::log2(AValue) * 8) / 8); }

}  // namespace

namespace {

// The boxes of ABoxes that are boxes, as hulls; their union in ALo and AHi.
std::vector<THexahedron> BoxHulls(const std::vector<TBoundingBox>& ABoxes, TVec& ALo, TVec& AHi) {
  std::vector<THexahedron> Hulls;
  ALo = {1e300, 1e300, 1e300}, AHi = {-1e300, -1e300, -1e300};
  for (const TBoundingBox& B : ABoxes) {
    const TVec Lo = {B.Left, B.Top, B.Near}, Hi = {B.Right, B.Bottom, B.Far};
    bool Valid = true;
    for (int A = 0; A < 3; ++A) Valid = Valid && std::isfinite(Lo[A]) && std::isfinite(Hi[A]) && Lo[A] <= Hi[A];
    if (!Valid) continue;
    Hulls.push_back(BoxHull(Lo, Hi));
    for (int A = 0; A < 3; ++A) ALo[A] = std::min(ALo[A], Lo[A]), AHi[A] = std::max(AHi[A], Hi[A]);
  }
  return Hulls;
}

// Whether the boxes ALo .. AHi and ALo2 .. AHi2 overlap, AEpsilon counted as touching.
bool Overlap(const TVec& ALo, const TVec& AHi, const TVec& ALo2, const TVec& AHi2, double AEpsilon) {
  for (int A = 0; A < 3; ++A)
    if (ALo[A] > AHi2[A] + AEpsilon || ALo2[A] > AHi[A] + AEpsilon) return false;
  return true;
}

void Extend(TVec& ALo, TVec& AHi, const TVec& P) {
  for (int A = 0; A < 3; ++A) ALo[A] = std::min(ALo[A], P[A]), AHi[A] = std::max(AHi[A], P[A]);
}

}  // namespace

bool FitDirectionalLightProjection(const TMatrix3D& AView, const std::vector<TBoundingBox>& ABoxes,
                                   const TVexarisFrustum* AViewVolume, const TPoint& AMapSize,
                                   TLightProjection& AProjection) {
  TVec Lo, Hi;
  const std::vector<THexahedron> Hulls = BoxHulls(ABoxes, Lo, Hi);
  if (Hulls.empty()) return false;
  const double Size = std::max({Hi[0] - Lo[0], Hi[1] - Lo[1], Hi[2] - Lo[2]});
  const double Epsilon = 1e-6 * (1 + Size);
  auto InLight = [&](const TVec& P) {
    return Vec(TPoint3D::Create(float(P[0]), float(P[1]), float(P[2])) * AView);
  };
  // What receives a shadow the viewer sees: the part of each object's box inside the view
  // volume; the view volume itself when it holds none of them, and every box without a view.
  TVec SeenLo = {1e300, 1e300, 1e300}, SeenHi = {-1e300, -1e300, -1e300};
  bool Seen = false;
  auto See = [&](const TVec& P) {
    Extend(SeenLo, SeenHi, InLight(P));
    Seen = true;
  };
  if (AViewVolume) {
    const THexahedron View = FrustumHull(*AViewVolume);
    TVec ViewLo = {1e300, 1e300, 1e300}, ViewHi = {-1e300, -1e300, -1e300};
    for (const TVec& P : View.Corners) Extend(ViewLo, ViewHi, P);
    for (const THexahedron& H : Hulls) {
      if (!Overlap(H.Corners[0], H.Corners[7], ViewLo, ViewHi, Epsilon)) continue;
      for (const TVec& P : CommonPoints(View, H, Epsilon)) See(P);
    }
    if (!Seen)
      for (const TVec& P : View.Corners) See(P);
  } else {
    for (const THexahedron& H : Hulls)
      for (const TVec& P : H.Corners) See(P);
  }
  if (!std::isfinite(SeenLo[0] + SeenLo[1] + SeenLo[2] + SeenHi[0] + SeenHi[1] + SeenHi[2])) return false;
  // A margin, so that surfaces on the volume's faces are neither clipped nor on the map's edge.
  const double Pad = 1e-3 + 0.01 * std::max(SeenHi[0] - SeenLo[0], SeenHi[1] - SeenLo[1]);
  SeenLo[0] -= Pad, SeenLo[1] -= Pad, SeenHi[0] += Pad, SeenHi[1] += Pad;
  // Casters may stand outside the view, between it and the light: every object whose box reaches
  // into the map's columns nearer to the light than the receivers (the light looks down -z, so
  // towards it is +z). The map is drawn out to the nearest of them, but its depth spans only the
  // receivers: a caster nearer than all of them is stored on the near plane, so a far caster
  // costs the receivers no depth resolution.
  double TopZ = SeenHi[2];
  for (const THexahedron& H : Hulls) {
    const THexahedron Light = Transformed(H, AView);
    TVec LightLo = {1e300, 1e300, 1e300}, LightHi = {-1e300, -1e300, -1e300};
    for (const TVec& P : Light.Corners) Extend(LightLo, LightHi, P);
    if (LightHi[2] <= TopZ || !Overlap(LightLo, LightHi, {SeenLo[0], SeenLo[1], TopZ}, {SeenHi[0], SeenHi[1], LightHi[2]}, 0))
      continue;
    const THexahedron Columns =
        BoxHull({SeenLo[0], SeenLo[1], LightLo[2] - 1}, {SeenHi[0], SeenHi[1], LightHi[2] + 1});
    for (const TVec& P : CommonPoints(Light, Columns, Epsilon)) TopZ = std::max(TopZ, P[2]);
  }
  const double DepthPad = 1e-3 + 0.01 * (SeenHi[2] - SeenLo[2]);
  const double Near = -SeenHi[2] - DepthPad, Far = -SeenLo[2] + DepthPad;
  const double DrawNear = std::min(Near, -TopZ - DepthPad);
  // The map's texels sit on a grid fixed in the world (the light view's offset taken out), so a
  // moving camera does not make the shadow's edges crawl; one texel is kept spare for the snap.
  double Left = SeenLo[0], Right = SeenHi[0], Bottom = SeenLo[1], Top = SeenHi[1];
  auto Snap = [](double& ALo, double& AHi, double AOffset, int ATexels) {
    if (ATexels < 2) return;
    const double Texel = QuantiseUp(AHi - ALo) / (ATexels - 1);
    ALo = std::floor((ALo - AOffset) / Texel) * Texel + AOffset;
    AHi = ALo + Texel * ATexels;
  };
  Snap(Left, Right, AView.m41, AMapSize.X);
  Snap(Bottom, Top, AView.m42, AMapSize.Y);
  AProjection.Map = TMatrix3D::CreateOrthoOffCenterRH(Left, Top, Right, Bottom, Near, Far);
  AProjection.Draw = TMatrix3D::CreateOrthoOffCenterRH(Left, Top, Right, Bottom, DrawNear, Far);
  return true;
}

TMatrix3D LightPassViewMatrix(TLight* ALight, IRenderPassViewport* AViewport,
                              const std::function<TMatrix3D()>& AInherited) {
  if (!ALight) return AInherited();
  const TLightDescription D = ALight->LightDescription();
  TVexarisFrustum F;
  const bool HasFrustum = ViewportFrustum(AViewport, F);
  return ComputeLightViewMatrix(ALight->LightType(), ALight->AbsolutePosition(), D.Direction,
                                HasFrustum ? &F : nullptr);
}

bool FitLightProjection(TLightType AType, const TMatrix3D& AView, const std::vector<TBoundingBox>& ABoxes,
                        const TMatrix3D& APerspective, TLightProjection& AProjection) {
  if (AType == TLightType::Directional)
    return FitDirectionalLightProjection(AView, ABoxes, nullptr, TPoint(0, 0), AProjection);
  TVec Lo, Hi;
  if (BoxHulls(ABoxes, Lo, Hi).empty()) return false;
  double MinX = 1e300, MinY = 1e300, MinZ = 1e300, MaxX = -1e300, MaxY = -1e300, MaxZ = -1e300;
  for (double X : {Lo[0], Hi[0]})
    for (double Y : {Lo[1], Hi[1]})
      for (double Z : {Lo[2], Hi[2]}) {
        const TPoint3D P = TPoint3D::Create(float(X), float(Y), float(Z)) * AView;
        MinX = std::min(MinX, double(P.X)), MaxX = std::max(MaxX, double(P.X));
        MinY = std::min(MinY, double(P.Y)), MaxY = std::max(MaxY, double(P.Y));
        MinZ = std::min(MinZ, double(P.Z)), MaxZ = std::max(MaxZ, double(P.Z));
      }
  if (!std::isfinite(MinX + MaxX + MinY + MaxY + MinZ + MaxZ)) return false;
  // A margin, so that surfaces on the box's faces are neither clipped nor on the map's edge.
  const double Pad = 1e-3 + 0.01 * std::max({MaxX - MinX, MaxY - MinY, MaxZ - MinZ});
  // The view looks down -z.
  const double Near = -MaxZ - Pad, Far = -MinZ + Pad;
  if (!(Far > 0)) return false;
  // The near plane as close to the box as it lies in front of the light, but never so close to
  // the eye that the depth loses its resolution over the box.
  const double PerspectiveNear = std::max(Near, Far * 1e-3);
  AProjection.Map = APerspective;
  AProjection.Map.m33 = float((Far + PerspectiveNear) / (PerspectiveNear - Far));
  AProjection.Map.m43 = float(2.0 * Far * PerspectiveNear / (PerspectiveNear - Far));
  AProjection.Draw = AProjection.Map;
  return true;
}

TLightProjection LightPassProjection(TLight* ALight, TVexarisRenderPassController* APass, const TMatrix3D& AView,
                                     float AShadowDistance, const std::function<TMatrix3D()>& AInherited) {
  const TMatrix3D Inherited = AInherited();
  std::vector<TBoundingBox> Boxes;
  if (!ALight || !APass || !APass->Viewport() || !APass->Viewport()->PassSceneBoxes(APass, Boxes))
    return {Inherited, Inherited};
  TLightProjection Fitted;
  if (ALight->LightType() == TLightType::Directional) {
    TVexarisFrustum F;
    const bool HasView = ViewportFrustum(APass->Viewport(), F, AShadowDistance);
    if (FitDirectionalLightProjection(AView, Boxes, HasView ? &F : nullptr, APass->ViewportSize(), Fitted))
      return Fitted;
  } else if (FitLightProjection(ALight->LightType(), AView, Boxes, Inherited, Fitted)) {
    return Fitted;
  }
  return {Inherited, Inherited};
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
  return GetLightProjection(AContext).Map;
}

TLightProjection TVexarisRenderPassSMStoreDepth::GetLightProjection(TContext3D* AContext) {
  return LightPassProjection(Light(), this, GetViewMatrix(AContext), ShadowDistance(),
                             [&] { return TVexarisRenderPassCustomDepth::GetProjectionMatrix(AContext); });
}

}  // namespace Vexaris
