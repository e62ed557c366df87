#pragma once
// The scene node of one skeleton of a model: builds the joint tree, binds the meshes its skin
// controllers deform and skins them on the CPU each time it renders (or for a bake, into the
// bake's own buffers).
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "scene/Vexaris.Transform.h"

namespace Vexaris {

class TArmatureDef;
class TControllerDef;
class TJointDef;
class TMeshDef;
class TVertexBuffer;
class TVertexJointsList;
class TVexarisAnimation;
class TVexarisJoint;
class TVexarisMesh;
class TVexarisDuplicator;
struct TModelDuplication;
struct TVertexJoints;

// Mesh definition to the buffer a skinning pass writes instead of the mesh's own.
using TVexarisMeshBuffers = std::unordered_map<const TMeshDef*, TVertexBuffer*>;

class TVexarisArmature : public TVexarisTransform {
public:
  explicit TVexarisArmature(TComponent* AOwner);
  ~TVexarisArmature() override;

  // The process-wide creation number of this armature (0 for the first).
  std::int32_t ArmatureIndex = 0;

  const std::vector<TVexarisTransform*>& Skeletons() const { return FSkeletons; }
  const std::vector<TVexarisMesh*>& Meshes() const { return FMeshes; }
  bool ShowJoints() const;
  void SetShowJoints(bool AValue);
  TAlphaColor JointsRenderColor() const;
  void SetJointsRenderColor(TAlphaColor AValue);

  virtual void PrepareSkinAnimation();
  virtual void PrepareSkinAnimationStep(TControllerDef* ACtrl);
  void LoadFromDefinition(TCustomDef* ADef) override;
  void LoadHierarchyFromDefinition(TTransformDef*) override {}
  void Render() override;
  // Takes over the source's roots, and its skinned meshes whose copies exist by now.
  void DoDuplicate(TVexarisControl* ASource, TVexarisDuplicator* ADuplicator) override;

  // The first joint linked for ADef stays.
  void LinkJoint(TJointDef* ADef, TVexarisJoint* AJoint);
  TVexarisJoint* FindJoint(const TJointDef* ADef) const;
  void CalculateInverseBindTransformMatrix(TControllerDef* ACtrl);
  // One skinning pass with the model's current animation.
  void AnimateSkin(const TVexarisMeshBuffers* AMeshBuffers);
  // One skinning pass for AAnimation (nullptr: no animation), whatever plays on the model; the
  // pass a bake runs.
  void AnimateSkinFor(TVexarisAnimation* AAnimation, const TVexarisMeshBuffers* AMeshBuffers, bool AForce);
  // The skinned position of one vertex for AMesh's bindings (weights normalised over the joints
  // found; none found keeps the bind position).
  TPoint3D SkinVertex(const TVexarisMesh* AMesh, const TVertexJoints& AEntry) const;
  void DebugOut() const;

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  friend struct TModelDuplication;
  struct TInfluence {
    TVexarisJoint* Joint;
    TControllerDef* Controller;
  };
  // Per skinned mesh: each joint definition with the joint and the controller that binds it.
  using TInfluenceMap = std::unordered_map<const TJointDef*, TInfluence>;

  TVexarisJoint* CreateRootJoint(TJointDef* ARoot);
  void LinkRootJoint(TArmatureDef* ADef);
  void LinkControllers(TArmatureDef* ADef);
  void LinkMesh(TVexarisMesh* AMesh, TControllerDef* ACtrl, const std::vector<TVexarisJoint*>& ARoots,
                TTransformDef* ATarget);
  void AddMesh(TVexarisMesh* AMesh);
  void RebuildInfluences(TVexarisMesh* AMesh, TControllerDef* ACtrl);

  std::vector<TVexarisTransform*> FSkeletons;
  std::vector<TVexarisMesh*> FMeshes;
  std::unordered_map<const TJointDef*, TVexarisJoint*> FJointMap;
  std::unordered_map<const TVexarisMesh*, TInfluenceMap> FInfluences;
};

}  // namespace Vexaris
