// A skinned model of another tool (assimp's glTF2 "simple_skin"), converted into a definition,
// played through the model component and compared with the linear blend computed from what assimp
// read: its bone offsets, its node tree and its animation channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "models/RealSkinFixture.h"
#include "models/SkinnedModelFixture.h"

namespace Vexaris {
namespace {

using namespace Testing;

TEST(RealSkinningTest, SimpleSkinFollowsTheLinearBlendAtSeveralTimes) {
  const std::string Path = std::string(VEXARIS_ASSIMP_MODELS) + "/glTF2/simple_skin/simple_skin.gltf";
  if (!std::filesystem::exists(Path)) GTEST_SKIP() << "assimp test models not installed";
  TRealSkin R(Path);
  ASSERT_NE(R.Anim, nullptr);
  ASSERT_GT(R.Seconds, 0);
  TManualClock Clock;
  TVexarisModel Model(nullptr);
  R.Def->IsStandalone = true;
  Model.LoadFromDefinition(R.Def.get());
  auto* Mesh = MeshNamed(Model, "Mesh0");
  ASSERT_NE(Mesh, nullptr);
  TVexarisAnimation* Clip = Model.AnimationManager()->PlayAnimation("Clip");
  ASSERT_NE(Clip, nullptr);
  double Elapsed = 0;
  int Moved = 0;
  for (double Share : {0.0, 0.2, 0.45, 0.7, 0.95}) {
    const double Target = Share * R.Seconds;
    Clock.AdvanceNs(std::uint64_t((Target - Elapsed) * 1e9));
    Elapsed = Target;
    TAnimationTimer::ProcessAnimations();
    const double At = Clip->Skeleton()->CurrentTime();
    SCOPED_TRACE(At);
    FirstArmature(Model)->AnimateSkin(nullptr);
    const auto Want = R.Reference(0, At);
    const TVertexBuffer& Got = Mesh->MeshData()->VertexBuffer();
    ASSERT_EQ(Got.Length(), int(Want.size()));
    for (int I = 0; I < Got.Length(); ++I) {
      const TPoint3D P = Got.Vertices(I);
      ASSERT_NEAR(P.X, Want[std::size_t(I)].x, 1e-3f) << I;
      ASSERT_NEAR(P.Y, Want[std::size_t(I)].y, 1e-3f) << I;
      ASSERT_NEAR(P.Z, Want[std::size_t(I)].z, 1e-3f) << I;
      const aiVector3D& Bind = R.Scene.Scene().mMeshes[0]->mVertices[I];
      Moved += std::fabs(P.X - Bind.x) + std::fabs(P.Y - Bind.y) > 1e-3f;
    }
  }
  // The clip really bends the mesh.
  EXPECT_GT(Moved, 0);
}

}  // namespace
}  // namespace Vexaris
