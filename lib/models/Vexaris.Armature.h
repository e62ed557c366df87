#pragma once
// The scene node of one skeleton of a model: builds the joint tree, binds the meshes its skin
// controllers deform and skins them on the CPU each time it renders (or for a bake, into the
// bake's own buffers).
#include <cstdint>
#include <mutex>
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
  // found; none found keeps the bind position). Each joint moves it with the matrices of the
  // first controller of the mesh that references that joint.
  TPoint3D SkinVertex(const TVexarisMesh* AMesh, const TVertexJoints& AEntry) const;
  void DebugOut() const;

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  bool HearsOwner() const override;

private:
  friend struct TModelDuplication;
  // How one skinned mesh is bound and the table its skinning passes run from.
  struct TMeshBinding {
    // The controllers in the order they bound the mesh, each with the first slot it filled in
    // every vertex's joint list: a slot belongs to the last controller that starts at or
    // before it, and is skinned with that controller's matrices.
    std::vector<TControllerDef*> Controllers;
    std::vector<std::vector<std::uint8_t>> FirstSlots;
    // Made from the mesh's joint list on the first pass and again when that list changed or a
    // joint went: one entry per (joint, controller) used, and per vertex its bind position and
    // influences (First[i] .. First[i + 1] into Slots and Weights).
    bool Built = false;
    const TVertexJointsList* List = nullptr;
    std::uint64_t ListVersion = 0;
    std::vector<std::pair<TVexarisJoint*, TControllerDef*>> Palette;
    std::vector<TPoint3D> Bind;
    std::vector<std::uint32_t> First;
    std::vector<std::uint32_t> Slots;
    // As stored, and divided by the vertex's sum (a vertex whose sum is no more than 0.0001
    // has no influences and keeps its bind position).
    std::vector<float> Weights;
    std::vector<float> Shares;
  };

  TVexarisJoint* CreateRootJoint(TJointDef* ARoot);
  void LinkRootJoint(TArmatureDef* ADef);
  void LinkControllers(TArmatureDef* ADef);
  void LinkMesh(TVexarisMesh* AMesh, TControllerDef* ACtrl, const std::vector<TVexarisJoint*>& ARoots,
                TTransformDef* ATarget);
  void AddMesh(TVexarisMesh* AMesh);
  // The controller whose matrices move slot ASlot of vertex AVertex (joint AJoint) of a mesh.
  static TControllerDef* SlotController(const TMeshBinding& ABinding, std::size_t AVertex, int ASlot,
                                        const TJointDef* AJoint, const TVertexJointsList* AList);
  void BuildSkinTable(TMeshBinding& ABinding, const TVertexJointsList& AList) const;
  void SkinMesh(const TVexarisMesh* AMesh, const TVertexJointsList& AList, TVertexBuffer& ABuffer, bool AUseTransform,
                const TMatrix3D& ATransform);

  std::vector<TVexarisTransform*> FSkeletons;
  std::vector<TVexarisMesh*> FMeshes;
  std::unordered_map<const TJointDef*, TVexarisJoint*> FJointMap;
  std::unordered_map<const TVexarisMesh*, TMeshBinding> FBindings;
  // The offset matrices of one pass, by palette entry. A bake and a render may skin on two
  // threads: a pass holds the lock while it uses the tables.
  std::vector<TMatrix3D> FPassMatrices;
  mutable std::mutex FSkinLock;
};

}  // namespace Vexaris
