/*
 * Keeps a tree of 3D controls consistent: a change of position, scale or rotation rebuilds that
 * control's local matrix, marks the absolute matrices below it stale and asks the viewport for a
 * frame. Absolute matrices and their inverses are computed when they are read, by multiplying up
 * through the 3D parents. Drawing runs the other way, from RenderInternal down through a cached
 * list of visible children, each setting its own matrix on the context before it draws. Ray tests
 * carry a world ray through the inverse matrix and meet the control in local space. Camera and
 * proxy also point at controls they do not own, and rely on free notifications to drop those
 * pointers in time.
 */
#include "gfx/Controls3D.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "gfx/Rotation3D.h"
#include "rtl/CachedCast.h"
#include "rtl/ClassRegistry.h"
#include "rtl/ListSearch.h"
#include "rtl/Reflection.h"
#include "rtl/WorkCount.h"
#include "ui/FormStreaming.h"

namespace Vexaris {

float GlobalDistance = 0;
TProjection GlobalProjection = TProjection::Camera;

// ---- reflection (property paths of animations and streaming) ---------------------------------

void RegisterControls3DReflection() {
  static std::once_flag Once;
  // Every control constructor comes through here, so the flag keeps the classes from being
  // registered twice, and a second thread waits until the first has finished.
  std::call_once(Once, [] {
    // Each coordinate is stored when it differs from the point's own default (Scale: 1).
    const auto AxisStored = [](int AAxis) {
      // AAxis is captured by value because the predicate outlives this call. Comparing with the
      // point's own default lets one rule serve all the points: an X of 1 is stored for Position
      // but left out for Scale.
      return [AAxis](const TObject* AObject) {
        const auto* P = dynamic_cast<const TPosition3D*>(AObject);
        return P->Point()[AAxis] != P->DefaultValue()[AAxis];
      };
    };
    TReflection::RegisterClass<TPosition3D>()
        .Published("X", &TPosition3D::SetX, &TPosition3D::X).StoredIf(AxisStored(0))
        .Published("Y", &TPosition3D::SetY, &TPosition3D::Y).StoredIf(AxisStored(1))
        .Published("Z", &TPosition3D::SetZ, &TPosition3D::Z).StoredIf(AxisStored(2));
    const auto PositionOf = [](TPosition3D& (TControl3D::*AGetter)()) {
      // Hands out the point that lives inside the control, so a path such as Position.X ends in
      // the point's own setter and fires its change event. The const_cast is needed because the
      // getter type selects the non-const overload.
      return [AGetter](const TObject* AObject) {
        auto* C = const_cast<TControl3D*>(dynamic_cast<const TControl3D*>(AObject));
        return TValue::From(static_cast<TObject*>(&(C->*AGetter)()));
      };
    };
    // The defaults below equal the field initialisers of the class (Width 1, Visible true, Cursor
    // 0). Change both together, or a value left out as default would come back different.
    TReflection::RegisterClass<TControl3D>()
        .AddProperty({"Position", nullptr, PositionOf(&TControl3D::Position)})
        .AddProperty({"Scale", nullptr, PositionOf(&TControl3D::Scale)})
        .AddProperty({"RotationAngle", nullptr, PositionOf(&TControl3D::RotationAngle)})
        .Property("Width", &TControl3D::SetWidth, &TControl3D::Width)
        .Property("Height", &TControl3D::SetHeight, &TControl3D::Height)
        .Property("Depth", &TControl3D::SetDepth, &TControl3D::Depth)
        .Property("Opacity", &TControl3D::SetOpacity, &TControl3D::Opacity)
        // streaming
        .Publish("Position").Publish("Scale").Publish("RotationAngle")
        .Publish("Width").Default(1.0).Publish("Height").Default(1.0).Publish("Depth").Default(1.0)
        .Publish("Opacity").Default(1.0)
        .Published("Visible", &TControl3D::SetVisible, &TControl3D::Visible).Default(true)
        .Published("Opaque", &TControl3D::SetOpaque, &TControl3D::Opaque).Default(false)
        .Published("ZWrite", &TControl3D::SetZWrite, &TControl3D::ZWrite).Default(true)
        .Published("TwoSide", &TControl3D::SetTwoSide, &TControl3D::TwoSide).Default(false)
        .Published("Projection", &TControl3D::SetProjection, &TControl3D::Projection).Default(TProjection::Camera)
        .Published("Locked", &TControl3D::SetLocked, &TControl3D::Locked).Default(false)
        .Published("HitTest", &TControl3D::SetHitTest, &TControl3D::HitTest).Default(true)
        .Published("VisibleContextMenu", &TControl3D::SetVisibleContextMenu, &TControl3D::VisibleContextMenu)
        .Default(true)
        .Published("Cursor", &TControl3D::SetCursor, &TControl3D::Cursor).Default(0)
        .Published("DragMode", &TControl3D::SetDragMode, &TControl3D::DragMode).Default(TDragMode::dmManual)
        .PublishedBy<TControl3D>(
            "OnRender", [](TControl3D& C, std::function<void(TObject*, TContext3D*)> V) { C.OnRender = std::move(V); },
            [](const TControl3D& C) { return C.OnRender; });
    TReflection::RegisterClass<TCamera, TControl3D>()
        .Property("AngleOfView", &TCamera::SetAngleOfView, &TCamera::AngleOfView)
        .Publish("AngleOfView").Default(45.0)
        .Published("Target", &TCamera::SetTarget, &TCamera::Target);
    TReflection::RegisterClass<TDummy, TControl3D>();
    TReflection::RegisterClass<TLight, TControl3D>()
        .Published("Color", &TLight::SetColor, &TLight::Color).Default(TAlphaColor(0xFFFFFFFF))
        .WithIdents(AlphaColorIdents())
        .Published("LightType", &TLight::SetLightType, &TLight::LightType).Default(TLightType::Directional)
        .Published("Enabled", &TLight::SetEnabled, &TLight::Enabled).Default(true)
        .Published("SpotCutOff", &TLight::SetSpotCutOff, &TLight::SpotCutOff).Default(180.0)
        .Published("SpotExponent", &TLight::SetSpotExponent, &TLight::SpotExponent).Default(0.0);
    TReflection::RegisterClass<TProxyObject, TControl3D>()
        .Published("SourceObject", &TProxyObject::SetSourceObject, &TProxyObject::SourceObject);
    // Classes that forms create by name.
    TClassRegistry::RegisterClass<TControl3D>("Vexaris.Controls3D.TControl3D");
    TClassRegistry::RegisterClass<TDummy>("Vexaris.Controls3D.TDummy");
    TClassRegistry::RegisterClass<TCamera>("Vexaris.Controls3D.TCamera");
    TClassRegistry::RegisterClass<TLight>("Vexaris.Controls3D.TLight");
    TClassRegistry::RegisterClass<TProxyObject>("Vexaris.Controls3D.TProxyObject");
  });
}

// ---- TPosition3D ------------------------------------------------------------------------------

TPosition3D::TPosition3D(const TPoint3D& ADefaultValue) : FPoint(ADefaultValue), FDefaultValue(ADefaultValue) {}

// The value is stored before the event, so a handler reads the new coordinate. An axis handler
// replaces OnChange for that axis: on a control's Position, where OnChange rebuilds the matrix,
// SetX no longer reaches the rebuild once OnChangeX is assigned.
void TPosition3D::SetAxis(int AAxis, float AValue, const TNotifyEvent& AEvent) {
  if (FPoint[AAxis] == AValue) return;
  FPoint[AAxis] = AValue;
  if (AEvent) AEvent(this);
  else if (OnChange) OnChange(this);
}

void TPosition3D::SetX(float AValue) { SetAxis(0, AValue, OnChangeX); }
void TPosition3D::SetY(float AValue) { SetAxis(1, AValue, OnChangeY); }
void TPosition3D::SetZ(float AValue) { SetAxis(2, AValue, OnChangeZ); }

// Going from (0, 0, 0) to (1, 2, 3) here makes the owner rebuild its matrix once; the three axis
// setters would make it do so three times.
void TPosition3D::SetPoint(const TPoint3D& AValue) {
  if (FPoint == AValue) return;
  FPoint = AValue;
  if (OnChange) OnChange(this);
}

void TPosition3D::Assign(const TPersistent* ASource) {
  // Only the value is copied; the default and the handlers of this point stay. Going through
  // SetPoint keeps the owner informed.
  if (const auto* P = dynamic_cast<const TPosition3D*>(ASource)) SetPoint(P->FPoint);
  else TPersistent::Assign(ASource);
}

// ---- TControl3D -------------------------------------------------------------------------------

TControl3D::TControl3D(TComponent* AOwner) : TFmxObject(AOwner) {
  RegisterControls3DReflection();
  // The points are members, so their handlers can capture this. Position and Scale share a handler
  // because neither affects the quaternion, while a new angle must rebuild it first.
  FPosition.OnChange = [this](TObject* S) { PositionChanged(S); };
  FScale.OnChange = [this](TObject* S) { PositionChanged(S); };
  FRotationAngle.OnChange = [this](TObject* S) { RotationChanged(S); };
}

TControl3D::~TControl3D() {
  Destroying();
  // Leave the parent while still a 3D control, so its hooks see what is leaving.
  if (Parent()) SetParent(nullptr);
  // The handlers captured this, so they are cut off before the control goes away.
  FPosition.OnChange = nullptr;
  FScale.OnChange = nullptr;
  FRotationAngle.OnChange = nullptr;
}

void TControl3D::PositionChanged(TObject*) { RebuildLocalMatrix(); }

void TControl3D::RotationChanged(TObject*) {
  // The quaternion must be ready before RebuildLocalMatrix, which reads it and not the angles. A
  // quaternion set directly therefore survives changes of Position and Scale, and is replaced at
  // the next change of angle.
  FQuaternion = TQuaternion3D::Create(EulerRotationMatrix(FRotationAngle.Point(), 0));
  FSavedRotationAngle = FRotationAngle.Point();
  RebuildLocalMatrix();
}

void TControl3D::ResetRotationAngle() {
  FQuaternion = TQuaternion3D::Identity();
  FSavedRotationAngle = TPoint3D::Zero();
  // The silent setter avoids a second rebuild through RotationChanged; the one below always runs,
  // even when the angles were already zero and only the quaternion had been set.
  FRotationAngle.SetPointNoChange(TPoint3D::Zero());
  RebuildLocalMatrix();
}

// Row vectors take the factors from left to right: scale, then rotation, then translation. With
// scale 2, no rotation and position (5, 0, 0), the local point (1, 0, 0) becomes (2, 0, 0) and
// then (7, 0, 0).
void TControl3D::RebuildLocalMatrix() {
  if (ComponentState().Contains(csDestroying)) return;
  TMatrix3D M = TMatrix3D::Identity();
  const TPoint3D& S = FScale.Point();
  // Near-identity parts are left out, so tiny noise does not disturb an exact matrix.
  if (std::fabs(S.X - 1) > 1e-4f || std::fabs(S.Y - 1) > 1e-4f || std::fabs(S.Z - 1) > 1e-4f)
    M = M * TMatrix3D::CreateScaling(S);
  M = M * TMatrix3D(FQuaternion);
  // The limit decides for the whole vector, not per axis: (0.0005, 0, 0) counts as the origin, but
  // (0.0005, 2, 0) is applied in full. The scale test above works the same way.
  const TPoint3D& P = FPosition.Point();
  if (std::fabs(P.X) > 0.001f || std::fabs(P.Y) > 0.001f || std::fabs(P.Z) > 0.001f)
    M = M * TMatrix3D::CreateTranslation(P);
  FLocalMatrix = M;
  MatrixChanged();
}

// The matrix lasts until the next change of Position, Scale or RotationAngle, which rebuilds it
// from those properties.
void TControl3D::SetLocalMatrix(const TMatrix3D& AMatrix) {
  FLocalMatrix = AMatrix;
  MatrixChanged();
}

void TControl3D::MatrixChanged() {
  // Marking comes first, so a viewport that draws at once on the repaint request does not use old
  // matrices.
  RecalcAbsolute();
  Repaint();
}

// Descends through direct 3D children only, matching AbsoluteMatrix, which takes a parent into
// account only when it is a 3D control. It does not stop at a control already marked.
void TControl3D::RecalcAbsolute() {
  FRecalcAbsolute = true;
  FRecalcInvAbsolute = true;
  for (TFmxObject* C : ChildrenList())
    if (auto* C3 = CachedCast<TControl3D>(C)) C3->RecalcAbsolute();
}

// Reading a control also refreshes its stale ancestors, but each clears only its own flag, so
// siblings stay marked until they are read. This depends on RecalcAbsolute having marked the whole
// subtree after a change.
const TMatrix3D& TControl3D::AbsoluteMatrix() const {
  if (FRecalcAbsolute) {
    const auto* P = CachedCast<const TControl3D>(Parent());
    FAbsoluteMatrix = P ? FLocalMatrix * P->AbsoluteMatrix() : FLocalMatrix;
    FRecalcAbsolute = false;
    FRecalcInvAbsolute = true;
  }
  return FAbsoluteMatrix;
}

const TMatrix3D& TControl3D::InvAbsoluteMatrix() const {
  // Must come before the flag test, because recalculating the absolute matrix marks the inverse
  // stale.
  const TMatrix3D& A = AbsoluteMatrix();
  if (FRecalcInvAbsolute) {
    FAbsoluteSingular = !A.TryInverse(FInvAbsoluteMatrix);
    // Callers that do not look at FAbsoluteSingular, such as AbsoluteToLocal3D, then get their
    // point back unchanged.
    if (FAbsoluteSingular) FInvAbsoluteMatrix = TMatrix3D::Identity();
    FRecalcInvAbsolute = false;
  }
  return FInvAbsoluteMatrix;
}

TPoint3D TControl3D::AbsolutePosition() const {
  // With row vectors the translation sits in the fourth row, which is where the local origin
  // lands.
  const TMatrix3D& M = AbsoluteMatrix();
  return TPoint3D::Create(M.m41, M.m42, M.m43);
}

// Position is relative to the parent, so the world point is first brought into the parent's space.
// Under a parent moved by (10, 0, 0), asking for (12, 0, 0) sets Position to (2, 0, 0).
void TControl3D::SetAbsolutePosition(const TPoint3D& AValue) {
  const auto* P = CachedCast<const TControl3D>(Parent());
  FPosition.SetPoint(P ? P->AbsoluteToLocal3D(AValue) : AValue);
}

// Normalizing removes the size of the scale but not its sign, so a negative scale still turns the
// axis round. The same holds for AbsoluteUp and AbsoluteDirection.
TPoint3D TControl3D::AbsoluteLeft() const {
  const TMatrix3D& M = AbsoluteMatrix();
  return TPoint3D::Create(M.m11, M.m12, M.m13).Normalize();
}

TPoint3D TControl3D::AbsoluteUp() const {
  const TMatrix3D& M = AbsoluteMatrix();
  return TPoint3D::Create(M.m21, M.m22, M.m23).Normalize();
}

TPoint3D TControl3D::AbsoluteDirection() const {
  const TMatrix3D& M = AbsoluteMatrix();
  return TPoint3D::Create(M.m31, M.m32, M.m33).Normalize();
}

TPoint3D TControl3D::LocalToAbsolute3D(const TPoint3D& APoint) const { return APoint * AbsoluteMatrix(); }
TPoint3D TControl3D::AbsoluteToLocal3D(const TPoint3D& APoint) const { return APoint * InvAbsoluteMatrix(); }

// Size is not part of the matrix, so nothing is recalculated here. SizeChanged3D runs before the
// repaint so that a descendant can adapt first; Height and Depth follow the same order.
void TControl3D::SetWidth(float AValue) {
  if (FWidth == AValue) return;
  FWidth = AValue;
  SizeChanged3D();
  Repaint();
}

void TControl3D::SetHeight(float AValue) {
  if (FHeight == AValue) return;
  FHeight = AValue;
  SizeChanged3D();
  Repaint();
}

void TControl3D::SetDepth(float AValue) {
  if (FDepth == AValue) return;
  FDepth = AValue;
  SizeChanged3D();
  Repaint();
}

void TControl3D::SetVisible(bool AValue) {
  if (FVisible == AValue) return;
  // Stored before the parent's list is touched, since a rebuild of that list reads Visible to
  // decide who belongs in it.
  FVisible = AValue;
  if (auto* P = CachedCast<TControl3D>(Parent())) {
    if (!P->FRenderingListFollows) P->RebuildRenderingList();
    else if (FVisible) P->ListChild(this, Index());
    else P->UnlistChild(this);
  }
  // Hiding must also clear what was drawn, so the request goes out either way.
  RequestRender();
}

void TControl3D::SetOpaque(bool AValue) {
  if (FOpaque == AValue) return;
  FOpaque = AValue;
  Repaint();
}

void TControl3D::SetOpacity(float AValue) {
  // Clamping before the comparison makes 1.5 on a fully opaque control no change, so no frame is
  // requested.
  AValue = std::clamp(AValue, 0.0f, 1.0f);
  if (FOpacity == AValue) return;
  FOpacity = AValue;
  Repaint();
}

void TControl3D::SetZWrite(bool AValue) {
  if (FZWrite == AValue) return;
  FZWrite = AValue;
  Repaint();
}

void TControl3D::SetTwoSide(bool AValue) {
  if (FTwoSide == AValue) return;
  FTwoSide = AValue;
  Repaint();
}

void TControl3D::SetProjection(TProjection AValue) {
  if (FProjection == AValue) return;
  FProjection = AValue;
  Repaint();
}

void TControl3D::SetNewViewport(IViewport3D* AViewport) {
  FViewport = AViewport;
  for (TFmxObject* C : ChildrenList())
    if (auto* C3 = CachedCast<TControl3D>(C)) C3->SetNewViewport(AViewport);
}

void TControl3D::ParentChanged() {
  TFmxObject::ParentChanged();
  // A 3D parent passes on its own viewport; any other parent may be the viewport itself. Without a
  // parent the result is nullptr, which detaches the whole subtree.
  IViewport3D* V = nullptr;
  if (auto* P3 = CachedCast<TControl3D>(Parent())) V = P3->Viewport();
  else V = dynamic_cast<IViewport3D*>(Parent());
  SetNewViewport(V);
  // The local matrix stays as it was, so under a new parent the control keeps its relative place
  // and its world position may change.
  RecalcAbsolute();
}

void TControl3D::ChangeChildren(const TChildrenChange& AChange) {
  TFmxObject::ChangeChildren(AChange);
  if (!FRenderingListFollows) {
    RebuildRenderingList();
  } else if (auto* C = CachedCast<TControl3D>(AChange.Object); C && C->Visible()) {
    // A move inside the list has both indices, so the child is taken out before it is put back and
    // never stands there twice. Hidden children are not listed and need neither step.
    if (AChange.OldIndex >= 0) UnlistChild(C);
    if (AChange.NewIndex >= 0) ListChild(C, AChange.NewIndex);
  }
  Repaint();
}

void TControl3D::RebuildRenderingList() {
  FRenderingList.clear();
  for (TFmxObject* C : ChildrenList()) {
    WorkCount::Add(WorkCount::TWork::NodesVisited);
    if (auto* C3 = CachedCast<TControl3D>(C); C3 && C3->Visible()) FRenderingList.push_back(C3);
  }
  FRenderingListFollows = true;
}

// For children A, B, C, D with B hidden, the list is A, C, D. When B is shown, the search starts
// at index 2, finds C, and B goes in before it, which restores child order.
void TControl3D::ListChild(TControl3D* AChild, int AIndex) {
  const auto& L = ChildrenList();
  if (AIndex < 0 || std::size_t(AIndex) >= L.size() || L[std::size_t(AIndex)] != AChild) {
    // A hook moved the children on before this was told: take them as they are now.
    RebuildRenderingList();
    return;
  }
  // Before the next listed child; appending (the usual case) looks at nothing.
  const TControl3D* LNext = nullptr;
  for (std::size_t I = std::size_t(AIndex) + 1; I < L.size() && !LNext; ++I) {
    WorkCount::Add(WorkCount::TWork::NodesVisited);
    if (const auto* C = CachedCast<TControl3D>(L[I]); C && C->Visible()) LNext = C;
  }
  auto& R = FRenderingList;
  // A negative LAt covers both no later visible child and one that is not listed yet; in either
  // case AChild goes to the end.
  const std::ptrdiff_t LAt = LNext ? FindFromBothEnds(R, LNext) : -1;
  R.insert(LAt < 0 ? R.end() : R.begin() + LAt, AChild);
}

void TControl3D::UnlistChild(const TControl3D* AChild) {
  auto& R = FRenderingList;
  if (const std::ptrdiff_t LAt = FindFromBothEnds(R, AChild); LAt >= 0) R.erase(R.begin() + LAt);
}

// The walk starts at the control itself and passes through ancestors that are not 3D controls
// without stopping at them.
bool TControl3D::IsUpdating() const {
  for (const TFmxObject* P = this; P; P = P->Parent())
    if (const auto* C = CachedCast<const TControl3D>(P); C && C->FUpdating > 0) return true;
  return false;
}

void TControl3D::EndUpdate() {
  // An EndUpdate without a BeginUpdate is ignored, so the count cannot go below zero.
  if (FUpdating == 0) return;
  if (--FUpdating > 0) return;
  if (FRenderPending) {
    // Cleared first, then sent through RequestRender again: if an ancestor is still updating, the
    // request moves up to it instead of reaching the viewport.
    FRenderPending = false;
    RequestRender();
  }
}

void TControl3D::Repaint() {
  if (!FVisible) return;
  RequestRender();
}

void TControl3D::RequestRender() {
  // Without a viewport the request is dropped, not kept pending.
  if (!FViewport) return;
  // The outermost updating control collects the request for its EndUpdate.
  TControl3D* LOutermost = nullptr;
  // The loop does not stop at the first match, so the topmost updating control wins. If parent and
  // child are both updating, the child's EndUpdate finds nothing pending and the parent's sends
  // the single request.
  for (TFmxObject* P = this; P; P = P->Parent())
    if (auto* C = CachedCast<TControl3D>(P); C && C->FUpdating > 0) LOutermost = C;
  if (LOutermost) LOutermost->FRenderPending = true;
  else FViewport->NeedRender();
}

void TControl3D::RenderInternal() {
  if (!FVisible) return;
  TContext3D* C = Context();
  if (!C) return;
  // Render and OnRender draw in local coordinates and need this matrix in place. It is not
  // restored after the children, so the context is left with the matrix of whichever control set
  // it last.
  C->SetMatrix(AbsoluteMatrix());
  Render();
  if (OnRender) OnRender(this, C);
  DrawChildren();
}

void TControl3D::DrawChildren() {
  // A copy: a render step may change the children.
  const std::vector<TControl3D*> L = FRenderingList;
  // An earlier sibling's render step may have removed a control from the tree, so membership is
  // checked before the copied pointer is used. Children added meanwhile wait for the next pass.
  for (TControl3D* C : L)
    if (IsChild(C)) C->RenderInternal();
}

bool TControl3D::LocalRayCast(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection) const {
  // Slab test against the box of the control's size.
  const float Half[3] = {FWidth / 2, FHeight / 2, FDepth / 2};
  // TMin and TMax bound the part of the ray inside all slabs so far, in multiples of ARayDir,
  // which need not have unit length. For a unit box and a ray from (0, 0, -5) along (0, 0, 1), the
  // Z slab gives 4.5 to 5.5, so the hit is at Z = -0.5.
  double TMin = -std::numeric_limits<double>::infinity(), TMax = std::numeric_limits<double>::infinity();
  for (int I = 0; I < 3; ++I) {
    const double O = ARayPos[I], D = ARayDir[I];
    // A ray parallel to this pair of faces never crosses them, and dividing by D would be
    // meaningless. It can only hit if it already runs between them; lying on a face counts.
    if (std::fabs(D) < 1e-12) {
      if (O < -Half[I] || O > Half[I]) return false;
      continue;
    }
    double T1 = (-Half[I] - O) / D, T2 = (Half[I] - O) / D;
    // A negative direction meets the far face first, so the pair is put in order.
    if (T1 > T2) std::swap(T1, T2);
    TMin = std::max(TMin, T1);
    TMax = std::min(TMax, T2);
    if (TMin > TMax) return false;
  }
  // The whole box lies behind the start of the ray.
  if (TMax < 0) return false;
  // A negative TMin means the ray starts inside the box, so the exit point is reported: from the
  // centre of a unit box along Z the range is -0.5 to 0.5, and the hit is at 0.5.
  const double T = TMin >= 0 ? TMin : TMax;
  AIntersection = ARayPos + ARayDir * T;
  return true;
}

bool TControl3D::RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection) const {
  // This call also refreshes FAbsoluteSingular, so it has to come before the test below.
  const TMatrix3D& Inv = InvAbsoluteMatrix();
  // A control flattened to nothing (a zero scale) has no inside for a ray to reach.
  if (FAbsoluteSingular) return false;
  const TPoint3D LPos = ARayPos * Inv;
  // The zero fourth component keeps the translation out of the direction. The result is not
  // normalized, and LocalRayCast does not need it to be.
  const TVector3D D = TVector3D::Create(ARayDir, 0.0f) * Inv;
  TPoint3D LHit;
  if (!LocalRayCast(LPos, TPoint3D::Create(D.X, D.Y, D.Z), LHit)) return false;
  AIntersection = LocalToAbsolute3D(LHit);
  return true;
}

// ---- TCamera ----------------------------------------------------------------------------------

TCamera::TCamera(TComponent* AOwner) : TControl3D(AOwner) {}

// Ends the link, so the target does not go on to notify a camera that no longer exists.
TCamera::~TCamera() { SetTarget(nullptr); }

void TCamera::SetAngleOfView(float AValue) {
  if (FAngleOfView == AValue) return;
  FAngleOfView = AValue;
  Repaint();
}

void TCamera::SetTarget(TControl3D* AValue) {
  if (FTarget == AValue) return;
  // The old link is removed before the new one is made, so the camera is registered only with its
  // present target.
  if (FTarget) FTarget->RemoveFreeNotification(this);
  FTarget = AValue;
  if (FTarget) FTarget->FreeNotification(this);
  Repaint();
}

// With a target, the camera's own rotation counts only through its up vector. Without one, the
// inverse moves the world into camera space: for an unrotated camera at (0, 0, 10), the world
// origin lands at (0, 0, -10).
TMatrix3D TCamera::CameraMatrix() const {
  if (FTarget)
    return TMatrix3D::CreateLookAtRH(AbsolutePosition(), FTarget->AbsolutePosition(), AbsoluteUp());
  return InvAbsoluteMatrix();
}

void TCamera::Notification(TComponent* AComponent, TOperation AOperation) {
  TControl3D::Notification(AComponent, AOperation);
  // The target is held by a plain pointer, which has to be given up when the target is removed.
  if (AOperation == opRemove) LetGo(FTarget, AComponent);
}

// ---- TLight -----------------------------------------------------------------------------------

TLight::TLight(TComponent* AOwner) : TControl3D(AOwner) {}

void TLight::SetLightType(TLightType AValue) {
  if (FLightType == AValue) return;
  FLightType = AValue;
  Repaint();
}

void TLight::SetColor(TAlphaColor AValue) {
  if (FColor == AValue) return;
  FColor = AValue;
  Repaint();
}

void TLight::SetEnabled(bool AValue) {
  if (FEnabled == AValue) return;
  FEnabled = AValue;
  Repaint();
}

void TLight::SetSpotCutOff(float AValue) {
  if (FSpotCutOff == AValue) return;
  FSpotCutOff = AValue;
  Repaint();
}

void TLight::SetSpotExponent(float AValue) {
  if (FSpotExponent == AValue) return;
  FSpotExponent = AValue;
  Repaint();
}

TLightDescription TLight::LightDescription() const {
  // Position and direction come from the absolute matrix at the time of the call, so the result is
  // a snapshot to fetch again after the light or an ancestor moves. A disabled light is described
  // too, with its flag off.
  return TLightDescription::Create(FEnabled, FColor, FLightType, FSpotCutOff, FSpotExponent, AbsolutePosition(),
                                   AbsoluteDirection());
}

void TLight::Render() {
  if (!ComponentState().Contains(csDesigning)) return;
  TContext3D* C = Context();
  if (!C || !C->ContextClass() || !C->ContextClass()->Valid()) return;
  C->FillCube(TPoint3D::Create(0, 0, 0), TPoint3D::Create(0.3f, 0.3f, 0.3f), 1, FColor);
  // RenderInternal has already set the light's matrix, so the origin is the light itself and local
  // +Z is the axis that AbsoluteDirection reports.
  if (FLightType != TLightType::Point) C->DrawLine(TPoint3D::Create(0, 0, 0), TPoint3D::Create(0, 0, 1.5f), 1, FColor);
}

// ---- TProxyObject -----------------------------------------------------------------------------

TProxyObject::~TProxyObject() { SetSourceObject(nullptr); }

void TProxyObject::SetSourceObject(TControl3D* AValue) {
  // A proxy of itself is treated as having no source. Longer loops are accepted here and stopped
  // by FRendering.
  if (AValue == this) AValue = nullptr;
  if (FSourceObject == AValue) return;
  if (FSourceObject) FSourceObject->RemoveFreeNotification(this);
  FSourceObject = AValue;
  if (FSourceObject) FSourceObject->FreeNotification(this);
  Repaint();
}

void TProxyObject::Render() {
  // A proxy chain that leads back here would recurse for ever.
  if (!FSourceObject || FRendering) return;
  // In a loop where A shows B and B shows A, A sets its flag, B calls A again, and that call
  // returns at once. The flag is reset by a destructor, so it is also cleared when the source
  // throws.
  FRendering = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } Reset{FRendering};
  // Calling Render and not RenderInternal leaves the proxy's matrix on the context and passes over
  // the source's visibility, its OnRender and its children.
  FSourceObject->Render();
}

bool TProxyObject::LocalRayCast(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection) const {
  if (!FSourceObject || FRendering) return false;
  auto* Self = const_cast<TProxyObject*>(this);
  // Shares the flag with Render, so a proxy chain that comes back here counts as a miss. The cast
  // is needed because a ray test is const.
  Self->FRendering = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } Reset{Self->FRendering};
  // The ray is already in the proxy's local space, so the source's shape is tested where the proxy
  // stands. For a source using the base test, the source's Width, Height and Depth count, not the
  // proxy's.
  return FSourceObject->LocalRayCast(ARayPos, ARayDir, AIntersection);
}

void TProxyObject::Notification(TComponent* AComponent, TOperation AOperation) {
  TControl3D::Notification(AComponent, AOperation);
  // As with the camera's target, the source is not owned and must not be used after its removal.
  if (AOperation == opRemove) LetGo(FSourceObject, AComponent);
}

}  // namespace Vexaris
