#pragma once
// One bone of a skeleton in the scene: a transform node that the key animations move and that
// keeps, per skin controller of its armature, the bind and offset matrices CPU skinning needs.
// Joints form a tree under an armature; each joint owns and parents its child joints.
#include <array>
#include <string>
#include <vector>

#include "rtl/Colors.h"
#include "scene/Vexaris.Transform.h"

namespace Vexaris {

class TControllerDef;
class TJointDef;
class TVertexJointsList;
class TVexarisArmature;
struct TModelDuplication;

// One matrix per skin controller index.
using TVexarisJointLocalTransform = std::array<TMatrix3D, 16>;

class TVexarisJoint : public TVexarisTransform {
public:
  explicit TVexarisJoint(TComponent* AOwner);
  ~TVexarisJoint() override;

  // The nearest armature up the parent chain through joints only; nullptr otherwise.
  TVexarisArmature* Armature() const;
  const std::vector<TVexarisJoint*>& Joints() const { return FJoints; }
  bool Skinned() const { return FSkinned; }
  bool IsSkeletonRoot() const;
  bool ShowJoint() const { return FShowJoint; }
  // Passed down the whole sub-tree.
  void SetShowJoint(bool AValue);
  TAlphaColor JointRenderColor() const { return FJointRenderColor; }
  void SetJointRenderColor(TAlphaColor AValue);
  const TPoint3D& JointRenderSize() const { return FJointRenderSize; }
  void SetJointRenderSize(const TPoint3D& AValue) { FJointRenderSize = AValue; }
  TJointDef* JointDef() const;

  virtual void RenderJoint(TContext3D* AContext);
  // Raises "invalid controller index to set LocalBindTransform in HAnim joint - max. 16
  // controllers allowed" outside 0..15.
  virtual void SetLocalBindTransformMatrix(TControllerDef* ACtrl, const TMatrix3D& AMatrix);
  // Requires a joint definition ("failed to load joint instance - definition missing").
  void LoadFromDefinition(TCustomDef* ADef) override;
  void LoadHierarchyFromDefinition(TTransformDef*) override {}
  void Render() override;
  void DoDuplicate(TVexarisControl* ASource, TVexarisDuplicator* ADuplicator) override;

  // Identity for an index outside 0..15.
  TMatrix3D GetLocalBindTransform(const TControllerDef* ACtrl) const;
  TMatrix3D GetCurrentOffsetMatrix(const TControllerDef* ACtrl) const;
  TMatrix3D GetInverseBindTransform(const TControllerDef* ACtrl) const;
  // The joint's current transform in armature space.
  TMatrix3D GetSkeletonTransformMatrix() const;
  void CalculateInverseBindTransformMatrix(TControllerDef* ACtrl, const TMatrix3D& AParentBindTransform);
  void PrepareSkinAnimationStep(TControllerDef* ACtrl);
  void ApplyJointInfoToArmature(TControllerDef* ACtrl, TVertexJointsList* AVertices, TTransformDef* ATransform);
  void PrepareSkinAnimation();

  void AddJoint(TVexarisJoint* AValue);
  // Depth first over the descendants (not this joint).
  TVexarisJoint* FindJoint(const TJointDef* ADef) const;
  void ClearJoints() { FJoints.clear(); }
  void DebugOut(const std::string& ATab) const;

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  // A joint listens for the joints it holds only.
  bool HearsOwner() const override;

private:
  friend struct TModelDuplication;
  static int CheckedIndex(const TControllerDef* ACtrl, const char* AWhat);

  TVexarisJointLocalTransform FLocalBindTransform;
  TVexarisJointLocalTransform FInverseBindTransform;
  TVexarisJointLocalTransform FCurrentOffsetMatrix;
  bool FSkinned = false;
  bool FShowJoint = false;
  TAlphaColor FJointRenderColor = TAlphaColor(0xFFFF0000);
  TPoint3D FJointRenderSize = TPoint3D::Create(0.25f, 0.25f, 0.25f);
  std::vector<TVexarisJoint*> FJoints;
};

}  // namespace Vexaris
