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
  // A perspective map's eye is where its shadows are cast from: only a directional light's moves.
  if (!AFrustum || AType != TLightType::Directional) return ViewFrom(AEye);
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

// The distance outside a plane still counted as on it: a millionth of the view volume's size, or
// of the boxes' union without a view. An object far away widens neither.
double Tolerance(const TVexarisFrustum* AViewVolume, const std::vector<THexahedron>& AHulls) {
  TVec Lo = {1e300, 1e300, 1e300}, Hi = {-1e300, -1e300, -1e300};
  if (AViewVolume)
    for (const TPoint3D& P : AViewVolume->FCorners) Extend(Lo, Hi, Vec(P));
  else
    for (const THexahedron& H : AHulls) Extend(Lo, Hi, H.Corners[0]), Extend(Lo, Hi, H.Corners[7]);
  const double Size = std::max({Hi[0] - Lo[0], Hi[1] - Lo[1], Hi[2] - Lo[2], 0.0});
  return 1e-6 * (1 + (std::isfinite(Size) ? Size : 0));
}

// The points spanning what the viewer sees of the receivers (world space): the part of each box
// inside the view volume; the view volume itself when it holds none of them; every box's corners
// without a view.
std::vector<TVec> SeenPoints(const std::vector<THexahedron>& AReceivers, const TVexarisFrustum* AViewVolume,
                             double AEpsilon) {
  std::vector<TVec> Seen;
  if (!AViewVolume) {
    for (const THexahedron& H : AReceivers) Seen.insert(Seen.end(), H.Corners.begin(), H.Corners.end());
    return Seen;
  }
  const THexahedron View = FrustumHull(*AViewVolume);
  TVec ViewLo = {1e300, 1e300, 1e300}, ViewHi = {-1e300, -1e300, -1e300};
  for (const TVec& P : View.Corners) Extend(ViewLo, ViewHi, P);
  for (const THexahedron& H : AReceivers) {
    if (!Overlap(H.Corners[0], H.Corners[7], ViewLo, ViewHi, AEpsilon)) continue;
    const std::vector<TVec> Common = CommonPoints(View, H, AEpsilon);
    Seen.insert(Seen.end(), Common.begin(), Common.end());
  }
  if (Seen.empty()) Seen.assign(View.Corners.begin(), View.Corners.end());
  return Seen;
}

}  // namespace

bool FitDirectionalLightProjection(const TMatrix3D& AView, const std::vector<TBoundingBox>& ACasters,
                                   const std::vector<TBoundingBox>& AReceivers, const TVexarisFrustum* AViewVolume,
                                   const TPoint& AMapSize, TLightProjection& AProjection) {
  TVec Lo, Hi;
  const std::vector<THexahedron> Hulls = BoxHulls(ACasters, Lo, Hi);
  std::vector<THexahedron> Receivers = BoxHulls(AReceivers, Lo, Hi);
  if (Receivers.empty()) Receivers = Hulls;
  if (Receivers.empty()) return false;
  const double Epsilon = Tolerance(AViewVolume, Receivers);
  // What receives a shadow the viewer sees, drawn into the map or not, in the light's view.
  TVec SeenLo = {1e300, 1e300, 1e300}, SeenHi = {-1e300, -1e300, -1e300};
  for (const TVec& P : SeenPoints(Receivers, AViewVolume, Epsilon))
    Extend(SeenLo, SeenHi, Vec(TPoint3D::Create(float(P[0]), float(P[1]), float(P[2])) * AView));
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

namespace {

TVec Normalised(const TVec& A) {
  const double L = std::sqrt(A[0] * A[0] + A[1] * A[1] + A[2] * A[2]);
  if (!(L > 1e-30) || !std::isfinite(L)) return {0, 0, 0};
  return {A[0] / L, A[1] / L, A[2] / L};
}

double Dot(const TVec& A, const TVec& B) { return A[0] * B[0] + A[1] * B[1] + A[2] * B[2]; }

double AngleBetween(const TVec& A, const TVec& B) { return std::acos(std::clamp(Dot(A, B), -1.0, 1.0)); }

// A cone around the unit directions ADirections, nearly the narrowest: grown towards each
// direction outside it by half the angle it misses by, the axis turned with it. Its half angle in
// AHalf (radians); false without a direction.
bool BoundingCone(const std::vector<TVec>& ADirections, TVec& AAxis, double& AHalf) {
  if (ADirections.empty()) return false;
  TVec Sum = {0, 0, 0};
  for (const TVec& U : ADirections) Sum = {Sum[0] + U[0], Sum[1] + U[1], Sum[2] + U[2]};
  AAxis = Normalised(Sum);
  if (AAxis == TVec{0, 0, 0}) AAxis = ADirections.front();
  AHalf = 0;
  for (int Round = 0; Round < 2; ++Round)
    for (const TVec& U : ADirections) {
      const double Angle = AngleBetween(AAxis, U);
      if (Angle <= AHalf) continue;
      const double Turn = (Angle - AHalf) / 2;
      AHalf = (Angle + AHalf) / 2;
      // The axis turns in the plane of it and U; straight away from it any plane does.
      TVec Across = Normalised({U[0] - AAxis[0] * std::cos(Angle), U[1] - AAxis[1] * std::cos(Angle),
                                U[2] - AAxis[2] * std::cos(Angle)});
      if (Across == TVec{0, 0, 0})
        Across = Normalised(std::fabs(AAxis[0]) < 0.9 ? TVec{0, -AAxis[2], AAxis[1]} : TVec{-AAxis[2], 0, AAxis[0]});
      for (int A = 0; A < 3; ++A) AAxis[A] = AAxis[A] * std::cos(Turn) + Across[A] * std::sin(Turn);
      AAxis = Normalised(AAxis);
    }
  return true;
}

}  // namespace

bool FitPerspectiveLightFrame(const TPoint3D& AEye, const TPoint3D* AConeAxis, float AConeHalfAngle,
                              const std::vector<TBoundingBox>& ACasters, const std::vector<TBoundingBox>& AReceivers,
                              const TVexarisFrustum* AViewVolume, TLightFrame& AFrame) {
  TVec Lo, Hi;
  const std::vector<THexahedron> Casters = BoxHulls(ACasters, Lo, Hi);
  std::vector<THexahedron> Receivers = BoxHulls(AReceivers, Lo, Hi);
  if (Receivers.empty()) Receivers = Casters;
  const TVec Eye = Vec(AEye);
  if (Receivers.empty() || !std::isfinite(Eye[0] + Eye[1] + Eye[2])) return false;
  const double Epsilon = Tolerance(AViewVolume, Receivers);
  const std::vector<TVec> Seen = SeenPoints(Receivers, AViewVolume, Epsilon);
  TVec Axis;
  double Half = 0;
  const double MaxHalf = DegToRad(MaxLightMapHalfAngle);
  if (AConeAxis) {
    Axis = Normalised(Vec(*AConeAxis));
    Half = std::min(double(DegToRad(AConeHalfAngle)), MaxHalf);
  } else {
    // Every caster that shadows a point the viewer sees lies between it and the light: the map
    // covers the directions from the light to those points.
    std::vector<TVec> Directions;
    for (const TVec& P : Seen) {
      const TVec U = Normalised({P[0] - Eye[0], P[1] - Eye[1], P[2] - Eye[2]});
      if (U != TVec{0, 0, 0}) Directions.push_back(U);
    }
    if (!BoundingCone(Directions, Axis, Half)) return false;
    // A margin, so that receivers on the cone's edge are not on the map's edge.
    auto Widened = [&](double AHalf) { return AHalf * 1.02 + DegToRad(0.5); };
    if (Widened(Half) > MaxHalf) {
      // What is seen lies around the light, wider than one map: the map covers the casters in
      // the directions of what is seen instead, where every shadow the viewer sees is cast. A
      // caster spanning more than a map itself (a ground under the light, a box around it) lies
      // beyond everything else it could shadow, and is left out of the fit.
      std::vector<TVec> Casting;
      for (const THexahedron& H : Casters) {
        std::vector<TVec> Corners;
        for (const TVec& P : H.Corners) {
          const TVec U = Normalised({P[0] - Eye[0], P[1] - Eye[1], P[2] - Eye[2]});
          if (U != TVec{0, 0, 0}) Corners.push_back(U);
        }
        TVec CasterAxis;
        double CasterHalf = 0;
        if (Corners.size() < 8 || !BoundingCone(Corners, CasterAxis, CasterHalf)) continue;
        if (CasterHalf > MaxHalf || AngleBetween(CasterAxis, Axis) > Half + CasterHalf) continue;
        Casting.insert(Casting.end(), Corners.begin(), Corners.end());
      }
      if (!Casting.empty()) BoundingCone(Casting, Axis, Half);
    }
    Half = std::min(Widened(Half), MaxHalf);
  }
  if (Axis == TVec{0, 0, 0} || !(Half > 0)) return false;
  const TPoint3D AxisPoint = TPoint3D::Create(float(Axis[0]), float(Axis[1]), float(Axis[2]));
  AFrame.View = LightViewFromAxis(AEye, AxisPoint * -1.0f);
  // Depth along the axis: a caster beyond every receiver seen shadows none of them.
  auto Depth = [&](const TVec& P) { return Dot({P[0] - Eye[0], P[1] - Eye[1], P[2] - Eye[2]}, Axis); };
  double Far = 0;
  for (const TVec& P : Seen) Far = std::max(Far, Depth(P));
  if (!(Far > 0) || !std::isfinite(Far)) return false;
  Far = Far * 1.01 + 1e-3;
  // The near plane at the nearest caster inside the map (or receiver), so the depth keeps its
  // resolution between casters and receivers; never nearer than a thousandth of the far plane.
  const double Fov = 2 * Half;
  double Near = Far;
  for (const TVec& P : Seen)
    if (Depth(P) > 0) Near = std::min(Near, Depth(P));
  const TVexarisFrustum Map =
      TVexarisFrustum::Create(TMatrix3D::CreatePerspectiveFovRH(Fov, 1, Far * 1e-3, Far), AFrame.View, AEye);
  const THexahedron MapHull = FrustumHull(Map);
  TVec MapLo = {1e300, 1e300, 1e300}, MapHi = {-1e300, -1e300, -1e300};
  for (const TVec& P : MapHull.Corners) Extend(MapLo, MapHi, P);
  const double MapEpsilon = 1e-6 * (1 + Far);
  for (const THexahedron& H : Casters) {
    if (!Overlap(H.Corners[0], H.Corners[7], MapLo, MapHi, MapEpsilon)) continue;
    for (const TVec& P : CommonPoints(MapHull, H, MapEpsilon)) Near = std::min(Near, Depth(P));
  }
  Near = std::max(Near * 0.99 - 1e-4, Far * 1e-3);
  AFrame.Projection.Map = TMatrix3D::CreatePerspectiveFovRH(Fov, 1, Near, Far);
  AFrame.Projection.Draw = AFrame.Projection.Map;
  return true;
}

TLightFrame LightPassFrame(TLight* ALight, TVexarisRenderPassController* APass, float AShadowDistance,
                           const std::function<TMatrix3D()>& AInheritedView,
                           const std::function<TMatrix3D()>& AInheritedProjection) {
  const TMatrix3D Inherited = AInheritedProjection();
  if (!ALight) return {AInheritedView(), {Inherited, Inherited}};
  IRenderPassViewport* Viewport = APass ? APass->Viewport() : nullptr;
  const TLightDescription D = ALight->LightDescription();
  const TLightType Type = ALight->LightType();
  TVexarisFrustum View;
  const bool HasView = ViewportFrustum(Viewport, View);
  TLightFrame Frame{ComputeLightViewMatrix(Type, ALight->AbsolutePosition(), D.Direction, HasView ? &View : nullptr),
                    {Inherited, Inherited}};
  std::vector<TBoundingBox> Casters, Receivers;
  // What the viewer sees receives shadows whether the pass draws it or not.
  if (!Viewport || !Viewport->PassCasterAndReceiverBoxes(APass, Casters, Receivers)) return Frame;
  if (Type == TLightType::Directional) {
    TVexarisFrustum Cut;
    const bool HasCut = ViewportFrustum(Viewport, Cut, AShadowDistance);
    TLightProjection Fitted;
    if (FitDirectionalLightProjection(Frame.View, Casters, Receivers, HasCut ? &Cut : nullptr, APass->ViewportSize(),
                                      Fitted))
      Frame.Projection = Fitted;
    return Frame;
  }
  // A spot light's map covers its cone; a point light's (or a spot's too wide for one map) the
  // directions in which it shadows what the viewer sees.
  const bool Cone = Type == TLightType::Spot && D.SpotCutOff > 0 && D.SpotCutOff <= MaxLightMapHalfAngle;
  TLightFrame Fitted;
  const TPoint3D Direction = D.Direction;
  if (FitPerspectiveLightFrame(ALight->AbsolutePosition(), Cone ? &Direction : nullptr, D.SpotCutOff, Casters,
                               Receivers, HasView ? &View : nullptr, Fitted))
    Frame = Fitted;
  return Frame;
}

// ---- pass --------------------------------------------------------------------------------------

void TVexarisRenderPassSMStoreDepth::SetupDefaults() {
  TVexarisRenderPassCustomDepth::SetupDefaults();
  FType = TRenderPassType::Pre;
  SetViewportSize(TPoint(1024, 1024));
  FOverwriteViewportSize = true;
  // Where nothing is drawn the map holds the far depth: nothing there casts a shadow.
  FDefaultColor = 0xFFFFFFFF;
}

TVexarisRenderPassMaterialSource* TVexarisRenderPassSMStoreDepth::CreateMaterialSource() {
  FSource = std::make_unique<TSMStoreDepthMaterialSource>(this);
  return FSource.get();
}

TMatrix3D TVexarisRenderPassSMStoreDepth::GetViewMatrix(TContext3D* AContext) { return LightFrame(AContext).View; }

TMatrix3D TVexarisRenderPassSMStoreDepth::GetProjectionMatrix(TContext3D* AContext) {
  return GetLightProjection(AContext).Map;
}

TLightProjection TVexarisRenderPassSMStoreDepth::GetLightProjection(TContext3D* AContext) {
  return LightFrame(AContext).Projection;
}

TLightFrame TVexarisRenderPassSMStoreDepth::LightFrame(TContext3D* AContext) {
  return FFrameMemo.Get([&] {
    return LightPassFrame(
        Light(), this, ShadowDistance(), [&] { return TVexarisRenderPassCustomDepth::GetViewMatrix(AContext); },
        [&] { return TVexarisRenderPassCustomDepth::GetProjectionMatrix(AContext); });
  });
}

void TVexarisRenderPassSMStoreDepth::SetupMatrices(TContext3D* AContext) {
  const TLightFrameMemo::TScope OneFit(FFrameMemo);
  TVexarisRenderPassCustomDepth::SetupMatrices(AContext);
}

}  // namespace Vexaris
