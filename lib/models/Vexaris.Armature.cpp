#include "models/Vexaris.Armature.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "definitions/Vexaris.DefTypes.Utils.h"
#include "definitions/Vexaris.DefTypes.h"
#include "gfx/MeshData.h"
#include "models/Vexaris.Animation.h"
#include "models/Vexaris.Joint.h"
#include "models/Vexaris.Model.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Log.h"
#include "scene/Vexaris.Mesh.h"

namespace Vexaris {

namespace {
std::atomic<std::int32_t> NextArmatureIndex{0};

TMeshDef* MeshDefOf(const TVexarisMesh* AMesh) { return dynamic_cast<TMeshDef*>(AMesh->Def()); }
}  // namespace

TVexarisArmature::TVexarisArmature(TComponent* AOwner) : TVexarisTransform(AOwner) {
  RegisterModelDuplication();
  ArmatureIndex = NextArmatureIndex.fetch_add(1);
  SetFrustumCullingCheck(false);
}

TVexarisArmature::~TVexarisArmature() {
  for (TVexarisMesh* M : FMeshes) M->RemoveFreeNotification(this);
  for (auto& [D, J] : FJointMap) J->RemoveFreeNotification(this);
}

void TVexarisArmature::Notification(TComponent* AComponent, TOperation AOperation) {
  TVexarisTransform::Notification(AComponent, AOperation);
  if (AOperation != opRemove) return;
  std::erase_if(FSkeletons, [AComponent](TVexarisTransform* T) { return static_cast<TComponent*>(T) == AComponent; });
  std::erase_if(FMeshes, [AComponent](TVexarisMesh* M) { return static_cast<TComponent*>(M) == AComponent; });
  std::erase_if(FJointMap, [AComponent](const auto& P) { return static_cast<TComponent*>(P.second) == AComponent; });
  for (auto It = FInfluences.begin(); It != FInfluences.end();) {
    if (static_cast<const TComponent*>(It->first) == AComponent) {
      It = FInfluences.erase(It);
      continue;
    }
    std::erase_if(It->second,
                  [AComponent](const auto& P) { return static_cast<TComponent*>(P.second.Joint) == AComponent; });
    ++It;
  }
}

bool TVexarisArmature::ShowJoints() const {
  for (TVexarisTransform* T : FSkeletons)
    if (auto* J = dynamic_cast<TVexarisJoint*>(T); J && J->ShowJoint()) return true;
  return false;
}

void TVexarisArmature::SetShowJoints(bool AValue) {
  for (TVexarisTransform* T : FSkeletons)
    if (auto* J = dynamic_cast<TVexarisJoint*>(T)) J->SetShowJoint(AValue);
}

TAlphaColor TVexarisArmature::JointsRenderColor() const {
  for (TVexarisTransform* T : FSkeletons)
    if (auto* J = dynamic_cast<TVexarisJoint*>(T)) return J->JointRenderColor();
  return TAlphaColor(0xFFFFFFFF);
}

void TVexarisArmature::SetJointsRenderColor(TAlphaColor AValue) {
  for (TVexarisTransform* T : FSkeletons)
    if (auto* J = dynamic_cast<TVexarisJoint*>(T)) J->SetJointRenderColor(AValue);
}

void TVexarisArmature::LinkJoint(TJointDef* ADef, TVexarisJoint* AJoint) {
  if (!ADef || !AJoint || FJointMap.count(ADef)) return;
  FJointMap.emplace(ADef, AJoint);
  AJoint->FreeNotification(this);
}

TVexarisJoint* TVexarisArmature::FindJoint(const TJointDef* ADef) const {
  auto It = FJointMap.find(ADef);
  return It == FJointMap.end() ? nullptr : It->second;
}

void TVexarisArmature::CalculateInverseBindTransformMatrix(TControllerDef* ACtrl) {
  for (TVexarisTransform* T : FSkeletons)
    if (auto* J = dynamic_cast<TVexarisJoint*>(T)) J->CalculateInverseBindTransformMatrix(ACtrl, TMatrix3D::Identity());
}

void TVexarisArmature::PrepareSkinAnimation() {
  for (TVexarisTransform* T : FSkeletons)
    if (auto* J = dynamic_cast<TVexarisJoint*>(T)) J->PrepareSkinAnimation();
}

void TVexarisArmature::PrepareSkinAnimationStep(TControllerDef* ACtrl) {
  for (TVexarisTransform* T : FSkeletons)
    if (auto* J = dynamic_cast<TVexarisJoint*>(T)) J->PrepareSkinAnimationStep(ACtrl);
}

TVexarisJoint* TVexarisArmature::CreateRootJoint(TJointDef* ARoot) {
  auto* J = new TVexarisJoint(this);
  J->SetStored(false);
  J->SetParent(this);
  // Linked and listed first, so the joint tree below finds its armature's roots.
  FSkeletons.push_back(J);
  J->LoadFromDefinition(ARoot);
  LinkJoint(ARoot, J);
  return J;
}

void TVexarisArmature::LoadFromDefinition(TCustomDef* ADef) {
  if (!ADef) return;
  TVexarisTransform::LoadFromDefinition(ADef);
  if (QualifiedName().empty()) SetQualifiedName(ADef->Id);
  SetName(SanitizeIdentifier(ADef->Id));
  auto* LModel = dynamic_cast<TVexarisModel*>(Parent());
  if (Parent() && !LModel) throw EInvalidCast("Invalid class typecast");
  if (LModel) LModel->ResolvingSegment(ADef->Id, this);
  auto* D = dynamic_cast<TArmatureDef*>(ADef);
  if (!D) throw EInvalidCast("Invalid class typecast");
  if (D->Controllers().empty()) LinkRootJoint(D);
  else LinkControllers(D);
}

void TVexarisArmature::LinkRootJoint(TArmatureDef* ADef) {
  TJointDef* LRoot = ADef->Root();
  if (!LRoot) {
    Log::d("armature definition `%s` without controller or root joint", {ADef->Id});
    return;
  }
  TVexarisJoint* J = CreateRootJoint(LRoot);
  if (auto* LModel = dynamic_cast<TVexarisModel*>(Parent())) LModel->ResolvingSegment(LRoot->Id, J);
}

void TVexarisArmature::LinkControllers(TArmatureDef* ADef) {
  auto* LModel = dynamic_cast<TVexarisModel*>(Parent());
  for (TControllerDef* LCtrl : ADef->Controllers()) {
    if (!LCtrl || !LCtrl->Skin()) continue;
    // One slot per skeleton root; a root an earlier controller created is taken over, so its
    // weights still reach the meshes of this controller.
    std::vector<TVexarisJoint*> LRoots;
    for (TJointRefDef* LRef : LCtrl->Skin()->Skeletons()) {
      TJointDef* LJointDef = LRef ? LRef->Joint() : nullptr;
      if (!LJointDef) continue;
      TVexarisJoint* LExisting = nullptr;
      for (TVexarisTransform* T : FSkeletons)
        if (T->Def() == LJointDef) LExisting = dynamic_cast<TVexarisJoint*>(T);
      LRoots.push_back(LExisting ? LExisting : CreateRootJoint(LJointDef));
    }
    TTransformDef* LTargetDef = LCtrl->Target.Get();
    if (!LTargetDef) continue;
    TVexarisTransform* LTarget = nullptr;
    if (LModel) LTarget = dynamic_cast<TVexarisTransform*>(LModel->FindControlByDeepSearch(LTargetDef->Id));
    if (!LTarget) {
      if (!LModel || LModel->Name() != LTargetDef->Id) {
        if (LModel) LModel->DebugOut(false);
        throw Exception(Format("failed to link target to armature - control `%s` not found", {LTargetDef->Id}));
      }
      Log::d("<WARNING> Armature controller using model instance \"%s\" as target!", {LTargetDef->Id});
      LTarget = LModel;
    }
    auto* LMesh = dynamic_cast<TVexarisMesh*>(LTarget);
    if (!LMesh) continue;
    const bool LOwnVertices = LMesh->MeshData() && LMesh->MeshData()->VertexBuffer().Length() > 0;
    if (LMesh->Meshes().empty() || LOwnVertices) {
      LinkMesh(LMesh, LCtrl, LRoots, nullptr);
    } else {
      for (TVexarisMesh* C : LMesh->Meshes()) LinkMesh(C, LCtrl, LRoots, MeshDefOf(C));
    }
    CalculateInverseBindTransformMatrix(LCtrl);
  }
}

void TVexarisArmature::AddMesh(TVexarisMesh* AMesh) {
  if (std::find(FMeshes.begin(), FMeshes.end(), AMesh) != FMeshes.end()) return;
  FMeshes.push_back(AMesh);
  AMesh->FreeNotification(this);
}

void TVexarisArmature::LinkMesh(TVexarisMesh* AMesh, TControllerDef* ACtrl, const std::vector<TVexarisJoint*>& ARoots,
                                TTransformDef* ATarget) {
  AddMesh(AMesh);
  if (!AMesh->VertexJointsExist()) AMesh->GenerateVertexJoints(ACtrl, TMatrix3D::Identity());
  // A further controller on a mesh that already has its list adds its own joints to it.
  if (TVertexJointsList* L = AMesh->VertexJoints())
    for (TVexarisJoint* R : ARoots) R->ApplyJointInfoToArmature(ACtrl, L, ATarget);
  RebuildInfluences(AMesh, ACtrl);
}

void TVexarisArmature::RebuildInfluences(TVexarisMesh* AMesh, TControllerDef* ACtrl) {
  TInfluenceMap& M = FInfluences[AMesh];
  for (const auto& [D, J] : FJointMap)
    if (!M.count(D) && ACtrl->GetJointRef(D)) M.emplace(D, TInfluence{J, ACtrl});
}

TPoint3D TVexarisArmature::SkinVertex(const TVexarisMesh* AMesh, const TVertexJoints& AEntry) const {
  const TVector3D V = TVector3D::Create(AEntry.Position, 1.0f);
  double AX = 0, AY = 0, AZ = 0, AW = 0;
  const auto LInfluences = FInfluences.find(AMesh);
  const TVertexJointsList* LList = AMesh->VertexJoints();
  TControllerDef* LListCtrl = LList ? LList->Controller() : nullptr;
  const int N = std::min<int>(AEntry.JointsCount, TVertexJoints::MaxJoints);
  for (int K = 0; K < N; ++K) {
    const float W = AEntry.WeightsArray[K];
    if (!(W > 0) || !std::isfinite(W)) continue;
    const TJointDef* D = AEntry.JointsArray[K];
    TVexarisJoint* J = nullptr;
    TControllerDef* C = LListCtrl;
    if (LInfluences != FInfluences.end())
      if (auto It = LInfluences->second.find(D); It != LInfluences->second.end()) {
        J = It->second.Joint;
        C = It->second.Controller;
      }
    if (!J) J = FindJoint(D);
    // A joint the skeleton does not have moves nothing; the other influences still apply.
    if (!J) continue;
    const TMatrix3D M = J->GetCurrentOffsetMatrix(C);
    const double X = double(V.X) * M.m11 + double(V.Y) * M.m21 + double(V.Z) * M.m31 + M.m41;
    const double Y = double(V.X) * M.m12 + double(V.Y) * M.m22 + double(V.Z) * M.m32 + M.m42;
    const double Z = double(V.X) * M.m13 + double(V.Y) * M.m23 + double(V.Z) * M.m33 + M.m43;
    const double H = double(V.X) * M.m14 + double(V.Y) * M.m24 + double(V.Z) * M.m34 + M.m44;
    AX += X * W;
    AY += Y * W;
    AZ += Z * W;
    AW += H * W;
  }
  // The weighted average of the joints found: weights that do not sum to one are normalised.
  if (std::fabs(AW) <= 0.0001) return AEntry.Position;
  return TPoint3D::Create(float(AX / AW), float(AY / AW), float(AZ / AW));
}

void TVexarisArmature::AnimateSkin(const TVexarisMeshBuffers* AMeshBuffers) {
  TVexarisAnimation* LCurrent = nullptr;
  if (auto* LModel = dynamic_cast<TVexarisModel*>(Parent())) {
    // The joints hold a bake's pose, not the model's.
    if (LModel->Baking() && !AMeshBuffers) return;
    if (TVexarisAnimationManager* M = LModel->AnimationManager()) LCurrent = M->GetCurrent();
  }
  AnimateSkinFor(LCurrent, AMeshBuffers, false);
}

void TVexarisArmature::AnimateSkinFor(TVexarisAnimation* AAnimation, const TVexarisMeshBuffers* AMeshBuffers,
                                      bool AForce) {
  TAnimationDef* D = AAnimation ? AAnimation->Def() : nullptr;
  if (AAnimation && !AForce) {
    if (D && D->IsCacheable()) {
      if (D->BufferingState() == TAnimationBufferingState::Ready) return;
    } else if (!AAnimation->IsRunning()) {
      return;
    }
  }
  auto* LDef = dynamic_cast<TArmatureDef*>(Def());
  if (!LDef) return;
  for (TControllerDef* C : LDef->Controllers())
    if (C) PrepareSkinAnimationStep(C);
  const bool LUseTransform = AAnimation ? AAnimation->UseTransform() : true;
  const TMatrix3D T = AAnimation ? AAnimation->TransformMatrix() : TMatrix3D::Identity();
  for (TVexarisMesh* LMesh : FMeshes) {
    TVertexBuffer* LBuffer = nullptr;
    if (AMeshBuffers)
      if (auto It = AMeshBuffers->find(MeshDefOf(LMesh)); It != AMeshBuffers->end()) LBuffer = It->second;
    if (!LBuffer && LMesh->MeshData()) LBuffer = &LMesh->MeshData()->VertexBuffer();
    TVertexJointsList* L = LMesh->VertexJoints();
    if (!L || !LBuffer || !LBuffer->Format().Contains(TVertexFormat::Vertex)) continue;
    // The buffer's own layout places each position; a list longer than the buffer stops at its end.
    const int N = std::min(L->Count(), LBuffer->Length());
    for (int I = 0; I < N; ++I) {
      TPoint3D P = SkinVertex(LMesh, *L->GetItemPtr(I));
      if (LUseTransform)
        P = TPoint3D::Create(float(double(P.X) * T.m11 + double(P.Y) * T.m21 + double(P.Z) * T.m31 + T.m41),
                             float(double(P.X) * T.m12 + double(P.Y) * T.m22 + double(P.Z) * T.m32 + T.m42),
                             float(double(P.X) * T.m13 + double(P.Y) * T.m23 + double(P.Z) * T.m33 + T.m43));
      LBuffer->SetVertices(I, P);
    }
  }
}

void TVexarisArmature::Render() {
  TVexarisTransform::Render();
  // Under a model the model skins first, before its meshes draw.
  if (!dynamic_cast<TVexarisModel*>(Parent())) AnimateSkin(nullptr);
}

void TVexarisArmature::DebugOut() const {
  Log::d("Armature::%s", {QualifiedName()});
  for (TVexarisTransform* T : FSkeletons)
    if (auto* J = dynamic_cast<TVexarisJoint*>(T)) J->DebugOut("    ");
}

}  // namespace Vexaris
