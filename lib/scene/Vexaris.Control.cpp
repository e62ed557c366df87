/*
 * Implements the 3D control that scene objects derive from, plus free routines for matrices,
 * picking and component searches. Each control holds a dictionary of named sub-controls, kept in
 * step with the parent link: SetParent, SetQualifiedName and the destructor add or remove the
 * control's entry in its parent. The deep control searches follow these dictionaries, whereas the
 * free search functions follow component ownership downwards or the parent chain upwards, so the
 * two kinds can give different answers. Picking shares GlobalProjection and GlobalDistance across
 * its recursion, and both must be set before the outermost call.
 */
#include "scene/Vexaris.Control.h"

#include <cmath>

#include "context/Vexaris.Context.h"
#include "rtl/ClassRegistry.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Guid.h"
#include "rtl/Log.h"
#include "rtl/Text.h"
#include "scene/Vexaris.Mesh.h"
#include "scene/Vexaris.Utils.Duplication.h"
#include "utils/Vexaris.Utils.Geometry.h"
#include "utils/Vexaris.Utils.Math.h"

namespace Vexaris {

// ---- TVexarisControl --------------------------------------------------------------------------

TVexarisControl::TVexarisControl(TComponent* AOwner) : TControl3D(AOwner) {
  RegisterSceneClasses();
  SetOpaque(true);
}

TVexarisControl::~TVexarisControl() {
  // Marks the control as being destroyed first, so that RebuildLocalMatrix and ApplyLocalMatrix
  // return early if teardown reaches them.
  Destroying();
  // Every entry naming this control goes, not only the one under its own name: a dictionary
  // must never keep a pointer to a freed control.
  if (auto* P = dynamic_cast<TVexarisControl*>(Parent())) P->RemoveControl(this);
}

std::string TVexarisControl::UniqueComponentName(const TComponent* AComponent, const std::string& ADesired) {
  // An empty name counts as free, since unnamed components cannot clash. Any other name must pass
  // the global test and then the owner's; a component without an owner needs only the global one.
  const auto IsFree = [AComponent](const std::string& AName) {
    if (AName.empty()) return true;
    bool LGlobalFree;
    // An installed hook decides the global test alone; FindGlobalComponent is consulted only when
    // there is none.
    if (IsUniqueGlobalComponentNameProc) {
      LGlobalFree = IsUniqueGlobalComponentNameProc(AName);
    } else {
      TComponent* G = FindGlobalComponent(AName);
      LGlobalFree = !G || G == AComponent;
    }
    if (!LGlobalFree) return false;
    TComponent* O = AComponent->Owner();
    if (!O) return true;
    TComponent* F = O->FindComponent(AName);
    return !F || F == AComponent;
  };
  if (IsFree(ADesired)) return ADesired;
  std::string LBase = AComponent->ClassName();
  // Only one leading T is dropped, so a class named TVexarisMesh gives names such as VexarisMesh_
  // followed by the digits.
  if (!LBase.empty() && LBase[0] == 'T') LBase.erase(0, 1);
  for (int I = 0; I < 11; ++I) {
    std::string LGuid = LowerCase(TGUID::NewGuid().ToString());
    std::string LHex;
    // Keeps only the hex digits, because braces and dashes from the GUID text are not valid in a
    // component name.
    for (char C : LGuid)
      if (HexDigitValue(C) >= 0) LHex += C;
    const std::string LName = LBase + "_" + LHex;
    if (IsFree(LName)) return LName;
  }
  return std::string();
}

void TVexarisControl::SetName(const std::string& ANewName) {
  // Writing the name a control already has keeps it (its owner holds that name: itself).
  if (ANewName == Name()) return;
  const std::string LName = UniqueComponentName(this, ANewName);
  // An empty result for a non-empty request means that no free name was found, so the old name
  // stays. A request for an empty name passes through and clears the name.
  if (LName.empty() && !ANewName.empty()) return;
  TControl3D::SetName(LName);
}

void TVexarisControl::SetQualifiedName(const std::string& AValue) {
  if (AValue == FQualifiedName) return;
  // Registered first: a name the parent already holds raises and leaves the old name. An empty
  // name names nothing and is not registered. The old name's entry goes.
  if (auto* P = dynamic_cast<TVexarisControl*>(Parent())) {
    if (!AValue.empty()) P->AddControl(AValue, this);
    // The entry is removed only if it points to this control, because the old name may be
    // registered in the parent for a different one.
    if (const auto* LOld = P->FControls.Find(FQualifiedName); LOld && *LOld == this) P->RemoveControl(FQualifiedName);
  }
  FQualifiedName = AValue;
}

void TVexarisControl::SetParent(TFmxObject* AParent) {
  auto* LOld = dynamic_cast<TVexarisControl*>(Parent());
  auto* LNew = dynamic_cast<TVexarisControl*>(AParent);
  // The new parent learns the qualified name; one it holds for another control refuses the move.
  const auto* LTaken = LNew && LNew != LOld && !FQualifiedName.empty() ? LNew->FControls.Find(FQualifiedName) : nullptr;
  // Checked before anything changes, so a refused move leaves the parent and both dictionaries as
  // they were.
  if (LTaken && *LTaken != this)
    throw Exception(Format("control \"%s\" already exists in %s", {FQualifiedName, LNew->FQualifiedName}));
  // A control that leaves its parent leaves the parent's dictionary too.
  if (LOld && LOld != AParent) LOld->RemoveControl(this);
  TControl3D::SetParent(AParent);
  // A non-null LTaken here means the new parent already lists this control, as when MoveControlTo
  // registers it first; adding it again would raise. The parent is read back so that the entry is
  // made only if the base class really took the new parent.
  if (LNew && LNew != LOld && !FQualifiedName.empty() && !LTaken && Parent() == LNew)
    LNew->AddControl(FQualifiedName, this);
  NotifyParent(AParent);
}

void TVexarisControl::SetFrustumCullingCheck(bool AValue) { FFrustumCullingCheck = AValue; }

// A linear search by pointer: a control registered under several names yields the one inserted
// first, and an unregistered control yields an empty string.
std::string TVexarisControl::GetControlName(TVexarisControl* AControl) const {
  for (const auto& [K, V] : FControls)
    if (V == AControl) return K;
  return std::string();
}

void TVexarisControl::AddControl(const std::string& AName, TVexarisControl* AControl) {
  if (FControls.ContainsKey(AName))
    throw Exception(Format("control \"%s\" already exists in %s", {AName, FQualifiedName}));
  FControls.Add(AName, AControl);
}

void TVexarisControl::RemoveControl(const std::string& AName) { FControls.Remove(AName); }

void TVexarisControl::RemoveControl(TVexarisControl* AControl) {
  // Keys are gathered first because removing entries while looping over the dictionary would
  // disturb the iteration. Each then goes through the virtual overload by name, so an override of
  // it sees every removal.
  std::vector<std::string> LKeys;
  for (const auto& [K, V] : FControls)
    if (V == AControl) LKeys.push_back(K);
  for (const std::string& K : LKeys) RemoveControl(K);
}

// The dictionary name is carried over, which need not equal the control's qualified name. A
// control without an entry here still changes owner and parent, but this method registers no name
// for it.
void TVexarisControl::MoveControlTo(TVexarisControl* AControl, TVexarisControl* ANewOwner) {
  const std::string LName = GetControlName(AControl);
  if (!LName.empty()) {
    RemoveControl(LName);
    ANewOwner->AddControl(LName, AControl);
  }
  ANewOwner->InsertComponent(AControl);
  AControl->SetParent(ANewOwner);
  // Re-registered after the move: leaving this parent took the entry out again.
  if (!LName.empty() && !ANewOwner->FControls.ContainsKey(LName)) ANewOwner->AddControl(LName, AControl);
}

void TVexarisControl::DestroyComponentsButIgnoreClass(const std::vector<TComponentSearchFunc>& AKeep) {
  int I = 0;
  while (I < ComponentCount()) {
    TComponent* C = Components(I);
    bool LKeep = false;
    for (const auto& K : AKeep)
      if (K && K(C)) LKeep = true;
    // The index advances only past kept components: a deleted one leaves its owner's list, which
    // moves the next one into the same slot. With an empty AKeep everything owned is freed.
    if (LKeep) ++I;
    else delete C;
  }
}

TComponent* TVexarisControl::FindControlByDeepSearch(const std::string& AName) const {
  if (AName.empty()) return nullptr;
  // A direct entry wins over deeper ones; after that the search goes depth first in insertion
  // order. The control it starts from is not tested.
  if (const auto* V = FControls.Find(AName)) return *V;
  for (const auto& [K, V] : FControls)
    if (TComponent* R = V->FindControlByDeepSearch(AName)) return R;
  return nullptr;
}

TComponent* TVexarisControl::FindControlByDefDeepSearch(const TCustomDef* ADef) const {
  // Without this test, a null ADef would match the first control that has no definition.
  if (!ADef) return nullptr;
  if (FDef == ADef) return const_cast<TVexarisControl*>(this);
  for (const auto& [K, V] : FControls)
    if (TComponent* R = V->FindControlByDefDeepSearch(ADef)) return R;
  return nullptr;
}

void TVexarisControl::FindControlsByDeepSearch(const std::string& AName, TComponentFoundDictionary* AResult) const {
  if (AName.empty()) return;
  if (!AResult) throw Exception("result list not assigned");
  for (const auto& [K, V] : FControls) {
    // The dictionary key is compared first, so a mesh that is both registered under the name and
    // refers to it is recorded as false. The search continues below a match, unlike the
    // single-result version.
    if (K == AName) {
      AResult->Add(V, false);
    } else if (auto* M = dynamic_cast<TVexarisMesh*>(V); M && M->ReferencedName() == AName) {
      AResult->Add(V, true);
    }
    V->FindControlsByDeepSearch(AName, AResult);
  }
}

TBoundingBox TVexarisControl::GetBoundingBox() const {
  // The box of the control's size in its own space; the absolute box applies the matrix once.
  return TBoundingBox::Create(-Width() / 2, -Height() / 2, -Depth() / 2, Width() / 2, Height() / 2, Depth() / 2);
}

TBoundingBox TVexarisControl::GetAbsoluteBoundingBox() const {
  return TransformBoundingBox(GetBoundingBox(), AbsoluteMatrix());
}

TComponent* TVexarisControl::Duplicate(TComponent* AOwner, bool AAsProxy) {
  if (AAsProxy) {
    auto* P = new TProxyObject(AOwner);
    P->SetSourceObject(this);
    return P;
  }
  TVexarisDuplicator D;
  return D.Duplicate(this, AOwner, TDuplicationFlags{TDuplicationFlag::dfIgnoreMaterials});
}

// Rebuilds the sub-control dictionary of a copy: each source key is paired with the clone of its
// control, never with the original. Keys already present are left alone, and a control without a
// clone is logged and skipped.
void TVexarisControl::DoDuplicate(TVexarisControl* ASource, TVexarisDuplicator* ADuplicator) {
  for (const auto& [K, V] : ASource->FControls) {
    auto* C = dynamic_cast<TVexarisControl*>(ADuplicator->CloneOf(V));
    if (C && C != V) {
      if (!FControls.ContainsKey(K)) FControls.Add(K, C);
    } else {
      Log::d("<WARNING> TVexarisControl.DoDuplicate - cannot find duplicated control %s", {K});
    }
  }
}

void TVexarisControl::NotifyParent(TFmxObject*) {}

void TVexarisControl::SizeChanged3D() { NotifyParent(Parent()); }

void TVexarisControl::Render() {
  // A translucent control is still depth tested but does not write depth, so that it does not hide
  // what is drawn behind it later. The states must be set before the base class draws.
  if (!Opaque() && ZWrite()) {
    if (auto* C = dynamic_cast<TVexarisContext*>(Context()))
      C->SetContextStates(
          TContextStates{TContextState::csZTestOn, TContextState::csZWriteOff, TContextState::csAllFace});
  }
  TControl3D::Render();
}

void TVexarisControl::RebuildLocalMatrix() {
  if (ComponentState().Contains(csDestroying)) return;
  // The order is scale, rotation, translation. With scale 2, no rotation and position 10 on X, a
  // point at X = 1 lands at 12; translating first would give 22. Scale within 0.0001 of 1 on all
  // axes, or position within 0.001 of 0, skips its multiplication.
  TMatrix3D M = TMatrix3D::Identity();
  const TPoint3D& S = Scale().Point();
  if (std::fabs(S.X - 1) > 1e-4f || std::fabs(S.Y - 1) > 1e-4f || std::fabs(S.Z - 1) > 1e-4f)
    M = M * TMatrix3D::CreateScaling(S);
  M = M * TMatrix3D(Quaternion());
  const TPoint3D& P = Position().Point();
  if (std::fabs(P.X) > 0.001f || std::fabs(P.Y) > 0.001f || std::fabs(P.Z) > 0.001f)
    M = M * TMatrix3D::CreateTranslation(P);
  StoreLocalMatrix(M);
  // The absolute matrix derives from the local one, so it is recalculated only after the new local
  // matrix is stored.
  RecalcAbsolute();
  RebuildRenderingList();
  Repaint();
}

// ---- helpers on any 3D control ----------------------------------------------------------------

void ApplyLocalMatrix(TControl3D* AControl, const TMatrix3D& AMatrix, bool AUpdatePosition, bool AUpdateScale,
                      bool AUpdateRotation, bool ARepaint) {
  if (!AControl || AControl->ComponentState().Contains(csDestroying)) return;
  AControl->StoreLocalMatrix(AMatrix);
  // The properties are written without change notifications, which would otherwise rebuild the
  // matrix that was just stored.
  if (AUpdatePosition) AControl->Position().SetPointNoChange(GetMatrixTranslation(AMatrix));
  if (AUpdateScale) AControl->Scale().SetPointNoChange(GetMatrixScale(AMatrix));
  if (AUpdateRotation) {
    const TQuaternion3D Q = GetMatrixRotation(AMatrix);
    AControl->SetQuaternion(Q);
    AControl->RotationAngle().SetPointNoChange(QuaternionToEulerAngles(Q, 0));
  } else {
    // Passing false for AUpdateRotation does not keep the previous rotation: the quaternion and
    // angles are reset to zero rotation, while the stored matrix stays as given.
    AControl->SetQuaternion(EulerAnglesToQuaternion(TPoint3D::Zero(), 0));
    AControl->RotationAngle().SetPointNoChange(TPoint3D::Zero());
  }
  AControl->SetSavedRotationAngle(TPoint3D::Zero());
  AControl->RecalcAbsolute();
  if (ARepaint) AControl->Repaint();
}

void UpdateControlMatrix(TControl3D* AControl) {
  if (AControl) AControl->UpdateMatrixFromProperties();
}

void ClearChildRenderingList(TControl3D* AControl) {
  if (AControl) AControl->ClearRenderingList();
}

TControl3D* PickControlAtPoint(TControl3D* AControl, const TPointF& APoint, TVector3D& ARayPos, TVector3D& ARayDir,
                               TPoint3D& AHitPoint) {
  if (!AControl) return nullptr;
  TControl3D* LResult = nullptr;
  const auto& L = AControl->ChildrenList();
  // The loop does not stop at the first hit. Each later hit has to beat GlobalDistance, so the
  // last one returned is the nearest: with distances 8, 5 and 7 the limit drops to 8, then 5, and
  // the third is rejected.
  for (int I = int(L.size()) - 1; I >= 0; --I) {
    auto* C = dynamic_cast<TControl3D*>(L[std::size_t(I)]);
    // Skipping an invisible child skips its whole subtree.
    if (!C || !C->Visible()) continue;
    TVector3D LPos, LDir;
    TPoint3D LHit;
    if (TControl3D* R = PickControlAtPoint(C, APoint, LPos, LDir, LHit)) {
      LResult = R;
      AHitPoint = LHit;
    }
  }
  // The control itself is tested only when no descendant was hit, so a child wins even if its
  // parent's surface is nearer.
  if (LResult) return LResult;
  TContext3D* Ctx = AControl->Context();
  // Only controls of the projection being picked take part. HitTest concerns this control alone;
  // its children were already searched above.
  if (!Ctx || !AControl->Visible() || AControl->Projection() != GlobalProjection || !AControl->HitTest())
    return nullptr;
  // The point is already in the viewport's space: the viewport's own screen-to-local
  // conversion is the identity for a control placed at its origin.
  Ctx->Pick(APoint.X, APoint.Y, AControl->Projection(), ARayPos, ARayDir);
  TPoint3D LHit;
  const TPoint3D LPos = TPoint3D::Create(ARayPos.X, ARayPos.Y, ARayPos.Z);
  const TPoint3D LDir = TPoint3D::Create(ARayDir.X, ARayDir.Y, ARayDir.Z);
  if (!AControl->RayCastIntersect(LPos, LDir, LHit)) return nullptr;
  AHitPoint = LHit;
  float LDistance;
  // Screen projection measures from the ray's origin, the other from the current camera, without
  // which there can be no hit.
  if (AControl->Projection() == TProjection::Screen) {
    LDistance = float((LHit - LPos).Length());
  } else {
    TCamera* Cam = AControl->Viewport() ? AControl->Viewport()->GetCurrentCamera() : nullptr;
    if (!Cam) return nullptr;
    LDistance = float((LHit - Cam->AbsolutePosition()).Length());
  }
  // The strict comparison lets the control tested first keep an equal distance.
  if (LDistance < GlobalDistance) {
    GlobalDistance = LDistance;
    return AControl;
  }
  return nullptr;
}

// ---- searches over the component tree ---------------------------------------------------------

TComponent* FindComponentDeepSearchByFilter(TComponent* AComponent, const TComponentSearchFunc& AFilter) {
  if (!AComponent || !AFilter) return nullptr;
  if (AFilter(AComponent)) return AComponent;
  for (int I = 0; I < AComponent->ComponentCount(); ++I)
    if (TComponent* R = FindComponentDeepSearchByFilter(AComponent->Components(I), AFilter)) return R;
  return nullptr;
}

// An empty AName matches the first unnamed component, which may be AComponent itself.
TComponent* FindComponentDeepSearch(TComponent* AComponent, const std::string& AName) {
  return FindComponentDeepSearchByFilter(AComponent, [&AName](TComponent* C) { return C->Name() == AName; });
}

// Appends to AResult without clearing it and goes on below a match, so nested matches are
// collected too.
void FindAllComponentsByFilter(TComponent* AComponent, const TComponentSearchFunc& AFilter,
                               std::vector<TComponent*>& AResult) {
  if (!AComponent || !AFilter) return;
  if (AFilter(AComponent)) AResult.push_back(AComponent);
  for (int I = 0; I < AComponent->ComponentCount(); ++I)
    FindAllComponentsByFilter(AComponent->Components(I), AFilter, AResult);
}

void LogComponentHierarchy(TComponent* AComponent, std::string& AText, const std::string& AIndent) {
  if (!AComponent) return;
  AText += AIndent + Format("%s (%s)", {AComponent->Name(), AComponent->ClassName()}) + "\r\n";
  // Doubling makes an indent of 2 spaces grow to 4, then 8; an empty indent stays empty at every
  // level.
  for (int I = 0; I < AComponent->ComponentCount(); ++I)
    LogComponentHierarchy(AComponent->Components(I), AText, AIndent + AIndent);
}

void EnableDesigning(TComponent* AComponent) {
  if (AComponent) AComponent->SetDesigning(true, true);
}

void DisableDesigning(TComponent* AComponent) {
  if (AComponent) AComponent->SetDesigning(false, true);
}

TFmxObject* FindComponentUpwards(TFmxObject* AObject, const TComponentSearchFunc& AFilter) {
  if (!AObject || !AFilter) return nullptr;
  TFmxObject* P = AObject->Parent();
  // The owner serves only as a starting point for an object without a parent; from there the walk
  // follows parents alone.
  if (!P) P = dynamic_cast<TFmxObject*>(AObject->Owner());
  for (; P; P = P->Parent())
    if (AFilter(P)) return P;
  return nullptr;
}

TFmxObject* FindComponentUpwards(TFmxObject* AObject, const std::string& AQualifiedClassName) {
  const TClassInfo* LInfo = TClassRegistry::GetClass(AQualifiedClassName);
  if (!LInfo) return nullptr;
  const std::type_index LType = LInfo->Type;
  const auto LIsInstance = LInfo->IsInstance;
  return FindComponentUpwards(AObject, [LType, LIsInstance](TComponent* C) {
    // With no registered instance test, only the exact class matches, not its descendants.
    return LIsInstance ? LIsInstance(C) : std::type_index(typeid(*C)) == LType;
  });
}

bool IsViewportObject(const TComponent* AObject) {
  // A 3D control is excluded even if it implements the viewport interface; null gives false.
  return dynamic_cast<const IViewport3D*>(AObject) != nullptr && dynamic_cast<const TControl3D*>(AObject) == nullptr;
}

TFmxObject* FindViewport(TFmxObject* AObject) {
  return FindComponentUpwards(AObject, [](TComponent* C) { return IsViewportObject(C); });
}

// Follows parents, not owners, despite the name.
TFmxObject* FindTopOwner(TFmxObject* AObject) {
  if (!AObject || !AObject->Parent()) return nullptr;
  TFmxObject* P = AObject->Parent();
  while (P->Parent()) P = P->Parent();
  return P;
}

}  // namespace Vexaris
