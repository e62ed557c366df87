// The maths of the side passes against hand-computed values: the light view of the shadow-map
// passes (with the move onto the frustum plane), the mirror of the reflection pass, the clip
// plane of the refraction pass and the faces and sizes of the environment pass.
#include <gtest/gtest.h>

#include <cmath>

#include "passes/PassesTestSupport.h"
#include "passes/Vexaris.Controller.Passes.Environment.h"
#include "passes/Vexaris.Controller.Passes.Geometry.h"
#include "passes/Vexaris.Controller.Passes.Reflection.h"
#include "passes/Vexaris.Controller.Passes.Refraction.h"
#include "passes/Vexaris.Controller.Passes.SMStoreDepth.h"
#include "rtl/Exceptions.h"
#include "rtl/MathUtils.h"

using namespace Vexaris;

namespace VexarisTest {
namespace {

constexpr float Eps = 1e-4f;

void ExpectPassMatrix(const TMatrix3D& A, const TMatrix3D& B, const std::string& AWhat) {
  for (int R = 0; R < 4; ++R)
    for (int C = 0; C < 4; ++C) EXPECT_NEAR(A(R, C), B(R, C), Eps) << AWhat << " at " << R << "," << C;
}

void ExpectPassPoint(const TPoint3D& A, const TPoint3D& B, const std::string& AWhat, float AEps = Eps) {
  EXPECT_NEAR(A.X, B.X, AEps) << AWhat;
  EXPECT_NEAR(A.Y, B.Y, AEps) << AWhat;
  EXPECT_NEAR(A.Z, B.Z, AEps) << AWhat;
}

// Axes x, y, z as the first three columns, the eye terms in the fourth row.
TMatrix3D View(TPoint3D X, TPoint3D Y, TPoint3D Z, TPoint3D T) {
  return TMatrix3D::Create(X.X, Y.X, Z.X, 0, X.Y, Y.Y, Z.Y, 0, X.Z, Y.Z, Z.Z, 0, T.X, T.Y, T.Z, 1);
}

TPoint3D P(float X, float Y, float Z) { return TPoint3D::Create(X, Y, Z); }

TEST(LightView, MatchesHandComputedViews) {
  struct {
    const char* Name;
    TLightType Type;
    TPoint3D Eye, Direction;
    TMatrix3D Expected;
  } const Cases[] = {
      // z = -direction; x = (0,-1,0) x z; y = z x x; fourth row -x.E, -y.E, -z.E.
      {"directional along +z", TLightType::Directional, P(0, 10, 0), P(0, 0, 1),
       View(P(1, 0, 0), P(0, -1, 0), P(0, 0, -1), P(0, 10, 0))},
      {"spot along +z", TLightType::Spot, P(0, 10, 0), P(0, 0, 1),
       View(P(1, 0, 0), P(0, -1, 0), P(0, 0, -1), P(0, 10, 0))},
      {"directional along +x", TLightType::Directional, P(0, 0, 10), P(1, 0, 0),
       View(P(0, 0, -1), P(0, -1, 0), P(-1, 0, 0), P(10, 0, 0))},
      // Straight down: the up vector runs along the axis, so (0, 0, 1) is up.
      {"directional straight down", TLightType::Directional, P(0, 5, 0), P(0, -1, 0),
       View(P(-1, 0, 0), P(0, 0, 1), P(0, 1, 0), P(0, 0, -5))},
      {"directional straight up", TLightType::Directional, P(0, 5, 0), P(0, 1, 0),
       View(P(1, 0, 0), P(0, 0, 1), P(0, -1, 0), P(0, 0, 5))},
      // A point light looks at the origin: z = normalize(E).
      {"point at (3, 4, 0)", TLightType::Point, P(3, 4, 0), P(0, 0, 0),
       View(P(0, 0, 1), P(0.8f, -0.6f, 0), P(0.6f, 0.8f, 0), P(0, 0, -5))},
      // A point light at the origin has no direction to the origin: it looks along (0, -1, 0).
      {"point at the origin", TLightType::Point, P(0, 0, 0), P(0, 0, 0),
       View(P(1, 0, 0), P(0, 0, 1), P(0, -1, 0), P(0, 0, 0))},
  };
  for (const auto& C : Cases) {
    const TMatrix3D M = ComputeLightViewMatrix(C.Type, C.Eye, C.Direction, nullptr);
    ExpectPassMatrix(M, C.Expected, C.Name);
    for (int R = 0; R < 4; ++R)
      for (int K = 0; K < 4; ++K) EXPECT_TRUE(std::isfinite(M(R, K))) << C.Name;
  }
}

TEST(LightView, MovesAnOutsideLightOntoTheFrustumPlaneItLiesBehind) {
  // A camera at the origin looking down -z: 90 degrees, near 1, far 100.
  const TMatrix3D Proj = TMatrix3D::CreatePerspectiveFovRH(DegToRad(90), 1, 1, 100);
  const TVexarisFrustum F = TVexarisFrustum::Create(Proj, TMatrix3D::Identity(), P(0, 0, 0));
  struct {
    const char* Name;
    TPoint3D Eye, Direction;
    TMatrix3D Expected;
  } const Cases[] = {
      // Inside the frustum: the light's own eye.
      {"inside", P(0, 0, -10), P(0, 0, 1), View(P(1, 0, 0), P(0, -1, 0), P(0, 0, -1), P(0, 0, -10))},
      // Behind the camera, its ray (-direction) running back to the top plane through the origin.
      {"outside, ray meets the plane", P(0, 0, 10), P(0, 0, 1),
       View(P(1, 0, 0), P(0, -1, 0), P(0, 0, -1), P(0, 0, 0))},
      // The ray runs away from the plane (parameter not above 0): the light's own eye.
      {"outside, plane behind the ray", P(0, 0, 10), P(0, 0, -1),
       View(P(-1, 0, 0), P(0, -1, 0), P(0, 0, 1), P(0, 0, -10))},
      // The ray runs parallel to the plane it lies behind: the light's own eye, no division by 0.
      {"outside, ray parallel to the plane", P(0, 0, 10), P(1, 0, 0),
       View(P(0, 0, -1), P(0, -1, 0), P(-1, 0, 0), P(10, 0, 0))},
  };
  for (const auto& C : Cases) {
    ExpectPassMatrix(ComputeLightViewMatrix(TLightType::Directional, C.Eye, C.Direction, &F), C.Expected, C.Name);
  }
}

TEST(RayPlane, IntersectsOnlyAheadAndNeverWhenParallel) {
  TPoint3D X;
  EXPECT_TRUE(RayCastPlaneIntersect(P(0, -5, 0), P(0, 1, 0), P(0, 0, 0), P(0, -1, 0), X));
  ExpectPassPoint(X, P(0, 0, 0), "straight");
  EXPECT_TRUE(RayCastPlaneIntersect(P(-3, -4, 0), P(3, 4, 0), P(7, 0, 7), P(0, 1, 0), X));
  ExpectPassPoint(X, P(0, 0, 0), "oblique");
  EXPECT_FALSE(RayCastPlaneIntersect(P(0, -5, 0), P(0, -1, 0), P(0, 0, 0), P(0, 1, 0), X)) << "behind";
  EXPECT_FALSE(RayCastPlaneIntersect(P(0, -5, 0), P(1, 0, 0), P(0, 0, 0), P(0, 1, 0), X)) << "parallel";
  EXPECT_FALSE(RayCastPlaneIntersect(P(0, 0, 0), P(0, 1, 0), P(0, 0, 0), P(0, 1, 0), X)) << "on the plane";
  EXPECT_FALSE(RayCastPlaneIntersect(P(0, -5, 0), P(0, 0, 0), P(0, 0, 0), P(0, 1, 0), X)) << "no direction";
}

TEST(Mirror, ComputesTheMirroredEyeAndFieldOfView) {
  struct {
    const char* Name;
    TPoint3D Eye, Direction;
    float Size;
    bool Ok;
    TPoint3D Mirrored;
    float Angle;
  } const Cases[] = {
      // Straight at a mirror of size 10 from 5: 2 atan(1) = 90 degrees.
      {"straight on", P(0, -5, 0), P(0, 1, 0), 10, true, P(0, 5, 0), 90},
      // Obliquely: hit at the origin, distance 5, r = (0.6, -0.8, 0).
      {"oblique", P(-3, -4, 0), P(3, 4, 0), 10, true, P(-3, 4, 0), 90},
      {"oblique, size 5", P(-3, -4, 0), P(3, 4, 0), 5, true, P(-3, 4, 0), float(RadToDeg(2 * std::atan(0.5)))},
      // Looking parallel to the mirror: the mirror point is taken as the hit.
      {"parallel", P(0, -5, 0), P(1, 0, 0), 10, true, P(0, 5, 0), 90},
      {"at the back", P(0, 5, 0), P(0, -1, 0), 10, false, P(0, 0, 0), 0},
      {"on the mirror", P(0, 0, 0), P(0, 1, 0), 10, false, P(0, 0, 0), 0},
  };
  for (const auto& C : Cases) {
    TMirrorView M;
    ASSERT_EQ(ComputeMirrorView(C.Eye, C.Direction, P(0, 0, 0), P(0, -1, 0), C.Size, M), C.Ok) << C.Name;
    if (!C.Ok) continue;
    ExpectPassPoint(M.MirroredEye, C.Mirrored, C.Name);
    EXPECT_NEAR(M.AngleOfView, C.Angle, 1e-3) << C.Name;
    // The mirrored view looks at the hit point: it lies on the view's -z axis at the distance.
    const TPoint3D Hit = M.Hit * M.View;
    ExpectPassPoint(Hit, P(0, 0, -C.Eye.Distance(M.Hit)), C.Name, 1e-3f);
  }
}

TEST(Mirror, NormalSettersStoreANormalisedCopyAndRejectZero) {
  TVexarisRenderPassReflection* R =
      TVexarisRenderPassController::New<TVexarisRenderPassReflection>(nullptr, "mirror");
  std::unique_ptr<TVexarisRenderPassReflection> Owned(R);
  TPosition3D Given(P(0, -2, 0));
  R->SetMirrorNormal(Given);
  ExpectPassPoint(R->MirrorNormal().Point(), P(0, -1, 0), "stored");
  ExpectPassPoint(Given.Point(), P(0, -2, 0), "caller's vector");
  EXPECT_THROW(R->SetMirrorNormalVector(P(0, 0, 0)), Exception);
  ExpectPassPoint(R->MirrorNormal().Point(), P(0, -1, 0), "after a zero normal");
  R->SetMirrorPosition(TPosition3D(P(1, 2, 3)));
  ExpectPassPoint(R->MirrorPosition().Point(), P(1, 2, 3), "position");
  EXPECT_EQ(R->MirrorSize(), 10.0f);
  EXPECT_EQ(R->_Type(), TRenderPassType::Pre);
  EXPECT_EQ(R->MaterialPassKind(), TVexarisMaterialPassKind::Reflection);
  // The view is computed again on every call and comes out the same: the pass camera stays put.
  const TMatrix3D A = R->GetViewMatrix(nullptr);
  ExpectPassMatrix(R->GetViewMatrix(nullptr), A, "again");
  ExpectPassPoint(R->MirroredEye(), P(0, 4, 0), "mirrored eye: the eye reflected about y = 2");
  // The camera on the mirror plane: the flipped view, the original camera mirrored about y = 0.
  R->SetMirrorPositionPoint(P(0, 0, 0));
  ExpectPassMatrix(R->GetViewMatrix(nullptr), TMatrix3D::CreateScaling(P(1, -1, 1)), "flipped");
}

TEST(Refraction, ClipPlaneFollowsSurfaceAndCutOff) {
  auto* R = TVexarisRenderPassController::New<TVexarisRenderPassRefraction>(nullptr, "water");
  std::unique_ptr<TVexarisRenderPassRefraction> Owned(R);
  struct {
    TPoint3D Position;
    float CutOff;
    TPlaneF Expected;
  } const Cases[] = {
      {P(0, 0, 0), 0, TPlaneF::Create(P(0, 1, 0), 0)},
      {P(0, 0, 0), 0.5f, TPlaneF::Create(P(0, 1, 0), 0.5f)},
      {P(0, 2, 0), 0, TPlaneF::Create(P(0, 1, 0), -2)},
  };
  for (const auto& C : Cases) {
    R->SetSurfacePositionPoint(C.Position);
    R->SetSurfaceCutOff(C.CutOff);
    EXPECT_EQ(R->ClipPlane(), C.Expected);
  }
  TPosition3D Given(P(0, 3, 0));
  R->SetSurfaceNormal(Given);
  ExpectPassPoint(R->SurfaceNormal().Point(), P(0, 1, 0), "stored");
  ExpectPassPoint(Given.Point(), P(0, 3, 0), "caller's vector");
  EXPECT_THROW(R->SetSurfaceNormalVector(P(0, 0, 0)), Exception);
  EXPECT_EQ(R->OutputDepthTexture(), nullptr);
  EXPECT_TRUE(R->ClippingEnabled());
  // The bias matrix in every case.
  const TMatrix3D T = R->GetTextureMatrix(nullptr, false);
  EXPECT_EQ(T.m11, 0.5f);
  EXPECT_EQ(T.m41, 0.5f);
  EXPECT_EQ(R->GetTextureMatrix(nullptr, true), T);
}

TEST(Environment, FacesSizesAndOffsets) {
  // Standard cube-map orientations in the pass's order.
  struct {
    TVexarisCubeMapFace Face;
    TPoint3D Direction, Up;
  } const Faces[] = {
      {TVexarisCubeMapFace::NegativeZ, P(0, 0, -1), P(0, -1, 0)},
      {TVexarisCubeMapFace::PositiveZ, P(0, 0, 1), P(0, -1, 0)},
      {TVexarisCubeMapFace::NegativeX, P(-1, 0, 0), P(0, -1, 0)},
      {TVexarisCubeMapFace::PositiveX, P(1, 0, 0), P(0, -1, 0)},
      {TVexarisCubeMapFace::NegativeY, P(0, -1, 0), P(0, 0, -1)},
      {TVexarisCubeMapFace::PositiveY, P(0, 1, 0), P(0, 0, 1)},
  };
  for (int I = 0; I < 6; ++I) {
    const TEnvironmentFace F = EnvironmentFace(I);
    EXPECT_EQ(F.Face, Faces[I].Face) << I;
    EXPECT_EQ(F.Direction, Faces[I].Direction) << I;
    EXPECT_EQ(F.Up, Faces[I].Up) << I;
  }
  struct {
    int Size, Levels;
  } const Mips[] = {{128, 8}, {256, 9}, {1, 1}, {2, 2}, {512, 10}, {1024, 10}, {4096, 10}};
  for (const auto& M : Mips) EXPECT_EQ(CubeMapMipLevels(M.Size), M.Levels) << M.Size;
  EXPECT_EQ(NextPowerOfTwo(100), 128);
  EXPECT_EQ(NextPowerOfTwo(256), 256);
  EXPECT_EQ(NextPowerOfTwo(0), 1);

  auto* E = TVexarisRenderPassController::New<TVexarisRenderPassEnvironment>(nullptr, "env");
  std::unique_ptr<TVexarisRenderPassEnvironment> Owned(E);
  EXPECT_EQ(E->Iterations(), 6);
  E->SetMapSize(100);
  EXPECT_EQ(E->MapSize(), 128);
  E->SetMapSize(256);
  EXPECT_EQ(E->MapSize(), 256);
  E->SetViewportSize(TPoint(300, 200));
  EXPECT_EQ(E->ViewportSize(), TPoint(512, 512));
  E->SetCenterOffsets(1.0f);
  ExpectPassPoint(E->FaceEye(0), P(0, 0, -1), "front");
  ExpectPassPoint(E->FaceEye(5), P(0, 1, 0), "bottom");
  E->SetCenterOffsets(1, 2, 3, 4, 5, 6);
  const TPoint3D Eyes[] = {P(0, 0, -1), P(0, 0, 2), P(-3, 0, 0), P(4, 0, 0), P(0, -5, 0), P(0, 6, 0)};
  for (int I = 0; I < 6; ++I) ExpectPassPoint(E->FaceEye(I), Eyes[I], "offset " + std::to_string(I));
}

}  // namespace
}  // namespace VexarisTest
