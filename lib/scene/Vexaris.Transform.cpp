/*
 * Carries a scene node's state to and from a transform definition and converts its rotation
 * between Euler angles and a quaternion. Loading attaches the definition, applies its matrix and
 * then its properties, so a Position, Scale or RotationAngle among them is set on top of what the
 * matrix gave. Storing writes the local matrix and the same keys back, so a key renamed on one
 * side has to be renamed on the other.
 */
#include "scene/Vexaris.Transform.h"

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Exceptions.h"
#include "rtl/Value.h"
#include "utils/Vexaris.Utils.Math.h"

namespace Vexaris {

TVexarisTransform::TVexarisTransform(TComponent* AOwner) : TVexarisControl(AOwner) { SetHitTest(false); }

void TVexarisTransform::LoadFromDefinition(TCustomDef* ADef) {
  // A null ADef casts to null as well and raises too. The check stands before SetDef so that a
  // wrong type cannot leave the node half loaded.
  auto* D = dynamic_cast<TTransformDef*>(ADef);
  if (!D) throw Exception("unexpected definition - no transformdef submitted");
  SetDef(D);
  SetLocalTransformMatrix(D->Transform);
  // Virtual, so a derived class can read further keys here, with the definition and the matrix
  // already in place.
  LoadPropertiesFromDefinition(D);
}

void TVexarisTransform::LoadPropertiesFromDefinition(TTransformDef* ADef) {
  if (!ADef) return;
  const TProperties& P = ADef->Properties();
  P.Apply("FrustumCullingCheck", [&](const TValue& V) { SetFrustumCullingCheck(V.AsType<bool>()); });
  P.Apply("HitTest", [&](const TValue& V) { SetHitTest(V.AsType<bool>()); });
  P.Apply("Locked", [&](const TValue& V) { SetLocked(V.AsType<bool>()); });
  P.Apply("Opaque", [&](const TValue& V) { SetOpaque(V.AsType<bool>()); });
  P.Apply("Opacity", [&](const TValue& V) { SetOpacity(V.AsType<float>()); });
  P.Apply("VisibleContextMenu", [&](const TValue& V) { SetVisibleContextMenu(V.AsType<bool>()); });
  // The qualified call goes to the base setter even if a derived class overrides SetTwoSide.
  P.Apply("TwoSide", [&](const TValue& V) { TControl3D::SetTwoSide(V.AsType<bool>()); });
  P.Apply("Visible", [&](const TValue& V) { SetVisible(V.AsType<bool>()); });
  P.Apply("ZWrite", [&](const TValue& V) { SetZWrite(V.AsType<bool>()); });
  // Enums travel as their ordinals, here and for DragMode, so reordering the enum's values would
  // change the meaning of stored definitions.
  P.Apply("Projection", [&](const TValue& V) { SetProjection(static_cast<TProjection>(V.AsOrdinal())); });
  P.Apply("Cursor", [&](const TValue& V) { SetCursor(V.AsType<int>()); });
  P.Apply("DragMode", [&](const TValue& V) { SetDragMode(static_cast<TDragMode>(V.AsOrdinal())); });
  P.Apply("Position", [&](const TValue& V) { Position().SetPoint(V.AsType<TPoint3D>()); });
  P.Apply("Scale", [&](const TValue& V) { Scale().SetPoint(V.AsType<TPoint3D>()); });
  P.Apply("RotationAngle", [&](const TValue& V) { RotationAngle().SetPoint(V.AsType<TPoint3D>()); });
  P.Apply("Width", [&](const TValue& V) { SetWidth(V.AsType<float>()); });
  P.Apply("Height", [&](const TValue& V) { SetHeight(V.AsType<float>()); });
  P.Apply("Depth", [&](const TValue& V) { SetDepth(V.AsType<float>()); });
}

void TVexarisTransform::StoreToDefinition(TCustomDef* ADef) {
  auto* D = dynamic_cast<TTransformDef*>(ADef);
  if (!D) return;
  D->Transform = LocalMatrix();
  TProperties& P = D->Properties();
  // Written for other readers of the definition: LoadPropertiesFromDefinition does not apply this
  // key.
  P.AddOrSetValue("ExtendedClassName", TValue::From(QualifiedClassName()));
  P.AddOrSetValue("FrustumCullingCheck", TValue::From(FrustumCullingCheck()));
  P.AddOrSetValue("HitTest", TValue::From(HitTest()));
  P.AddOrSetValue("Locked", TValue::From(Locked()));
  P.AddOrSetValue("Opaque", TValue::From(Opaque()));
  P.AddOrSetValue("Opacity", TValue::From(Opacity()));
  P.AddOrSetValue("VisibleContextMenu", TValue::From(VisibleContextMenu()));
  P.AddOrSetValue("TwoSide", TValue::From(TwoSide()));
  P.AddOrSetValue("Visible", TValue::From(Visible()));
  P.AddOrSetValue("ZWrite", TValue::From(ZWrite()));
  P.AddOrSetValue("Projection", TValue::From(int(Projection())));
  P.AddOrSetValue("Cursor", TValue::From(Cursor()));
  P.AddOrSetValue("DragMode", TValue::From(int(DragMode())));
  P.AddOrSetValue("Position", TValue::From(Position().Point()));
  P.AddOrSetValue("Scale", TValue::From(Scale().Point()));
  P.AddOrSetValue("RotationAngle", TValue::From(RotationAngle().Point()));
  P.AddOrSetValue("Width", TValue::From(Width()));
  P.AddOrSetValue("Height", TValue::From(Height()));
  P.AddOrSetValue("Depth", TValue::From(Depth()));
}

// LoadFromDefinition and SetTransformMatrix both come through here, so an override covers both.
void TVexarisTransform::SetLocalTransformMatrix(const TMatrix3D& AMatrix) {
  ApplyLocalMatrix(this, AMatrix, true, true, true, false);
  RebuildRenderingList();
  Repaint();
}

// Computed from RotationAngle, not from the stored quaternion; zero angles give the identity (0,
// 0, 0, 1).
TVector3D TVexarisTransform::Rotation() const {
  const TQuaternion3D Q = EulerAnglesToQuaternion(RotationAngle().Point(), 0);
  return TVector3D::Create(Q.ImagPart.X, Q.ImagPart.Y, Q.ImagPart.Z, Q.RealPart);
}

void TVexarisTransform::SetRotation(const TVector3D& AValue) {
  const TQuaternion3D Q = TQuaternion3D::Create(TPoint3D::Create(AValue.X, AValue.Y, AValue.Z), AValue.W);
  // Uses the same second argument as Rotation(), since the two conversions have to agree for the
  // rotation to read back.
  const TPoint3D LAngles = QuaternionToEulerAngles(Q, 0);
  SetQuaternion(Q);
  RotationAngle().SetPointNoChange(LAngles);
  SetSavedRotationAngle(TPoint3D::Zero());
  // Comes last, once the quaternion, the angles and the saved angle agree.
  RebuildLocalMatrix();
}

}  // namespace Vexaris
