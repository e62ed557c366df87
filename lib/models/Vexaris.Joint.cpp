/*
 * Builds a joint tree from joint definitions and turns its transforms into skinning matrices, one
 * slot per controller index. Loading creates the child joints recursively and stores the local
 * bind matrices. From these, or from matrices stored with the controller, the inverse bind pass
 * fills a second set, and the animation step combines that set with the current pose into the
 * offset matrices. The inverse bind pass therefore has to run before the first step. A separate
 * pass hands the joint weights to the vertices.
 */
#include "models/Vexaris.Joint.h"

#include <algorithm>

#include "definitions/Vexaris.DefTypes.Utils.h"
#include "definitions/Vexaris.DefTypes.h"
#include "gfx/Context3D.h"
#include "models/Vexaris.Armature.h"
#include "models/Vexaris.Model.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Log.h"
#include "rtl/TryFinally.h"

namespace Vexaris {

namespace {

void FillIdentity(TVexarisJointLocalTransform& A) { A.fill(TMatrix3D::Identity()); }

}  // namespace

// All slots start as identity, so a controller that was never prepared reads as "no change"
// instead of as uninitialised numbers.
TVexarisJoint::TVexarisJoint(TComponent* AOwner) : TVexarisTransform(AOwner) {
  RegisterModelDuplication();
  FillIdentity(FLocalBindTransform);
  FillIdentity(FInverseBindTransform);
  FillIdentity(FCurrentOffsetMatrix);
  SetFrustumCullingCheck(false);
}

// Only the list of pointers is emptied here; the child joints were created with this joint as
// their owner and are not deleted through the list.
TVexarisJoint::~TVexarisJoint() { ClearJoints(); }

TJointDef* TVexarisJoint::JointDef() const { return dynamic_cast<TJointDef*>(Def()); }

TVexarisArmature* TVexarisJoint::Armature() const {
  for (TFmxObject* P = Parent(); P; P = P->Parent()) {
    if (auto* A = dynamic_cast<TVexarisArmature*>(P)) return A;
    if (!dynamic_cast<TVexarisJoint*>(P)) return nullptr;
  }
  return nullptr;
}

bool TVexarisJoint::IsSkeletonRoot() const {
  const TVexarisArmature* A = Armature();
  if (!A) return false;
  const auto& S = A->Skeletons();
  return std::find(S.begin(), S.end(), this) != S.end();
}

// Reaches the joints linked at the time of the call; one added later keeps its own setting.
void TVexarisJoint::SetShowJoint(bool AValue) {
  FShowJoint = AValue;
  for (TVexarisJoint* J : FJoints) J->SetShowJoint(AValue);
}

void TVexarisJoint::SetJointRenderColor(TAlphaColor AValue) {
  FJointRenderColor = AValue;
  for (TVexarisJoint* J : FJoints) J->SetJointRenderColor(AValue);
}

// Guards writes into the 16-slot arrays by throwing, whereas the getters answer identity for the
// same bad index. ACtrl is dereferenced unchecked, so callers test it for null first.
int TVexarisJoint::CheckedIndex(const TControllerDef* ACtrl, const char* AWhat) {
  const int I = ACtrl->Index;
  if (I < 0 || I > 15)
    throw Exception(Format("invalid controller index to set %s in HAnim joint - max. 16 controllers allowed", {AWhat}));
  return I;
}

TMatrix3D TVexarisJoint::GetLocalBindTransform(const TControllerDef* ACtrl) const {
  if (!ACtrl || ACtrl->Index < 0 || ACtrl->Index > 15) return TMatrix3D::Identity();
  return FLocalBindTransform[std::size_t(ACtrl->Index)];
}

TMatrix3D TVexarisJoint::GetCurrentOffsetMatrix(const TControllerDef* ACtrl) const {
  if (!ACtrl || ACtrl->Index < 0 || ACtrl->Index > 15) return TMatrix3D::Identity();
  return FCurrentOffsetMatrix[std::size_t(ACtrl->Index)];
}

TMatrix3D TVexarisJoint::GetInverseBindTransform(const TControllerDef* ACtrl) const {
  if (!ACtrl || ACtrl->Index < 0 || ACtrl->Index > 15) return TMatrix3D::Identity();
  return FInverseBindTransform[std::size_t(ACtrl->Index)];
}

void TVexarisJoint::SetLocalBindTransformMatrix(TControllerDef* ACtrl, const TMatrix3D& AMatrix) {
  if (!ACtrl) return;
  FLocalBindTransform[std::size_t(CheckedIndex(ACtrl, "LocalBindTransform"))] = AMatrix;
}

// Multiplying by the armature's inverse takes the armature's own placement out: with pure
// translations, a joint at x = 5 under an armature at x = 3 gives x = 2. Without an armature the
// absolute matrix is returned.
TMatrix3D TVexarisJoint::GetSkeletonTransformMatrix() const {
  const TVexarisArmature* A = Armature();
  return A ? AbsoluteMatrix() * A->AbsoluteMatrix().Inverse() : AbsoluteMatrix();
}

void TVexarisJoint::LoadFromDefinition(TCustomDef* ADef) {
  auto* D = dynamic_cast<TJointDef*>(ADef);
  if (!D) throw Exception("failed to load joint instance - definition missing");
  TVexarisTransform::LoadFromDefinition(D);
  if (QualifiedName().empty()) SetQualifiedName(D->Id);
  SetName(SanitizeIdentifier(D->Id));
  FSkinned = true;
  if (const TJointDef::TJointList* LChildren = D->Joints(); LChildren && !LChildren->empty()) {
    TVexarisArmature* LArmature = Armature();
    auto* LModel = LArmature ? dynamic_cast<TVexarisModel*>(LArmature->Parent()) : nullptr;
    for (const auto& LChildDef : *LChildren) {
      auto* LChild = new TVexarisJoint(this);
      LChild->SetStored(false);
      // The parent must be set before the child loads, because the child finds the armature by
      // walking up its parents, and needs it to link its own children.
      LChild->SetParent(this);
      LChild->LoadFromDefinition(LChildDef.get());
      AddJoint(LChild);
      if (LArmature) LArmature->LinkJoint(LChildDef.get(), LChild);
      if (LModel) LModel->ResolvingSegment(LChildDef->Id, LChild);
    }
  }
  // Every controller of the armature gets the same definition transform in its own slot. A
  // controller index outside 0..15 makes the whole load throw.
  if (TArmatureDef* LArmDef = D->Armature())
    for (TControllerDef* C : LArmDef->Controllers())
      if (C) SetLocalBindTransformMatrix(C, D->Transform);
}

void TVexarisJoint::CalculateInverseBindTransformMatrix(TControllerDef* ACtrl, const TMatrix3D& AParentBindTransform) {
  if (!ACtrl) return;
  TJointRefDef* LRef = ACtrl->GetJointRef(JointDef());
  // A missing armature or skin counts as an identity bind shape, which lets the stored inverse
  // matrix be used.
  bool LBindShapeIdentity = true;
  if (Armature() && ACtrl->Skin()) LBindShapeIdentity = ACtrl->Skin()->BindShapeMatrixIsIdentity();
  TMatrix3D B;
  if (LRef && LRef->IsInvBindMatrixAvailable() && LBindShapeIdentity) {
    FInverseBindTransform[std::size_t(CheckedIndex(ACtrl, "InverseBindTransform"))] = LRef->InvBindMatrix();
    // The children need this joint's bind matrix, not its inverse, so the stored matrix is
    // inverted back before it is passed down.
    B = LRef->InvBindMatrix().Inverse();
  } else {
    // Local times parent gives the bind matrix: a local x = 3 under a parent at x = 2 binds at x =
    // 5, and the stored inverse moves by -5.
    B = GetLocalBindTransform(ACtrl) * AParentBindTransform;
    FInverseBindTransform[std::size_t(CheckedIndex(ACtrl, "InverseBindTransform"))] = B.Inverse();
  }
  for (int I = 0; I < ComponentCount(); ++I)
    if (auto* J = dynamic_cast<TVexarisJoint*>(Components(I))) J->CalculateInverseBindTransformMatrix(ACtrl, B);
}

void TVexarisJoint::PrepareSkinAnimationStep(TControllerDef* ACtrl) {
  if (!ACtrl) return;
  const TMatrix3D S = GetSkeletonTransformMatrix();
  TMatrix3D LTargetInv = TMatrix3D::Identity();
  if (TSkinDef* LSkin = ACtrl->Skin())
    if (TTransformDef* T = LSkin->Target()) LTargetInv = T->Transform.Inverse();
  // Read left to right: out of the bind pose, into the current pose, then into the space of the
  // skin's target. With an inverse bind of -5, a current x of 7 and an identity target, vertices
  // move by +2; in the bind pose the offset is identity.
  const TMatrix3D LOffset = GetInverseBindTransform(ACtrl) * S * LTargetInv;
  FCurrentOffsetMatrix[std::size_t(CheckedIndex(ACtrl, "CurrentOffsetMatrix"))] = LOffset;
  if (JointDef())
    for (TVexarisJoint* J : FJoints) J->PrepareSkinAnimationStep(ACtrl);
}

void TVexarisJoint::ApplyJointInfoToArmature(TControllerDef* ACtrl, TVertexJointsList* AVertices,
                                             TTransformDef* ATransform) {
  if (!ACtrl || !AVertices) return;
  if (TJointRefDef* LRef = ACtrl->GetJointRef(JointDef())) {
    // A transform given by the caller takes precedence over the target stored in the joint
    // reference.
    TTransformDef* LTarget = ATransform ? ATransform : LRef->Target();
    if (!LTarget) {
      Log::d("TVexarisJoint.ApplyJointInfoToArmature - target not set for reference-joint %s",
             {JointDef() ? std::string(JointDef()->Id) : std::string()});
      // Returning here also skips all joints below this one. A target that is not a mesh, by
      // contrast, adds no weights but still lets the children run.
      return;
    }
    if (auto* LMesh = dynamic_cast<TMeshDef*>(LTarget)) {
      const TVertexIndexMap* LMap = LMesh->VertexIndexMap();
      const int LCount = AVertices->Count();
      // Only the positions both arrays have pair an index with a weight.
      const std::size_t N = std::min(LRef->Indices.size(), LRef->Weights.size());
      for (std::size_t K = 0; K < N; ++K) {
        const std::int32_t LIndex = LRef->Indices[K];
        const float LWeight = LRef->Weights[K];
        // Without an index map the indices address the vertex list directly, and one out of range
        // throws.
        if (!LMap || LMap->IsEmpty()) {
          if (LIndex < 0 || LIndex >= LCount)
            throw Exception(Format("invalid index on TVertexJointsList (%d / %d", {int(K), LCount}));
          AVertices->GetItemPtr(LIndex)->Add(LRef->Joint(), LWeight);
        } else if (LIndex >= 0) {
          // One source index may stand for several vertices, and each gets the full weight. If 7
          // maps to 7 and 30 in a list of 20, only vertex 7 receives it; negative, unmapped and
          // too large indices are passed over silently.
          if (const auto* LTargets = LMap->Find(std::uint32_t(LIndex)))
            for (std::uint32_t V : *LTargets)
              if (V < std::uint32_t(LCount)) AVertices->GetItemPtr(int(V))->Add(LRef->Joint(), LWeight);
        }
      }
    }
  }
  for (TVexarisJoint* J : FJoints) {
    if (!J) throw Exception("failed to ApplyJointInfoToArmature - joint is empty");
    J->ApplyJointInfoToArmature(ACtrl, AVertices, ATransform);
  }
}

void TVexarisJoint::PrepareSkinAnimation() {
  for (TVexarisJoint* J : FJoints) J->PrepareSkinAnimation();
}

// Null and already listed joints are ignored, so repeated linking is harmless. The push comes
// first because HearsOwner answers true for a plain joint only once the list is not empty.
void TVexarisJoint::AddJoint(TVexarisJoint* AValue) {
  if (AValue && std::find(FJoints.begin(), FJoints.end(), AValue) == FJoints.end()) {
    FJoints.push_back(AValue);
    HearOwner();
  }
}

// The exact type is compared, so a derived class listens even without children, while a plain leaf
// joint does not.
bool TVexarisJoint::HearsOwner() const { return typeid(*this) != typeid(TVexarisJoint) || !FJoints.empty(); }

// Matches by definition address, not by Id, and checks each child before its descendants.
TVexarisJoint* TVexarisJoint::FindJoint(const TJointDef* ADef) const {
  for (TVexarisJoint* J : FJoints) {
    if (J->Def() == ADef) return J;
    if (TVexarisJoint* R = J->FindJoint(ADef)) return R;
  }
  return nullptr;
}

void TVexarisJoint::Notification(TComponent* AComponent, TOperation AOperation) {
  TVexarisTransform::Notification(AComponent, AOperation);
  // Drops a removed joint so that no later walk follows a dangling pointer; only addresses are
  // compared.
  if (AOperation == opRemove)
    std::erase_if(FJoints, [AComponent](TVexarisJoint* J) { return static_cast<TComponent*>(J) == AComponent; });
}

void TVexarisJoint::DebugOut(const std::string& ATab) const {
  if (TJointDef* D = JointDef()) {
    const TArmatureDef* A = D->Armature();
    Log::d(Format("%s%s", {ATab, QualifiedName()}) + "\n\r" +
           Format("Current=[%s][controllers=%d]",
                  {Matrix3DToString(D->Transform, nullptr, ' '), int(A ? A->Controllers().size() : 0)}));
  }
  for (int I = 0; I < ComponentCount(); ++I)
    if (auto* J = dynamic_cast<TVexarisJoint*>(Components(I))) J->DebugOut(ATab + "    ");
}

void TVexarisJoint::RenderJoint(TContext3D* AContext) {
  if (!FShowJoint || !AContext) return;
  const TMatrix3D LSaved = AContext->CurrentMatrix();
  // The positions drawn below are absolute, so the joint's own matrix must not be applied a second
  // time. The saved matrix is put back even when drawing throws.
  AContext->SetMatrix(TMatrix3D::Identity());
  TryFinally(
      [&] {
        const TMatrix3D& M = AbsoluteMatrix();
        const TPoint3D LPos = TPoint3D::Create(M.m41, M.m42, M.m43);
        TPoint3D LParentPos;
        const TPoint3D* LLineTo = nullptr;
        // A line to the parent needs a definition at least two levels below the top; otherwise, or
        // when the armature finds no parent joint, only the cube is drawn.
        if (TJointDef* D = JointDef(); D && D->Parent() && D->Parent()->Parent())
          if (TVexarisArmature* A = Armature())
            if (TVexarisJoint* P = A->FindJoint(D->Parent())) {
              const TMatrix3D& PM = P->AbsoluteMatrix();
              LParentPos = TPoint3D::Create(PM.m41, PM.m42, PM.m43);
              LLineTo = &LParentPos;
            }
        // One-colour lines: placed by the camera like everything else, unlit.
        AContext->DrawCube(LPos, FJointRenderSize, 1.0f, FJointRenderColor);
        if (LLineTo) AContext->DrawLine(LPos, *LLineTo, 1.0f, TAlphaColor(0xFFFFFFFF));
      },
      [&] { AContext->SetMatrix(LSaved); });
}

void TVexarisJoint::Render() {
  RenderJoint(Context());
  TVexarisTransform::Render();
}

void TVexarisJoint::DoDuplicate(TVexarisControl* ASource, TVexarisDuplicator* ADuplicator) {
  TVexarisTransform::DoDuplicate(ASource, ADuplicator);
  // A copy has to be entered in its new parent's list and linked in its new armature, since the
  // skinning passes reach joints through those lists.
  if (auto* P = dynamic_cast<TVexarisJoint*>(Parent())) P->AddJoint(this);
  if (TVexarisArmature* A = Armature())
    if (TJointDef* D = JointDef()) A->LinkJoint(D, this);
}

}  // namespace Vexaris
