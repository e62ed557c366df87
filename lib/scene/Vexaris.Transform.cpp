#include "scene/Vexaris.Transform.h"

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Exceptions.h"
#include "rtl/Value.h"
#include "utils/Vexaris.Utils.Math.h"

namespace Vexaris {

TVexarisTransform::TVexarisTransform(TComponent* AOwner) : TVexarisControl(AOwner) { SetHitTest(false); }

void TVexarisTransform::LoadFromDefinition(TCustomDef* ADef) {
  auto* D = dynamic_cast<TTransformDef*>(ADef);
  if (!D) throw Exception("unexpected definition - no transformdef submitted");
  SetDef(D);
  SetLocalTransformMatrix(D->Transform);
  LoadPropertiesFromDefinition(D);
}

void TVexarisTransform::LoadPropertiesFromDefinition(TTransformDef* ADef) {
  if (!ADef) return;
  const TProperties& P = ADef->Properties();
  TValue V;
  if (P.TryGetValue("FrustumCullingCheck", V)) SetFrustumCullingCheck(V.AsType<bool>());
  if (P.TryGetValue("HitTest", V)) SetHitTest(V.AsType<bool>());
  if (P.TryGetValue("Locked", V)) SetLocked(V.AsType<bool>());
  if (P.TryGetValue("Opaque", V)) SetOpaque(V.AsType<bool>());
  if (P.TryGetValue("Opacity", V)) SetOpacity(V.AsType<float>());
  if (P.TryGetValue("VisibleContextMenu", V)) SetVisibleContextMenu(V.AsType<bool>());
  if (P.TryGetValue("TwoSide", V)) TControl3D::SetTwoSide(V.AsType<bool>());
  if (P.TryGetValue("Visible", V)) SetVisible(V.AsType<bool>());
  if (P.TryGetValue("ZWrite", V)) SetZWrite(V.AsType<bool>());
  if (P.TryGetValue("Projection", V)) SetProjection(static_cast<TProjection>(V.AsOrdinal()));
  if (P.TryGetValue("Cursor", V)) SetCursor(V.AsType<int>());
  if (P.TryGetValue("DragMode", V)) SetDragMode(static_cast<TDragMode>(V.AsOrdinal()));
  if (P.TryGetValue("Position", V)) Position().SetPoint(V.AsType<TPoint3D>());
  if (P.TryGetValue("Scale", V)) Scale().SetPoint(V.AsType<TPoint3D>());
  if (P.TryGetValue("RotationAngle", V)) RotationAngle().SetPoint(V.AsType<TPoint3D>());
  if (P.TryGetValue("Width", V)) SetWidth(V.AsType<float>());
  if (P.TryGetValue("Height", V)) SetHeight(V.AsType<float>());
  if (P.TryGetValue("Depth", V)) SetDepth(V.AsType<float>());
}

void TVexarisTransform::StoreToDefinition(TCustomDef* ADef) {
  auto* D = dynamic_cast<TTransformDef*>(ADef);
  if (!D) return;
  D->Transform = LocalMatrix();
  TProperties& P = D->Properties();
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

void TVexarisTransform::SetLocalTransformMatrix(const TMatrix3D& AMatrix) {
  ApplyLocalMatrix(this, AMatrix, true, true, true, false);
  RebuildRenderingList();
  Repaint();
}

TVector3D TVexarisTransform::Rotation() const {
  const TQuaternion3D Q = EulerAnglesToQuaternion(RotationAngle().Point(), 0);
  return TVector3D::Create(Q.ImagPart.X, Q.ImagPart.Y, Q.ImagPart.Z, Q.RealPart);
}

void TVexarisTransform::SetRotation(const TVector3D& AValue) {
  const TQuaternion3D Q = TQuaternion3D::Create(TPoint3D::Create(AValue.X, AValue.Y, AValue.Z), AValue.W);
  const TPoint3D LAngles = QuaternionToEulerAngles(Q, 0);
  SetQuaternion(Q);
  RotationAngle().SetPointNoChange(LAngles);
  SetSavedRotationAngle(TPoint3D::Zero());
  RebuildLocalMatrix();
}

}  // namespace Vexaris
