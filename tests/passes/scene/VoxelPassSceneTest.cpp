// The voxelize and global-illumination passes run by the composite renderer in a real scene: a
// quad voxelised into the cells it covers on each level, and the composed frame with the global
// illumination input against a golden picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "context/Vexaris.Context.h"
#include "gfx/opengl/GLDispatch.h"
#include "passes/Vexaris.Controller.Passes.GlobalIllumination.h"
#include "passes/Vexaris.Controller.Passes.Voxelize.h"
#include "passes/scene/SceneFixture.h"
#include "scene/Vexaris.Light.h"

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

// The voxelize pass and the global-illumination pass of the composite renderer behind a viewport.
struct TVoxelRig {
  TCompositeRenderer* Renderer = nullptr;
  TVexarisRenderPassVoxelize* Voxels = nullptr;
  TVexarisRenderPassGlobalIllum* GI = nullptr;
};

TVoxelRig RigOf(TVexarisViewport* AViewport) {
  TVoxelRig R;
  R.Renderer = dynamic_cast<TCompositeRenderer*>(AViewport->MainPassRenderer());
  if (!R.Renderer) return R;
  R.Voxels = dynamic_cast<TVexarisRenderPassVoxelize*>(R.Renderer->VoxelizeCtrl());
  R.GI = dynamic_cast<TVexarisRenderPassGlobalIllum*>(R.Renderer->GlobalIllumCtrl());
  return R;
}

// After the voxelize pass's last level, every voxel of every slab is made opaque, so that
// whatever a cone reads inside the texture occludes fully.
void FillVoxelsAfterTheLastLevel(TVexarisRenderPassVoxelize* AVoxels) {
  AVoxels->SetOnEndRender([AVoxels](TObject*, TContext3D*, int ACount, TRenderPass*) {
    if (ACount != 7) return;
    auto* T = dynamic_cast<TVexarisTexture*>(AVoxels->GetTexture3D());
    ASSERT_NE(T, nullptr);
    const std::vector<std::uint8_t> Opaque(std::size_t(T->Width()) * T->Height() * T->Depth() * 4, 0xFF);
    GLint Bound = 0;
    gl.glGetIntegerv(GL_TEXTURE_BINDING_3D, &Bound);
    gl.glMemoryBarrier(GL_ALL_BARRIER_BITS);
    gl.glBindTexture(GL_TEXTURE_3D, GLuint(T->Handle()));
    gl.glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, T->Width(), T->Height(), T->Depth(), GL_RGBA, GL_UNSIGNED_BYTE,
                       Opaque.data());
    gl.glBindTexture(GL_TEXTURE_3D, GLuint(Bound));
  });
}

float MaxAlpha(TTexture* ATexture) {
  float Max = 0;
  for (const TRGBA& P : ReadRGBA(ATexture)) Max = std::max(Max, P[3]);
  return Max;
}

TEST_F(VoxelPassScene, LightsReachTheVoxelsFromWhereTheyStandInTheWorld) {
  MakeViewport(TPoint3D::Create(0, 0, -5));
  FViewport->SetGlobalIllumDetail(1);
  // A point light at x = 0.6 before a block spanning x 1.1 .. 1.9: its face at 1.1 looks at the
  // light, the one at 1.9 away from it. Level 1 (scene scale 4) puts the two faces in cells 20
  // and 23; there the faces' positions relative to the voxel centre, divided by the scale (0.275
  // and 0.475), lie on the other side of the light.
  FLight->SetLightType(TLightType::Point);
  FLight->Position().SetPoint(TPoint3D::Create(0.6f, 0, 0));
  AddCube(TPoint3D::Create(1.5f, 0, 0), TPoint3D::Create(0.8f, 1, 1), 0xFFFFFFFF);
  Paint();
  const TVoxelRig R = RigOf(FViewport);
  ASSERT_TRUE(R.Voxels && R.Voxels->VoxelsValid());
  ASSERT_EQ(R.Voxels->VoxelSize(), 32);
  const auto Cells = Read3D(R.Voxels->GetTexture3D());
  auto At = [&](int X, int Y, int Z) { return Cells[(std::size_t(Z) * 32 + Y) * 32 + X]; };
  const int Z = 32 + 16;
  ASSERT_EQ(At(20, 16, Z)[3], 1.0f);
  ASSERT_EQ(At(23, 16, Z)[3], 1.0f);
  // Lit: diffuse and specular reflectivity of the full light; unlit: the emissivity 0.1 only.
  EXPECT_GT(At(20, 16, Z)[0], 0.9f);
  EXPECT_NEAR(At(23, 16, Z)[0], 0.1f, 0.01f);
}

TEST(VoxelProjection, NearAndFarPlanesMapToDepthZeroAndOne) {
  auto* V = TVexarisRenderPassController::New<TVexarisRenderPassVoxelize>(nullptr, "voxels");
  const TMatrix3D M = V->GetProjectionMatrix(nullptr);
  struct {
    TPoint3D View;
    TPoint3D Expected;
  } const Cases[] = {
      {{0, 0, -0.1f}, {0, 0, 0}},
      {{0, 0, -1000}, {0, 0, 1}},
      {{64, -32, -0.1f}, {1, -0.5f, 0}},
      {{-64, 64, -500.05f}, {-1, 1, 0.5f}},
  };
  for (const auto& C : Cases) {
    const TVector3D P = TVector3D::Create(C.View, 1) * M;
    EXPECT_NEAR(P.X, C.Expected.X, 1e-6f);
    EXPECT_NEAR(P.Y, C.Expected.Y, 1e-6f);
    EXPECT_NEAR(P.Z, C.Expected.Z, 1e-5f);
    EXPECT_FLOAT_EQ(P.W, 1.0f);
  }
  delete V;
}

TEST_F(VoxelPassScene, ProgramsMadeAgainGetTheirUniformBlocks) {
  MakeViewport(TPoint3D::Create(0, -3, -5));
  FLight->RotationAngle().SetX(-90);
  FLight->Position().SetPoint(TPoint3D::Create(0, -3, 0));
  FViewport->SetGlobalIllumDetail(1);
  FViewport->SetGlobalIllumSoftness(0);
  AddCube(TPoint3D::Create(0, 0.55f, 0), TPoint3D::Create(6, 0.1f, 6), 0xFFC0C0C0, true);
  AddCube(TPoint3D::Create(0, -0.5f, 0), TPoint3D::Create(1, 1, 1), 0xFFFF0000, true);
  for (int Round = 0; Round < 2; ++Round) {
    // The second round draws with programs linked anew (a context reset frees them all).
    if (Round == 1) TVexarisContext::ClearProgramList();
    Paint();
    const TVoxelRig R = RigOf(FViewport);
    ASSERT_TRUE(R.Voxels && R.GI);
    const auto Cells = Read3D(R.Voxels->GetTexture3D());
    auto At = [&](int X, int Y, int Z) { return Cells[(std::size_t(Z) * 32 + Y) * 32 + X]; };
    // Level 1 (the cube's top face at y = 0) lands in its own slab only with the block's offset
    // uploaded.
    EXPECT_EQ(At(16, 16, 32 + 16)[3], 1.0f) << Round;
    // The cone reads the block's lights: the plane under the cube is shadowed.
    EXPECT_GT(MaxAlpha(R.GI->GetOutputTexture()), 0.05f) << Round;
  }
}

// A scene whose position texture holds points 150 units from the voxel centre on the negative
// side of z: the camera at z = 200 looks at a wall at z = 40; the voxel centre lies at z = 190.
TEST_F(VoxelPassScene, ConesStopAtTheEdgeOfTheVoxelTextureOnTheNegativeSideToo) {
  MakeViewport(TPoint3D::Create(0, 0, 200));
  FViewport->SetGlobalIllumDetail(1);
  FViewport->SetGlobalIllumSoftness(0);
  FLight->SetLightType(TLightType::Point);
  FLight->Position().SetPoint(TPoint3D::Create(0, 0, -100));
  AddCube(TPoint3D::Create(0, 0, 40), TPoint3D::Create(300, 300, 1), 0xFFC0C0C0, true);
  Paint();
  const TVoxelRig R = RigOf(FViewport);
  ASSERT_TRUE(R.Voxels && R.GI);
  FillVoxelsAfterTheLastLevel(R.Voxels);
  Paint();
  EXPECT_NEAR(R.Voxels->GetVoxelCenter().Z, 190.0f, 1e-3f);
  // Every cone starts outside the texture: nothing is read, nothing occludes.
  EXPECT_EQ(MaxAlpha(R.GI->GetOutputTexture()), 0.0f);
}

TEST_F(VoxelPassScene, ShadowStrengthScalesAFullOcclusionOnce) {
  MakeViewport(TPoint3D::Create(0, -3, -5));
  FLight->SetLightType(TLightType::Point);
  FLight->Position().SetPoint(TPoint3D::Create(0, -2, 0));
  FViewport->SetGlobalIllumDetail(1);
  FViewport->SetGlobalIllumSoftness(0);
  AddCube(TPoint3D::Create(0, 0.55f, 0), TPoint3D::Create(6, 0.1f, 6), 0xFFC0C0C0, true);
  Paint();
  const TVoxelRig R = RigOf(FViewport);
  ASSERT_TRUE(R.Voxels && R.GI);
  FillVoxelsAfterTheLastLevel(R.Voxels);
  // Every voxel occludes: the shadow factor is the strength itself, clamped to 1.
  for (float Strength : {0.4f, 0.75f, 2.0f}) {
    R.Renderer->SetShadowStrength(Strength);
    Paint();
    EXPECT_NEAR(MaxAlpha(R.GI->GetOutputTexture()), std::min(Strength, 1.0f), 0.02f) << Strength;
  }
}

TEST_F(VoxelPassScene, WithoutAVoxelPassNothingIsTraced) {
  MakeViewport(TPoint3D::Create(0, -3, -5));
  FLight->SetLightType(TLightType::Point);
  FLight->Position().SetPoint(TPoint3D::Create(0, -2, 0));
  FViewport->SetGlobalIllumDetail(1);
  FViewport->SetGlobalIllumSoftness(0);
  AddCube(TPoint3D::Create(0, 0.55f, 0), TPoint3D::Create(6, 0.1f, 6), 0xFFC0C0C0, true);
  Paint();
  const TVoxelRig R = RigOf(FViewport);
  ASSERT_TRUE(R.Voxels && R.GI);
  FillVoxelsAfterTheLastLevel(R.Voxels);
  Paint();
  ASSERT_GT(MaxAlpha(R.GI->GetOutputTexture()), 0.3f);
  // The voxel texture of the last frame is still there, full; without the pass it is not read.
  R.GI->SetVoxelGeometry(nullptr);
  Paint();
  EXPECT_EQ(MaxAlpha(R.GI->GetOutputTexture()), 0.0f);
}

// Light scattering reads the normals, not the voxels: a frame without voxels still has it.
TEST_F(VoxelPassScene, WithoutVoxelsALightStillScatters) {
  MakeViewport(TPoint3D::Create(0, -3, -5));
  FViewport->SetGlobalIllumDetail(1);
  FViewport->SetGlobalIllumSoftness(0);
  auto* L = new TVexarisLight(FForm);
  L->SetLightType(TLightType::Point);
  L->Position().SetPoint(TPoint3D::Create(0, -2, 0));
  L->SetScatteringIntensity(1);
  L->SetScatteringExposure(0.5f);
  L->SetScatteringDecay(0.9f);
  L->SetScatteringDensity(1);
  L->SetParent(FViewport);
  AddCube(TPoint3D::Create(0, 0.55f, 0), TPoint3D::Create(6, 0.1f, 6), 0xFFC0C0C0, true);
  Paint();
  const TVoxelRig R = RigOf(FViewport);
  ASSERT_TRUE(R.Voxels && R.GI);
  auto MaxColour = [&] {
    float Max = 0;
    for (const TRGBA& P : ReadRGBA(R.GI->GetOutputTexture())) Max = std::max({Max, P[0], P[1], P[2]});
    return Max;
  };
  const float WithVoxels = MaxColour();
  ASSERT_GT(WithVoxels, 0.05f);
  R.GI->SetVoxelGeometry(nullptr);
  Paint();
  // Seen through the camera's matrix now rather than the voxel pass's: near, not equal.
  EXPECT_GT(MaxColour(), 0.5f * WithVoxels);
  EXPECT_EQ(MaxAlpha(R.GI->GetOutputTexture()), 0.0f);
}

TEST_F(VoxelPassScene, AtDesignTimeTheVoxelsAreRebuiltOnEveryThirtiethFrame) {
  MakeViewport(TPoint3D::Create(0, 0, -5));
  FViewport->SetGlobalIllumDetail(1);
  AddCube(TPoint3D::Create(0.5f, 0, 0), TPoint3D::Create(1, 1, 0.02f), 0xFFFF0000);
  Paint();
  const TVoxelRig R = RigOf(FViewport);
  ASSERT_TRUE(R.Voxels);
  ASSERT_EQ(R.Voxels->FrameCount(), 1u);
  std::vector<std::uint64_t> Voxelised;
  R.Voxels->SetOnBeginRender([&](TObject*, TContext3D*, int ACount, TRenderPass*) {
    if (ACount == 0) Voxelised.push_back(R.Voxels->FrameCount());
  });
  R.Voxels->SetDesigning(true, false);
  for (int Frame = 2; Frame <= 61; ++Frame) Paint();
  EXPECT_EQ(Voxelised, (std::vector<std::uint64_t>{30, 60}));
  // The frames between keep the voxels of the last one that was voxelised.
  EXPECT_TRUE(R.Voxels->VoxelsValid());
  R.Voxels->SetDesigning(false, false);
  Paint();
  EXPECT_EQ(Voxelised.size(), 3u);
}

}  // namespace
}  // namespace VexarisTest
