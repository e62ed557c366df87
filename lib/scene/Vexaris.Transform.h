#pragma once
// The scene node that carries only a transform: set from and written to a transform definition,
// its transform exposed as a matrix, a quaternion and Euler angles. The base of meshes, groups,
// segments, joints and armatures.
#include "scene/Vexaris.Control.h"

namespace Vexaris {

class TTransformDef;

class TVexarisTransform : public TVexarisControl {
public:
  explicit TVexarisTransform(TComponent* AOwner);

  // Raises Exception "unexpected definition - no transformdef submitted" for anything but a
  // transform definition; nothing of the node changes then.
  void LoadFromDefinition(TCustomDef* ADef) override;
  // Ignores anything but a transform definition.
  void StoreToDefinition(TCustomDef* ADef) override;

  // Creates the child nodes of a definition's children (descendants).
  virtual void LoadHierarchyFromDefinition(TTransformDef* ADef) = 0;
  virtual void LoadPropertiesFromDefinition(TTransformDef* ADef);
  // The local matrix as given, with Position, Scale, the quaternion and RotationAngle taken
  // from it.
  virtual void SetLocalTransformMatrix(const TMatrix3D& AMatrix);

  const TMatrix3D& TransformMatrix() const { return LocalMatrix(); }
  void SetTransformMatrix(const TMatrix3D& AValue) { SetLocalTransformMatrix(AValue); }
  // The rotation as a quaternion (X, Y, Z imaginary, W real).
  TVector3D Rotation() const;
  // Takes the quaternion as given (not normalised) into the local matrix.
  void SetRotation(const TVector3D& AValue);
  TPoint3D Angles() const { return RotationAngle().Point(); }
  void SetAngles(const TPoint3D& AValue) { RotationAngle().SetPoint(AValue); }
};

}  // namespace Vexaris
