// The depth and shadow-map passes in real scenes: a plane at a known distance in the depth map by
// each method, the moments of a flat plane, and a lit cube casting a shadow on a plane through
// the default material.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "context/Vexaris.Context.h"
#include "passes/Vexaris.Controller.Passes.SMStoreDepth.h"
#include "passes/Vexaris.Controller.Passes.VSMStoreDepth.h"
#include "passes/scene/SceneFixture.h"

using namespace Vexaris;

namespace VexarisTest {
namespace {

using DepthPassScene = SidePassScene;

// Window depth 0 .. 1 of a point at view distance ADistance under a right-handed perspective
// with planes ANear and AFar: ndc z = ((f + n) / (n - f) * -d + 2 f n / (n - f)) / d.
double WindowDepth(double ADistance, double ANear, double AFar) {
  const double A = (AFar + ANear) / (ANear - AFar), B = 2 * AFar * ANear / (ANear - AFar);
  return 0.5 * ((-A * ADistance + B) / ADistance) + 0.5;
}

TEST_F(DepthPassScene, CustomDepthStoresAPlaneAtAKnownDistanceByEachMethod) {
  MakeViewport(TPoint3D::Create(0, 0, -5));
  // A wall facing the camera; its front face lies 4.9 units away.
  AddCube(TPoint3D::Create(0, 0, 0), TPoint3D::Create(20, 20, 0.2f), 0xFF808080);
  auto* D = TVexarisRenderPassController::New<TVexarisRenderPassCustomDepth>(FViewport, "depth");
  D->SetViewport(FViewport);
  EXPECT_EQ(D->MaterialPassKind(), TVexarisMaterialPassKind::CustomDepth);
  const double Dist = 4.9;
  for (TDepthMethod M : {TDepthMethod::dmModelViewPosZ, TDepthMethod::dmMVPPosZ, TDepthMethod::dmDefault}) {
    D->SetDepthMethod(M);
    Paint();
    auto* C = D->Renderer()->VexarisContext();
    ASSERT_NE(C, nullptr);
    const double N = C->NearPlane(), F = C->FarPlane();
    const auto Px = ReadRGBA(D->GetOutputTexture());
    const int W = D->GetOutputTexture()->Width(), H = D->GetOutputTexture()->Height();
    const float Centre = Px[std::size_t(H / 2) * W + W / 2][0];
    double Expected = 0, Tolerance = 0;
    switch (M) {
      case TDepthMethod::dmModelViewPosZ: Expected = -Dist, Tolerance = 0.01; break;
      case TDepthMethod::dmMVPPosZ:
        Expected = (F + N) / (N - F) * -Dist + 2 * F * N / (N - F), Tolerance = 0.01;
        break;
      case TDepthMethod::dmDefault: Expected = WindowDepth(Dist, N, F), Tolerance = 1e-3; break;
    }
    EXPECT_NEAR(Centre, Expected, Tolerance) << int(M);
  }
}

TEST_F(DepthPassScene, VarianceMapOfAFlatPlaneHoldsDepthAndItsSquare) {
  MakeViewport(TPoint3D::Create(0, 0, -5));
  // The light 3 units in front of a wall, looking straight at it (a light's default direction).
  FLight->Position().SetPoint(TPoint3D::Create(0, 0, -3));
  AddCube(TPoint3D::Create(0, 0, 0), TPoint3D::Create(20, 20, 0.2f), 0xFF808080);
  auto* V = TVexarisRenderPassController::New<TVexarisRenderPassVSMStoreDepth>(FViewport, "vsm");
  V->SetLight(FLight);
  V->SetMapSize(TPoint(64, 64));
  V->SetViewport(FViewport);
  EXPECT_EQ(V->MaterialPassKind(), TVexarisMaterialPassKind::VarianceShadowMap);
  Paint();
  auto* C = V->Renderer()->VexarisContext();
  const auto Px = ReadRGBA(V->GetOutputTexture());
  const int W = V->GetOutputTexture()->Width();
  ASSERT_EQ(W, 64);
  const double Expected = WindowDepth(2.9, C->NearPlane(), C->FarPlane());
  for (int Y : {16, 32, 48})
    for (int X : {16, 32, 48}) {
      const TRGBA& P = Px[std::size_t(Y) * W + X];
      EXPECT_NEAR(P[0], Expected, 1e-3) << X << "," << Y;
      EXPECT_NEAR(P[1], double(P[0]) * P[0], 2e-3) << X << "," << Y;
    }
  // Freeing the light leaves the pass rendering from the viewport camera, not a dangling light.
  delete FLight;
  FLight = nullptr;
  EXPECT_EQ(V->Light(), nullptr);
  Paint();
}

// The maps themselves as pictures: each channel v drawn as (v - lo) / (hi - lo), with lo and hi
// the window depths of two distances that bracket the scene, so the 8-bit picture resolves the
// depth steps of the scene instead of a white field near 1.
TEST_F(DepthPassScene, MapsMatchTheirGoldenPictures) {
  MakeViewport(TPoint3D::Create(0, 0, -5));
  FLight->Position().SetPoint(TPoint3D::Create(0, 0, -3));
  // A wall 4.9 units from the camera and 2.9 from the light, a cube before it and a slab
  // turned about y, so that each map shows three depths and a slope.
  AddCube(TPoint3D::Create(0, 0, 0), TPoint3D::Create(20, 20, 0.2f), 0xFF808080);
  AddCube(TPoint3D::Create(0.6f, 0.4f, -1), TPoint3D::Create(0.8f, 0.8f, 0.8f), 0xFFFF0000);
  auto* Slab = AddCube(TPoint3D::Create(-0.8f, -0.3f, -0.8f), TPoint3D::Create(1.2f, 0.6f, 0.1f), 0xFF00FF00);
  Slab->RotationAngle().SetY(40);
  auto* D = TVexarisRenderPassController::New<TVexarisRenderPassCustomDepth>(FViewport, "depth");
  D->SetDepthMethod(TDepthMethod::dmDefault);
  D->SetViewport(FViewport);
  auto* SM = TVexarisRenderPassController::New<TVexarisRenderPassSMStoreDepth>(FViewport, "shadow");
  SM->SetLight(FLight);
  SM->SetMapSize(TPoint(64, 64));
  SM->SetViewport(FViewport);
  auto* V = TVexarisRenderPassController::New<TVexarisRenderPassVSMStoreDepth>(FViewport, "vsm");
  V->SetLight(FLight);
  V->SetMapSize(TPoint(64, 64));
  V->SetViewport(FViewport);
  Paint();
  struct {
    TVexarisRenderPassCustomDepth* Pass;
    const char* Golden;
    double Near, Far;  // distances from the eye of the pass that bracket the scene
    bool Moments;
  } const Maps[] = {
      {D, "custom_depth_map", 3.0, 5.0, false},
      {SM, "shadow_map_depth", 1.0, 3.0, false},
      {V, "variance_shadow_map", 1.0, 3.0, true},
  };
  for (const auto& M : Maps) {
    SCOPED_TRACE(M.Golden);
    auto* C = M.Pass->Renderer()->VexarisContext();
    ASSERT_NE(C, nullptr);
    TTexture* Out = M.Pass->GetOutputTexture();
    ASSERT_NE(Out, nullptr);
    const int W = Out->Width(), H = Out->Height();
    const double Lo = WindowDepth(M.Near, C->NearPlane(), C->FarPlane());
    const double Hi = WindowDepth(M.Far, C->NearPlane(), C->FarPlane());
    std::vector<TRGBA> Picture = ReadRGBA(Out);
    int Steps = 0;
    for (TRGBA& P : Picture) {
      const double Depth = P[0];
      P[0] = float((Depth - Lo) / (Hi - Lo));
      P[1] = M.Moments ? float((double(P[1]) - Lo * Lo) / (Hi * Hi - Lo * Lo)) : P[0];
      P[2] = M.Moments ? 0.0f : P[0];
      P[3] = 1;
      if (P[0] > 0.02f && P[0] < 0.98f) ++Steps;
    }
    // The scene lies inside the bracket: most of the map is neither black nor white.
    EXPECT_GT(Steps, W * H / 2);
    ExpectGolden(*ToBitmap(Picture, W, H), M.Golden);
  }
}

using ShadowPassScene = SidePassScene;

TEST_F(ShadowPassScene, LitCubeCastsAShadowOnThePlane) {
  MakeViewport(TPoint3D::Create(0, -5, 5));
  // A light straight above the cube, pointing down (+y): its view needs the other up vector.
  FLight->RotationAngle().SetX(-90);
  FLight->Position().SetPoint(TPoint3D::Create(0, -3, 0));
  auto* Plane = AddCube(TPoint3D::Create(0, 0.55f, 0), TPoint3D::Create(6, 0.1f, 6), 0xFF606060, true);
  auto* Box = AddCube(TPoint3D::Create(0, -0.5f, 0), TPoint3D::Create(1, 1, 1), 0xFFFF0000, true);
  auto* SM = TVexarisRenderPassController::New<TVexarisRenderPassSMStoreDepth>(FViewport, "shadow");
  SM->SetLight(FLight);
  SM->SetViewport(FViewport);
  EXPECT_EQ(SM->ViewportSize(), TPoint(1024, 1024));
  EXPECT_EQ(SM->MaterialPassKind(), TVexarisMaterialPassKind::ShadowMap);
  for (auto* C : {Plane, Box}) {
    auto* M = dynamic_cast<TVexarisDefaultMaterialSource*>(C->MaterialSource());
    M->SetShadows(true);
    M->SetMainShadowMapPass(SM);
  }
  Paint();
  // In front of the cube (towards the camera) the plane lies in the cube's shadow; far to the
  // side it is lit.
  const std::uint32_t Shadowed = Pixel(32, 40), Lit = Pixel(6, 40);
  EXPECT_LT(Luma(Shadowed) + 8, Luma(Lit));
  ExpectGolden("shadow_map");
  // Without the map the same spot is lit like the rest of the plane.
  for (auto* C : {Plane, Box}) dynamic_cast<TVexarisDefaultMaterialSource*>(C->MaterialSource())->SetShadowMapPass(0, nullptr);
  Paint();
  EXPECT_NEAR(Luma(Pixel(32, 40)), Luma(Pixel(6, 40)), 3);
}

}  // namespace
}  // namespace VexarisTest
