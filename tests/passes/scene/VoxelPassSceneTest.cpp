// The voxelize and global-illumination passes run by the composite renderer in a real scene: a
// quad voxelised into the cells it covers on each level, and the composed frame with the global
// illumination input against a golden picture.
#include <gtest/gtest.h>

#include <algorithm>

#include "context/Vexaris.Context.h"
#include "passes/Vexaris.Controller.Passes.GlobalIllumination.h"
#include "passes/Vexaris.Controller.Passes.Voxelize.h"
#include "passes/scene/SceneFixture.h"

using namespace Vexaris;

namespace VexarisTest {
namespace {

using VoxelPassScene = SidePassScene;

TEST_F(VoxelPassScene, QuadIsVoxelisedIntoTheCellsItCovers) {
  // The camera 5 units before the origin, looking at it: the voxel centre is the origin.
  MakeViewport(TPoint3D::Create(0, 0, -5));
  FViewport->SetGlobalIllumDetail(1);
  // A thin quad over x 0 .. 1, y -0.5 .. 0.5 at z 0.
  AddCube(TPoint3D::Create(0.5f, 0, 0), TPoint3D::Create(1, 1, 0.02f), 0xFFFF0000);
  Paint();
  auto* R = dynamic_cast<TCompositeRenderer*>(FViewport->MainPassRenderer());
  ASSERT_NE(R, nullptr);
  auto* Vox = dynamic_cast<TVexarisRenderPassVoxelize*>(R->VoxelizeCtrl());
  ASSERT_NE(Vox, nullptr);
  ASSERT_EQ(Vox->VoxelSize(), 32);
  ASSERT_TRUE(Vox->VoxelsValid());
  const TPoint3D Centre = Vox->GetVoxelCenter();
  EXPECT_NEAR(Centre.X, 0, 1e-4);
  EXPECT_NEAR(Centre.Y, 0, 1e-4);
  EXPECT_NEAR(Centre.Z, 0, 1e-4);
  const auto Cells = Read3D(Vox->GetTexture3D());
  ASSERT_EQ(Cells.size(), std::size_t(32) * 32 * 256);
  auto At = [&](int X, int Y, int Z) { return Cells[(std::size_t(Z) * 32 + Y) * 32 + X]; };
  // Level L (scene scale 2, 4, ...) maps a world point p to cell 0.5 (p / scale + 1) 32 in the
  // slab from 32 L: the quad covers x 16 .. 16 + 8 / 2^L, y 16 +- 4 / 2^L, z 16.
  for (int Level : {0, 1}) {
    const int Z = 32 * Level + 16, Span = 8 >> Level;
    for (int X = 16; X < 16 + Span; ++X)
      for (int Y = 16 - Span / 2; Y < 16 + Span / 2; ++Y) EXPECT_EQ(At(X, Y, Z)[3], 1.0f) << X << "," << Y << "," << Z;
    // Beside the quad, and in front of it, nothing.
    EXPECT_EQ(At(16 - 2, 16, Z)[3], 0.0f) << Level;
    EXPECT_EQ(At(16 + Span + 1, 16, Z)[3], 0.0f) << Level;
    EXPECT_EQ(At(16 + Span / 2, 16, Z - 3)[3], 0.0f) << Level;
    // The quad's colour: emissivity 0.1 of white plus the lit part, so not black.
    EXPECT_GT(At(16 + Span / 2, 16, Z)[0], 0.05f) << Level;
  }
}

TEST_F(VoxelPassScene, GlobalIlluminationReachesTheComposedFrame) {
  MakeViewport(TPoint3D::Create(0, -3, -5));
  FLight->RotationAngle().SetX(-90);
  FLight->Position().SetPoint(TPoint3D::Create(0, -3, 0));
  FViewport->SetGlobalIllumDetail(1);
  FViewport->SetGlobalIllumSoftness(0);
  AddCube(TPoint3D::Create(0, 0.55f, 0), TPoint3D::Create(6, 0.1f, 6), 0xFFC0C0C0, true);
  AddCube(TPoint3D::Create(0, -0.5f, 0), TPoint3D::Create(1, 1, 1), 0xFFFF0000, true);
  Paint();
  auto* R = dynamic_cast<TCompositeRenderer*>(FViewport->MainPassRenderer());
  auto* GI = dynamic_cast<TVexarisRenderPassGlobalIllum*>(R->GlobalIllumCtrl());
  ASSERT_NE(GI, nullptr);
  TTexture* Out = GI->GetOutputTexture();
  ASSERT_NE(Out, nullptr);
  const auto Pixels = ReadRGBA(Out);
  float MaxShadow = 0;
  for (const TRGBA& P : Pixels) MaxShadow = std::max(MaxShadow, P[3]);
  // The cube above the plane occludes the light for some pixels of the plane.
  EXPECT_GT(MaxShadow, 0.0f);
  EXPECT_LE(MaxShadow, 1.0f);
  ExpectGolden("global_illumination");
  // The composite darkens the plane just before the cube, where the cube occludes the light
  // from above; without global illumination the same spot is lit like the rest of the plane.
  const int Shadowed = Luma(Pixel(32, 38));
  FViewport->SetGlobalIllumDetail(0);
  Paint();
  EXPECT_LT(Shadowed + 20, Luma(Pixel(32, 38)));
}

}  // namespace
}  // namespace VexarisTest
