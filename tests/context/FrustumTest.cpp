#include "math/MathTestSupport.h"
#include "rtl/MathUtils.h"
#include "context/Vexaris.Context.Frustum.h"

namespace Vexaris {
namespace {

using Testing::PointNear;

// Camera at the origin looking along -Z, up +Y, right +X; 90 degrees, aspect 1, near 1, far 10.
TVexarisFrustum Example() {
  return TVexarisFrustum::Create(90, 1, 1, 10, TPoint3D(), TPoint3D::Create(0, 0, -1), TPoint3D::Create(0, 1, 0),
                                 TPoint3D::Create(1, 0, 0));
}

TEST(Frustum, ExampleVolume) {
  const TVexarisFrustum F = Example();
  EXPECT_FLOAT_EQ(F.FNearH, 2);
  EXPECT_FLOAT_EQ(F.FNearW, 2);
  EXPECT_FLOAT_EQ(F.FFarH, 20);
  EXPECT_FLOAT_EQ(F.FFarW, 20);
  EXPECT_TRUE(PointNear(F.FCorners[0], TPoint3D::Create(-10, 10, -10), 1e-5));  // far top left
  EXPECT_TRUE(PointNear(F.FCorners[7], TPoint3D::Create(1, -1, -1), 1e-5));     // near bottom right
  EXPECT_TRUE(F.IsPointInFrustum(TPoint3D::Create(0, 0, -5)));
  TVector3D Plane;
  EXPECT_FALSE(F.IsPointInFrustum(TPoint3D::Create(0, 0, -11), Plane));
  EXPECT_EQ(Plane, F.FPlanes[5]);
  EXPECT_TRUE(F.IsPointInFrustum(TPoint3D::Create(0, 0, -5), Plane));
  EXPECT_EQ(Plane, TVector3D());
  const TBoundingBox Box = F.ToBoundingBox();
  EXPECT_TRUE(PointNear(Box.TopLeftNear(), TPoint3D::Create(-10, -10, -10), 1e-5));
  EXPECT_TRUE(PointNear(Box.BottomRightFar(), TPoint3D::Create(10, 10, -1), 1e-5));
  // Every plane normal points into the volume.
  for (const TVector3D& P : F.FPlanes) {
    EXPECT_GT(P.X * 0 + P.Y * 0 + P.Z * -5 + P.W, 0);
  }
}

TEST(Frustum, PointsOnPlanesAreOutside) {
  const TVexarisFrustum F = Example();
  EXPECT_FALSE(F.IsPointInFrustum(TPoint3D::Create(0, 0, -1)));   // on the near plane
  EXPECT_FALSE(F.IsPointInFrustum(TPoint3D::Create(0, 0, -10)));  // on the far plane
  EXPECT_FALSE(F.IsPointInFrustum(TPoint3D::Create(5, 0, -5)));   // on the right plane
  EXPECT_TRUE(F.IsPointInFrustum(TPoint3D::Create(4.9f, 0, -5)));
}

TEST(Frustum, BoxSphereAndCubeTests) {
  const TVexarisFrustum F = Example();
  struct TCase {
    TBoundingBox Box;
    bool Expected;
  };
  const TCase Boxes[] = {
      {TBoundingBox::Create(-1, -1, -6, 1, 1, -4), true},      // inside
      {TBoundingBox::Create(-1, -1, -12, 1, 1, -8), true},     // straddles the far plane
      {TBoundingBox::Create(20, -1, -6, 22, 1, -4), false},    // right of the volume
      {TBoundingBox::Create(-50, -1, 5, 50, 1, 6), false},     // behind the camera
      // Straddles the top plane (index 0) but lies wholly beyond the far plane.
      {TBoundingBox::Create(-1, 9, -30, 1, 30, -20), false},
  };
  for (const TCase& C : Boxes) EXPECT_EQ(F.IsAABBInFrustum(C.Box), C.Expected) << C.Box.Near;
  // Exactly its radius behind the near plane: outside.
  EXPECT_FALSE(F.IsSphereInFrustum(TPoint3D::Create(0, 0, 1), 2));
  EXPECT_TRUE(F.IsSphereInFrustum(TPoint3D::Create(0, 0, 0.9f), 2));
  EXPECT_TRUE(F.IsCubeInFrustum(TPoint3D::Create(0, 0, 0), 1.5f));
  EXPECT_FALSE(F.IsCubeInFrustum(TPoint3D::Create(0, 0, 3), 1.5f));
}

TEST(Frustum, FromMatricesMatchesClipSpace) {
  // Built from the camera matrices, the volume holds exactly the points whose clip
  // coordinates lie inside (-w, w) on every axis.
  const TPoint3D Eye = TPoint3D::Create(3, 2, 8);
  const TMatrix3D View = TMatrix3D::CreateLookAtRH(Eye, TPoint3D::Create(0, 0, 0), TPoint3D::Create(0, 1, 0));
  const TMatrix3D Proj = TMatrix3D::CreatePerspectiveFovRH(DegToRad(60), 1.5, 0.5, 50);
  const TVexarisFrustum F = TVexarisFrustum::Create(Proj, View, Eye);
  EXPECT_NEAR(F.FFOV, 60, 1e-3);
  EXPECT_NEAR(F.FRatio, 1.5, 1e-5);
  EXPECT_NEAR(F.FNearD, 0.5, 1e-4);
  EXPECT_NEAR(F.FFarD, 50, 1e-2);
  TVexarisFrustum Again;
  Again.Calculate(Proj, View);
  EXPECT_TRUE(PointNear(Again.FPos, Eye, 1e-5));

  Testing::TRandom R(51);
  int Inside = 0;
  for (int I = 0; I < 5000; ++I) {
    const TPoint3D P = R.Point(-40, 40);
    const TVector3D Clip = TVector3D::Create(P) * (View * Proj);
    const double W = Clip.W, Margin = 1e-3 * std::fabs(W);
    const double Lim[3] = {Clip.X, Clip.Y, Clip.Z};
    bool Expected = W > 0, Near = false;
    for (double V : Lim) {
      Expected = Expected && V > -W && V < W;
      Near = Near || std::fabs(std::fabs(V) - W) < Margin;
    }
    if (Near) continue;
    EXPECT_EQ(F.IsPointInFrustum(P), Expected) << I;
    Inside += Expected;
  }
  EXPECT_GT(Inside, 100);
}

TEST(Frustum, FromAnOrthographicProjectionIsItsBox) {
  // An off-centre box seen along a turned view: the volume holds exactly the points whose clip
  // coordinates lie inside -1 .. 1, whichever way the Create and Calculate forms build it.
  const TPoint3D Eye = TPoint3D::Create(-2, 5, 3);
  const TMatrix3D View = TMatrix3D::CreateLookAtRH(Eye, TPoint3D::Create(1, 0, -1), TPoint3D::Create(0, 1, 0));
  const TMatrix3D Proj = TMatrix3D::CreateOrthoOffCenterRH(-1, 6, 4, -2, -3, 12);
  TVexarisFrustum Again;
  Again.Calculate(Proj, View);
  Testing::TRandom R(77);
  int Inside = 0;
  for (const TVexarisFrustum& F : {TVexarisFrustum::Create(Proj, View, Eye), Again})
    for (int I = 0; I < 5000; ++I) {
      const TPoint3D P = R.Point(-15, 15);
      const TVector3D Clip = TVector3D::Create(P) * (View * Proj);
      const double Lim[3] = {Clip.X, Clip.Y, Clip.Z};
      bool Expected = true, Near = false;
      for (double V : Lim) {
        Expected = Expected && V > -1 && V < 1;
        Near = Near || std::fabs(std::fabs(V) - 1) < 1e-3;
      }
      if (Near) continue;
      EXPECT_EQ(F.IsPointInFrustum(P), Expected) << I;
      Inside += Expected;
    }
  EXPECT_GT(Inside, 100);
}

TEST(Frustum, NormalizePlane) {
  TVexarisFrustumType Planes{};
  Planes[1] = TVector3D::Create(0, 3, 4, 10);
  TVexarisFrustum::NormalizePlane(Planes, 1);
  EXPECT_EQ(Planes[1], TVector3D::Create(0, 0.6f, 0.8f, 2));
  Planes[2] = TVector3D::Create(0, 0, 0, 5);  // no normal: left as it is
  TVexarisFrustum::NormalizePlane(Planes, 2);
  EXPECT_EQ(Planes[2], TVector3D::Create(0, 0, 0, 5));
}

TEST(Frustum, WireFrameGeometry) {
  const TVexarisFrustum F = Example();
  std::unique_ptr<TVertexBuffer> Vertices;
  std::unique_ptr<TIndexBuffer> Indices;
  F.ToGeometry(Vertices, Indices);
  ASSERT_TRUE(Vertices && Indices);
  EXPECT_EQ(Vertices->Length(), 8);
  EXPECT_EQ(Indices->Length(), 48);
  EXPECT_EQ(Indices->Format(), TIndexFormat::UInt16);
  EXPECT_EQ(Vertices->Vertices(0), F.FCorners[4]);  // near top left first
  EXPECT_EQ(Vertices->Vertices(6), F.FCorners[3]);  // far bottom right
  EXPECT_EQ(Indices->Indices(19), 6);               // pair 9 is (2, 6)
  // Given buffers that are too short grow instead of being overrun.
  auto Short = std::make_unique<TVertexBuffer>(TVertexFormats{TVertexFormat::Vertex}, 2);
  auto ShortIndices = std::make_unique<TIndexBuffer>(4);
  F.ToGeometry(Short, ShortIndices);
  EXPECT_EQ(Short->Length(), 8);
  EXPECT_EQ(ShortIndices->Length(), 48);
}

}  // namespace
}  // namespace Vexaris
