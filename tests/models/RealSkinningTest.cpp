// A skinned model of another tool (assimp's glTF2 "simple_skin"), converted into a definition,
// played through the model component and compared with the linear blend computed from what assimp
// read: its bone offsets, its node tree and its animation channels.
#include <gtest/gtest.h>

#include <assimp/anim.h>
#include <assimp/scene.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "definitions/Vexaris.DefTypes.Utils.h"
#include "models/SkinnedModelFixture.h"
#include "models/support/AssimpConverter.h"

namespace Vexaris {
namespace {

using namespace Testing;

template <class TKeyT, class TValue, class TLerp>
TValue Sample(const TKeyT* AKeys, unsigned ACount, double ATime, TLerp ALerp) {
  if (ACount == 0) return TValue();
  if (ATime <= AKeys[0].mTime) return AKeys[0].mValue;
  for (unsigned I = 0; I + 1 < ACount; ++I)
    if (ATime <= AKeys[I + 1].mTime) {
      const double U = (ATime - AKeys[I].mTime) / (AKeys[I + 1].mTime - AKeys[I].mTime);
      return ALerp(AKeys[I].mValue, AKeys[I + 1].mValue, float(U));
    }
  return AKeys[ACount - 1].mValue;
}

// A channel's local matrix at ATicks, by assimp's own types.
aiMatrix4x4 ChannelAt(const aiNodeAnim& C, double ATicks) {
  const auto Lerp = [](const aiVector3D& A, const aiVector3D& B, float U) { return A + (B - A) * U; };
  const auto Slerp = [](const aiQuaternion& A, const aiQuaternion& B, float U) {
    aiQuaternion R;
    aiQuaternion::Interpolate(R, A, B, U);
    return R.Normalize();
  };
  const aiVector3D S = C.mNumScalingKeys ? Sample<aiVectorKey, aiVector3D>(C.mScalingKeys, C.mNumScalingKeys, ATicks, Lerp)
                                         : aiVector3D(1, 1, 1);
  const aiQuaternion R = Sample<aiQuatKey, aiQuaternion>(C.mRotationKeys, C.mNumRotationKeys, ATicks, Slerp);
  const aiVector3D T = Sample<aiVectorKey, aiVector3D>(C.mPositionKeys, C.mNumPositionKeys, ATicks, Lerp);
  return aiMatrix4x4(S, R, T);
}

struct TRealSkin {
  TAssimpScene Scene;
  std::unique_ptr<TModelDef> Def;
  const aiAnimation* Anim = nullptr;
  double Seconds = 0;

  explicit TRealSkin(const std::string& APath) : Scene(APath), Def(ConvertWithAssimp(Scene, APath)) {
    const aiScene& S = Scene.Scene();
    Anim = S.mNumAnimations ? S.mAnimations[0] : nullptr;
    TArmatureDef* Rig = (*Def->Armatures())[0].get();
    if (!Anim) return;
    const double TicksPerSecond = Anim->mTicksPerSecond > 0 ? Anim->mTicksPerSecond : 25.0;
    Seconds = Anim->mDuration / TicksPerSecond;
    TAnimationDef* A = Def->AddEmptyAnimation("Clip");
    for (unsigned I = 0; I < Anim->mNumChannels; ++I) {
      const aiNodeAnim& C = *Anim->mChannels[I];
      auto* Stage = new TAnimationStageDef(A);
      Stage->Id = "Stage" + std::to_string(I);
      Stage->SetReference(Rig->FindJointById(SanitizeIdentifier(C.mNodeName.C_Str())));
      A->AddStage(Stage);
      auto* Track = new TTransformationInterpolatorDef(Stage);
      Track->Id = "Track" + std::to_string(I);
      Track->Duration = float(Seconds);
      Track->Loop = false;
      std::set<double> Times;
      for (unsigned K = 0; K < C.mNumPositionKeys; ++K) Times.insert(C.mPositionKeys[K].mTime);
      for (unsigned K = 0; K < C.mNumRotationKeys; ++K) Times.insert(C.mRotationKeys[K].mTime);
      for (unsigned K = 0; K < C.mNumScalingKeys; ++K) Times.insert(C.mScalingKeys[K].mTime);
      Times.insert(0);
      Times.insert(Anim->mDuration);
      for (double T : Times)
        Track->AddKey(float(T / Anim->mDuration), RowForm(ChannelAt(C, T)), TInterpolationType::Linear);
      Stage->AddInterpolator(Track);
    }
  }

  // Node global matrices at ASeconds (row form), by node name.
  void Globals(const aiNode* N, const aiMatrix4x4& AParent, double ATicks, std::map<std::string, aiMatrix4x4>& AOut) const {
    aiMatrix4x4 Local = N->mTransformation;
    for (unsigned I = 0; Anim && I < Anim->mNumChannels; ++I)
      if (Anim->mChannels[I]->mNodeName == N->mName) Local = ChannelAt(*Anim->mChannels[I], ATicks);
    const aiMatrix4x4 G = AParent * Local;
    AOut[N->mName.C_Str()] = G;
    for (unsigned I = 0; I < N->mNumChildren; ++I) Globals(N->mChildren[I], G, ATicks, AOut);
  }

  // The textbook linear blend of mesh AMesh at ASeconds.
  std::vector<aiVector3D> Reference(unsigned AMesh, double ASeconds) const {
    const aiScene& S = Scene.Scene();
    std::map<std::string, aiMatrix4x4> G;
    Globals(S.mRootNode, aiMatrix4x4(), ASeconds / Seconds * Anim->mDuration, G);
    const aiMesh* M = S.mMeshes[AMesh];
    std::vector<aiVector3D> Sum(M->mNumVertices);
    std::vector<float> W(M->mNumVertices, 0);
    for (unsigned B = 0; B < M->mNumBones; ++B) {
      const aiBone* Bone = M->mBones[B];
      const aiMatrix4x4 Skin = G[Bone->mName.C_Str()] * Bone->mOffsetMatrix;
      for (unsigned K = 0; K < Bone->mNumWeights; ++K) {
        const aiVertexWeight& VW = Bone->mWeights[K];
        Sum[VW.mVertexId] += (Skin * M->mVertices[VW.mVertexId]) * VW.mWeight;
        W[VW.mVertexId] += VW.mWeight;
      }
    }
    for (unsigned I = 0; I < M->mNumVertices; ++I) Sum[I] = W[I] > 0 ? Sum[I] / W[I] : M->mVertices[I];
    return Sum;
  }
};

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
