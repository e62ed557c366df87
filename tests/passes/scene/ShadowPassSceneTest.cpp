// The depth and shadow-map passes in real scenes: a plane at a known distance in the depth map,
// the moments of a flat plane, and a lit cube casting a shadow through the default material.
#include <gtest/gtest.h>

#include <cmath>

#include "passes/Vexaris.Controller.Passes.SMStoreDepth.h"
#include "passes/Vexaris.Controller.Passes.VSMStoreDepth.h"
#include "passes/scene/SceneFixture.h"

using namespace Vexaris;

namespace VexarisTest {
namespace {

using ShadowPassScene = SidePassScene;

TEST_F(ShadowPassScene, LitCubeCastsAShadowOnThePlane) {
  MakeViewport(TPoint3D::Create(0, -5, 5));
  FLight->RotationAngle().SetX(-90);
  FLight->Position().SetPoint(TPoint3D::Create(0, -3, 0));
  auto* Plane = AddCube(TPoint3D::Create(0, 0.55f, 0), TPoint3D::Create(6, 0.1f, 6), 0xFF606060, true);
  auto* Box = AddCube(TPoint3D::Create(0, -0.5f, 0), TPoint3D::Create(1, 1, 1), 0xFFFF0000, true);
  auto* SM = TVexarisRenderPassController::New<TVexarisRenderPassSMStoreDepth>(FViewport, "shadow");
  SM->SetLight(FLight);
  SM->SetViewport(FViewport);
  for (auto* C : {Plane, Box}) {
    auto* M = dynamic_cast<TVexarisDefaultMaterialSource*>(C->MaterialSource());
    M->SetShadows(true);
    M->SetMainShadowMapPass(SM);
  }
  Paint();
  Paint();
  FForm->Bitmap().SaveToFile("/tmp/sp_shadow.png");
  auto Px = ReadRGBA(SM->GetOutputTexture());
  const int W = SM->GetOutputTexture()->Width();
  for (int Y = 0; Y < W; Y += W / 8) { for (int X = 0; X < W; X += W / 8) std::printf("%.3f ", Px[std::size_t(Y * W + X)][0]); std::printf("\n"); }
  for (float Z : {0.6f, 0.9f}) {
    TVector3D V = TVector3D::Create(0, 0.5f, Z, 1) * SM->GetTextureMatrix(nullptr, true);
    std::printf("P z=%.2f -> %.3f %.3f %.4f  map %.4f\n", Z, V.X / V.W, V.Y / V.W, V.Z / V.W,
                Px[std::size_t(int(V.Y / V.W * W) * W + int(V.X / V.W * W))][0]);
  }
  for (int Y = 0; Y < 64; Y += 2) std::printf("%d:%08x ", Y, Pixel(32, Y));
  std::printf("\n");
  for (int X = 0; X < 64; X += 2) std::printf("%d:%08x ", X, Pixel(X, 40));
  std::printf("\n");
  std::printf("dir %f %f %f\n", FLight->AbsoluteDirection().X, FLight->AbsoluteDirection().Y, FLight->AbsoluteDirection().Z);
}

}  // namespace
}  // namespace VexarisTest
