/*
 * Loads a model with assimp and builds two things from it: a definition that can be played, and an
 * independent answer to compare the playback with. The TRealSkin constructor resamples each
 * channel of the first animation into matrix keys on the converted armature. Reference then walks
 * assimp's own node tree through Globals and blends the vertices without touching the definition.
 * Both sides take their channel matrices from ChannelAt, so an error there would show in neither.
 */
#pragma once
// A skinned model of another tool converted into a definition through assimp, with its first
// animation added as clip "Clip" (one transformation track per channel), and the textbook linear
// blend of its meshes computed from what assimp read: its bone offsets, node tree and channels.
#include <assimp/anim.h>
#include <assimp/scene.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "definitions/Vexaris.DefTypes.Utils.h"
#include "definitions/Vexaris.DefTypes.h"
#include "models/support/AssimpConverter.h"

namespace Vexaris::Testing {

template <class TKeyT, class TValue, class TLerp>
inline TValue Sample(const TKeyT* AKeys, unsigned ACount, double ATime, TLerp ALerp) {
  if (ACount == 0) return TValue();
  if (ATime <= AKeys[0].mTime) return AKeys[0].mValue;
  for (unsigned I = 0; I + 1 < ACount; ++I)
    if (ATime <= AKeys[I + 1].mTime) {
      // The earlier checks ensure ATime lies past key I, so the divisor is positive even where two
      // keys share a time. With keys at 0, 10 and 20, time 15 picks I = 1 and gives U = 0.5.
      const double U = (ATime - AKeys[I].mTime) / (AKeys[I + 1].mTime - AKeys[I].mTime);
      return ALerp(AKeys[I].mValue, AKeys[I + 1].mValue, float(U));
    }
  // Past the last key its value holds, with no extrapolation.
  return AKeys[ACount - 1].mValue;
}

// A channel's local matrix at ATicks, by assimp's own types.
inline aiMatrix4x4 ChannelAt(const aiNodeAnim& C, double ATicks) {
  const auto Lerp = [](const aiVector3D& A, const aiVector3D& B, float U) { return A + (B - A) * U; };
  const auto Slerp = [](const aiQuaternion& A, const aiQuaternion& B, float U) {
    aiQuaternion R;
    aiQuaternion::Interpolate(R, A, B, U);
    return R.Normalize();
  };
  // A channel without scaling keys needs unit scale, since Sample's empty result is a zero vector
  // and would collapse the mesh.
  const aiVector3D S = C.mNumScalingKeys ? Sample<aiVectorKey, aiVector3D>(C.mScalingKeys, C.mNumScalingKeys, ATicks, Lerp)
                                         : aiVector3D(1, 1, 1);
  const aiQuaternion R = Sample<aiQuatKey, aiQuaternion>(C.mRotationKeys, C.mNumRotationKeys, ATicks, Slerp);
  const aiVector3D T = Sample<aiVectorKey, aiVector3D>(C.mPositionKeys, C.mNumPositionKeys, ATicks, Lerp);
  return aiMatrix4x4(S, R, T);
}

struct TRealSkin {
  // Must stay declared before Def, whose initializer converts from it. It also owns what Anim
  // points to.
  TAssimpScene Scene;
  std::unique_ptr<TModelDef> Def;
  const aiAnimation* Anim = nullptr;
  double Seconds = 0;

  explicit TRealSkin(const std::string& APath) : Scene(APath), Def(ConvertWithAssimp(Scene, APath)) {
    const aiScene& S = Scene.Scene();
    Anim = S.mNumAnimations ? S.mAnimations[0] : nullptr;
    TArmatureDef* Rig = (*Def->Armatures())[0].get();
    if (!Anim) return;
    // A file may leave the rate at 0, so 25 stands in: 50 ticks then last 2 seconds.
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
      // Both ends get a key even if the channel starts late or stops early. The set sorts the
      // times and drops duplicates.
      Times.insert(0);
      Times.insert(Anim->mDuration);
      // Key times are shares of the duration: tick 5 of 20 becomes 0.25.
      for (double T : Times)
        Track->AddKey(float(T / Anim->mDuration), RowForm(ChannelAt(C, T)), TInterpolationType::Linear);
      Stage->AddInterpolator(Track);
    }
  }

  // Node global matrices at ASeconds (row form), by node name.
  void Globals(const aiNode* N, const aiMatrix4x4& AParent, double ATicks, std::map<std::string, aiMatrix4x4>& AOut) const {
    aiMatrix4x4 Local = N->mTransformation;
    // A channel replaces the node's own transformation rather than adding to it; nodes without one
    // keep theirs.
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
    // Seconds become ticks here, so an animation of nonzero length is required.
    Globals(S.mRootNode, aiMatrix4x4(), ASeconds / Seconds * Anim->mDuration, G);
    const aiMesh* M = S.mMeshes[AMesh];
    std::vector<aiVector3D> Sum(M->mNumVertices);
    std::vector<float> W(M->mNumVertices, 0);
    for (unsigned B = 0; B < M->mNumBones; ++B) {
      const aiBone* Bone = M->mBones[B];
      // The offset takes a vertex from mesh space to bone space, and the node's global matrix
      // poses it from there.
      const aiMatrix4x4 Skin = G[Bone->mName.C_Str()] * Bone->mOffsetMatrix;
      for (unsigned K = 0; K < Bone->mNumWeights; ++K) {
        const aiVertexWeight& VW = Bone->mWeights[K];
        Sum[VW.mVertexId] += (Skin * M->mVertices[VW.mVertexId]) * VW.mWeight;
        W[VW.mVertexId] += VW.mWeight;
      }
    }
    // Dividing by the weight sum keeps weights such as 0.5 and 0.4 from shrinking the result;
    // unweighted vertices stay at their bind position.
    for (unsigned I = 0; I < M->mNumVertices; ++I) Sum[I] = W[I] > 0 ? Sum[I] / W[I] : M->mVertices[I];
    return Sum;
  }
};

}  // namespace Vexaris::Testing
