/*
 * Builds a skeleton's root joints from an armature definition, ties meshes to the skin controllers
 * that deform them, and rewrites vertex positions from the joints' current matrices. Loading
 * creates the roots first and then binds meshes one controller at a time, noting which influence
 * slots each controller filled. A skinning pass starts in AnimateSkin, steps the joints in
 * AnimateSkinFor and ends in SkinMesh, which works from a table per mesh. That table is built on
 * first use and again after LinkMesh, Notification or a change of the joint list has made it
 * stale. FSkinLock guards the tables and the matrix scratch list during a pass.
 */
#include "models/Vexaris.Armature.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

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
// fetch_add returns the value before the increment, so the first armature gets 0, and armatures
// constructed on different threads still get distinct numbers.
std::atomic<std::int32_t> NextArmatureIndex{0};

// Null when the mesh has no definition or one of another class; AMesh itself must not be null.
TMeshDef* MeshDefOf(const TVexarisMesh* AMesh) { return dynamic_cast<TMeshDef*>(AMesh->Def()); }
}  // namespace

TVexarisArmature::TVexarisArmature(TComponent* AOwner) : TVexarisTransform(AOwner) {
  RegisterModelDuplication();
  ArmatureIndex = NextArmatureIndex.fetch_add(1);
  SetFrustumCullingCheck(false);
}

// Withdraws the registrations made by AddMesh and LinkJoint, since meshes and joints may outlive
// this object and would otherwise notify a destroyed one.
TVexarisArmature::~TVexarisArmature() {
  for (TVexarisMesh* M : FMeshes) M->RemoveFreeNotification(this);
  for (auto& [D, J] : FJointMap) J->RemoveFreeNotification(this);
}

// It forgets what it holds when told; holding nothing, its owner's news are not for it.
bool TVexarisArmature::HearsOwner() const {
  // Only the exact class may answer false: a derived class can hold references that the check
  // below does not cover.
  if (typeid(*this) != typeid(TVexarisArmature)) return true;
  const std::lock_guard<std::mutex> LLock(FSkinLock);
  return !FSkeletons.empty() || !FMeshes.empty() || !FJointMap.empty() || !FBindings.empty();
}

// One component can sit in several containers, as a root joint does in FSkeletons and FJointMap,
// so each container is searched. The comparison is by address alone.
void TVexarisArmature::Notification(TComponent* AComponent, TOperation AOperation) {
  TVexarisTransform::Notification(AComponent, AOperation);
  if (AOperation != opRemove) return;
  std::erase_if(FSkeletons, [AComponent](TVexarisTransform* T) { return static_cast<TComponent*>(T) == AComponent; });
  std::erase_if(FMeshes, [AComponent](TVexarisMesh* M) { return static_cast<TComponent*>(M) == AComponent; });
  std::erase_if(FJointMap, [AComponent](const auto& P) { return static_cast<TComponent*>(P.second) == AComponent; });
  const std::lock_guard<std::mutex> LLock(FSkinLock);
  // Dropping the binding also drops its table, whose key is the mesh that is going.
  std::erase_if(FBindings, [AComponent](const auto& P) { return static_cast<const TComponent*>(P.first) == AComponent; });
  // A table may name the joint that went.
  for (auto& [M, B] : FBindings) B.Built = false;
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

// Roots may differ in colour; the first one that is a joint answers for them all. Without a joint
// the result is opaque white.
TAlphaColor TVexarisArmature::JointsRenderColor() const {
  for (TVexarisTransform* T : FSkeletons)
    if (auto* J = dynamic_cast<TVexarisJoint*>(T)) return J->JointRenderColor();
  return TAlphaColor(0xFFFFFFFF);
}

void TVexarisArmature::SetJointsRenderColor(TAlphaColor AValue) {
  for (TVexarisTransform* T : FSkeletons)
    if (auto* J = dynamic_cast<TVexarisJoint*>(T)) J->SetJointRenderColor(AValue);
}

// A null argument or a definition already linked is ignored, so each joint in the map was
// registered here for the notification that later removes it.
void TVexarisArmature::LinkJoint(TJointDef* ADef, TVexarisJoint* AJoint) {
  if (!ADef || !AJoint || FJointMap.count(ADef)) return;
  FJointMap.emplace(ADef, AJoint);
  HearOwner();
  AJoint->FreeNotification(this);
}

// Null for a definition with no linked joint; the skinning code treats that as an influence to
// leave out.
TVexarisJoint* TVexarisArmature::FindJoint(const TJointDef* ADef) const {
  auto It = FJointMap.find(ADef);
  return It == FJointMap.end() ? nullptr : It->second;
}

// Works on the roots present at the time of the call, so LinkControllers calls it only after the
// controller's roots exist.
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
  HearOwner();
  J->LoadFromDefinition(ARoot);
  // If loading the tree has already linked this definition, the earlier entry stays and this call
  // changes nothing.
  LinkJoint(ARoot, J);
  return J;
}

// The order matters: the base load and the name come first, then the armature is made known to the
// model, and only then are joints and meshes linked. A null definition does nothing, while a wrong
// parent or definition class throws after the base part has already loaded.
void TVexarisArmature::LoadFromDefinition(TCustomDef* ADef) {
  if (!ADef) return;
  TVexarisTransform::LoadFromDefinition(ADef);
  if (QualifiedName().empty()) SetQualifiedName(ADef->Id);
  SetName(SanitizeIdentifier(ADef->Id));
  auto* LModel = dynamic_cast<TVexarisModel*>(Parent());
  // Having no parent is allowed, but a parent that is not a model is an error.
  if (Parent() && !LModel) throw EInvalidCast("Invalid class typecast");
  if (LModel) LModel->ResolvingSegment(ADef->Id, this);
  auto* D = dynamic_cast<TArmatureDef*>(ADef);
  if (!D) throw EInvalidCast("Invalid class typecast");
  if (D->Controllers().empty()) LinkRootJoint(D);
  else LinkControllers(D);
}

// Used when there are no controllers: the joints are created but no mesh is bound. A missing root
// is logged and leaves the armature without joints instead of throwing.
void TVexarisArmature::LinkRootJoint(TArmatureDef* ADef) {
  TJointDef* LRoot = ADef->Root();
  if (!LRoot) {
    Log::d("armature definition `%s` without controller or root joint", {ADef->Id});
    return;
  }
  TVexarisJoint* J = CreateRootJoint(LRoot);
  if (auto* LModel = dynamic_cast<TVexarisModel*>(Parent())) LModel->ResolvingSegment(LRoot->Id, J);
}

// For each controller this collects its root joints, finds its target, binds the target mesh or
// its child meshes and then computes the inverse bind matrices. A controller without a skin is
// skipped entirely.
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
    // The roots above have been created by now, so a controller without a target still contributes
    // its joints.
    if (!LTargetDef) continue;
    TVexarisTransform* LTarget = nullptr;
    if (LModel) LTarget = dynamic_cast<TVexarisTransform*>(LModel->FindControlByDeepSearch(LTargetDef->Id));
    if (!LTarget) {
      // The deep search found nothing, so the model itself is accepted as the target if its name
      // equals the target's id; any other case throws.
      if (!LModel || LModel->Name() != LTargetDef->Id) {
        if (LModel) LModel->DebugOut(false);
        throw Exception(Format("failed to link target to armature - control `%s` not found", {LTargetDef->Id}));
      }
      Log::d("<WARNING> Armature controller using model instance \"%s\" as target!", {LTargetDef->Id});
      LTarget = LModel;
    }
    auto* LMesh = dynamic_cast<TVexarisMesh*>(LTarget);
    if (!LMesh) continue;
    // A mesh with vertices of its own is bound directly even if it has children. An empty mesh
    // with three child meshes leads to three LinkMesh calls instead, each passing the child's own
    // definition as the target.
    const bool LOwnVertices = LMesh->MeshData() && LMesh->MeshData()->VertexBuffer().Length() > 0;
    if (LMesh->Meshes().empty() || LOwnVertices) {
      LinkMesh(LMesh, LCtrl, LRoots, nullptr);
    } else {
      for (TVexarisMesh* C : LMesh->Meshes()) LinkMesh(C, LCtrl, LRoots, MeshDefOf(C));
    }
    CalculateInverseBindTransformMatrix(LCtrl);
  }
}

// Keeps each mesh in the list once, so a mesh bound by two controllers is still skinned once per
// pass.
void TVexarisArmature::AddMesh(TVexarisMesh* AMesh) {
  if (std::find(FMeshes.begin(), FMeshes.end(), AMesh) != FMeshes.end()) return;
  FMeshes.push_back(AMesh);
  HearOwner();
  AMesh->FreeNotification(this);
}

void TVexarisArmature::LinkMesh(TVexarisMesh* AMesh, TControllerDef* ACtrl, const std::vector<TVexarisJoint*>& ARoots,
                                TTransformDef* ATarget) {
  AddMesh(AMesh);
  if (!AMesh->VertexJointsExist()) AMesh->GenerateVertexJoints(ACtrl, TMatrix3D::Identity());
  // A further controller on a mesh that already has its list adds its own joints to it; the
  // slots it fills are its own.
  TVertexJointsList* L = AMesh->VertexJoints();
  // A mesh without a joint list stays in FMeshes but gets no binding; AnimateSkinFor passes over
  // it.
  if (!L) return;
  std::vector<std::uint8_t> LFirst(std::size_t(L->Count()));
  // Must be read before the roots add their influences: the count so far is the first slot this
  // controller will fill. If an earlier controller gave a vertex two influences, the value
  // recorded here is 2, and slots 0 and 1 remain with the earlier one.
  for (std::size_t I = 0; I < LFirst.size(); ++I) LFirst[I] = L->Items()[I].JointsCount;
  for (TVexarisJoint* R : ARoots) R->ApplyJointInfoToArmature(ACtrl, L, ATarget);
  TMeshBinding& B = FBindings[AMesh];
  HearOwner();
  // Controllers and FirstSlots grow together, because SlotController uses one index for both.
  B.Controllers.push_back(ACtrl);
  B.FirstSlots.push_back(std::move(LFirst));
  B.Built = false;
}

TControllerDef* TVexarisArmature::SlotController(const TMeshBinding& ABinding, std::size_t AVertex, int ASlot,
                                                 const TJointDef* AJoint, const TVertexJointsList* AList) {
  // Walks from the last controller back, which also handles one that added nothing. With first
  // slots 0, 2 and 2 for three controllers, slot 1 goes to the first and slot 2 to the third, as
  // the second filled none. The test comes before the decrement, so the unsigned index does not
  // wrap inside the loop.
  for (std::size_t C = ABinding.Controllers.size(); C-- > 0;)
    if (AVertex < ABinding.FirstSlots[C].size() && ABinding.FirstSlots[C][AVertex] <= ASlot) return ABinding.Controllers[C];
  // A slot no controller filled (the list was written to by hand): the first controller that
  // references the joint.
  for (TControllerDef* C : ABinding.Controllers)
    if (C && C->GetJointRef(AJoint)) return C;
  return AList ? AList->Controller() : nullptr;
}

namespace {

// Adds W x (V x M) to the sum, the four components of the row-vector product.
inline void AddInfluence(const TPoint3D& V, const TMatrix3D& M, double W, double (&ASum)[4]) {
  // The translation is in the fourth row. For V = (1, 2, 3), a pure translation by (10, 0, 0) and
  // W = 0.5, the sums grow by 5.5, 1, 1.5 and 0.5. With affine matrices the fourth sum is
  // therefore the total weight.
  ASum[0] += (double(V.X) * M.m11 + double(V.Y) * M.m21 + double(V.Z) * M.m31 + M.m41) * W;
  ASum[1] += (double(V.X) * M.m12 + double(V.Y) * M.m22 + double(V.Z) * M.m32 + M.m42) * W;
  ASum[2] += (double(V.X) * M.m13 + double(V.Y) * M.m23 + double(V.Z) * M.m33 + M.m43) * W;
  ASum[3] += (double(V.X) * M.m14 + double(V.Y) * M.m24 + double(V.Z) * M.m34 + M.m44) * W;
}

// The weighted average of the joints found: weights that do not sum to one are normalised; none
// found keeps the bind position.
inline TPoint3D BlendedPosition(const TPoint3D& ABind, const double (&ASum)[4]) {
  // Also keeps the division away from zero. Weights 0.5 and 0.25 under identity matrices sum to
  // 0.75 times the position, and dividing by 0.75 gives the position back.
  if (std::fabs(ASum[3]) <= 0.0001) return ABind;
  return TPoint3D::Create(float(ASum[0] / ASum[3]), float(ASum[1] / ASum[3]), float(ASum[2] / ASum[3]));
}

// NaN already fails the first comparison; isfinite is there for positive infinity, which would
// spoil the whole sum.
bool UsableWeight(float W) { return W > 0 && std::isfinite(W); }

// The comparison is exact, so a matrix that is off by rounding takes the general path, which
// divides by the summed w.
bool IsAffine(const TMatrix3D& M) { return M.m14 == 0 && M.m24 == 0 && M.m34 == 0 && M.m44 == 1; }

}  // namespace

TPoint3D TVexarisArmature::SkinVertex(const TVexarisMesh* AMesh, const TVertexJoints& AEntry) const {
  const auto LBinding = FBindings.find(AMesh);
  const TVertexJointsList* LList = AMesh->VertexJoints();
  double LSum[4] = {0, 0, 0, 0};
  // The stored count is capped at the array size, so the loop cannot read past the fixed arrays.
  const int N = std::min<int>(AEntry.JointsCount, TVertexJoints::MaxJoints);
  for (int K = 0; K < N; ++K) {
    const float W = AEntry.WeightsArray[K];
    if (!UsableWeight(W)) continue;
    const TJointDef* D = AEntry.JointsArray[K];
    // A joint the skeleton does not have moves nothing; the other influences still apply.
    TVexarisJoint* J = FindJoint(D);
    if (!J) continue;
    // The fallback for a mesh with no binding, or a joint that none of its controllers references.
    TControllerDef* C = LList ? LList->Controller() : nullptr;
    if (LBinding != FBindings.end())
      for (TControllerDef* X : LBinding->second.Controllers)
        if (X && X->GetJointRef(D)) {
          C = X;
          break;
        }
    AddInfluence(AEntry.Position, J->GetCurrentOffsetMatrix(C), W, LSum);
  }
  return BlendedPosition(AEntry.Position, LSum);
}

// Flattens the joint lists into plain arrays, so a pass needs no map lookups per vertex. Slots,
// Weights and Shares run in parallel, and Slots holds indices into Palette. Joints must be linked
// before this runs, as an influence whose joint is not found is left out of the table.
void TVexarisArmature::BuildSkinTable(TMeshBinding& B, const TVertexJointsList& AList) const {
  const std::vector<TVertexJoints>& LItems = AList.Items();
  const std::size_t N = LItems.size();
  B.Palette.clear();
  B.Bind.resize(N);
  // One entry more than there are vertices, so First[I + 1] is valid for the last vertex too.
  B.First.assign(N + 1, 0);
  B.Slots.clear();
  B.Weights.clear();
  B.Shares.clear();
  B.Slots.reserve(N * 4);
  B.Weights.reserve(N * 4);
  B.Shares.reserve(N * 4);
  // Finds the palette entry of a (joint, controller) pair already seen: a thousand vertices moved
  // by the same pair share one entry, and so one matrix per pass.
  std::unordered_map<const TVexarisJoint*, std::vector<std::pair<TControllerDef*, std::uint32_t>>> LIndex;
  for (std::size_t I = 0; I < N; ++I) {
    const TVertexJoints& E = LItems[I];
    B.Bind[I] = E.Position;
    B.First[I] = std::uint32_t(B.Slots.size());
    double LTotal = 0;
    const int K = std::min<int>(E.JointsCount, TVertexJoints::MaxJoints);
    for (int S = 0; S < K; ++S) {
      const float W = E.WeightsArray[S];
      if (!UsableWeight(W)) continue;
      TVexarisJoint* J = FindJoint(E.JointsArray[S]);
      if (!J) continue;
      TControllerDef* C = SlotController(B, I, S, E.JointsArray[S], &AList);
      auto& LEntries = LIndex[J];
      auto It = std::find_if(LEntries.begin(), LEntries.end(), [C](const auto& P) { return P.first == C; });
      if (It == LEntries.end()) {
        LEntries.emplace_back(C, std::uint32_t(B.Palette.size()));
        B.Palette.emplace_back(J, C);
        It = std::prev(LEntries.end());
      }
      B.Slots.push_back(It->second);
      B.Weights.push_back(W);
      LTotal += W;
    }
    const std::size_t LFrom = B.First[I];
    if (LTotal <= 0.0001) {
      // Nothing moves this vertex: it keeps its bind position.
      B.Slots.resize(LFrom);
      B.Weights.resize(LFrom);
      continue;
    }
    // Stored weights 0.5 and 0.25 give shares of about 0.667 and 0.333, which spares the affine
    // path a division per vertex.
    for (std::size_t S = LFrom; S < B.Weights.size(); ++S) B.Shares.push_back(float(B.Weights[S] / LTotal));
  }
  B.First[N] = std::uint32_t(B.Slots.size());
  // SkinMesh compares the list's address and version with these to decide whether the table still
  // holds.
  B.List = &AList;
  B.ListVersion = AList.Version();
  B.Built = true;
}

void TVexarisArmature::SkinMesh(const TVexarisMesh* AMesh, const TVertexJointsList& AList, TVertexBuffer& ABuffer,
                                bool AUseTransform, const TMatrix3D& T) {
  // Held for the whole pass, since the table and FPassMatrices are shared by all passes of this
  // armature.
  const std::lock_guard<std::mutex> LLock(FSkinLock);
  TMeshBinding& B = FBindings[AMesh];
  HearOwner();
  if (!B.Built || B.List != &AList || B.ListVersion != AList.Version()) BuildSkinTable(B, AList);
  FPassMatrices.resize(B.Palette.size());
  bool LAffine = true;
  for (std::size_t P = 0; P < B.Palette.size(); ++P) {
    FPassMatrices[P] = B.Palette[P].first->GetCurrentOffsetMatrix(B.Palette[P].second);
    // A single matrix that is not affine sends the whole mesh down the general path.
    LAffine = LAffine && IsAffine(FPassMatrices[P]);
  }
  const bool LTransform = AUseTransform && !(T == TMatrix3D::Identity());
  // The buffer's own layout places each position; a list longer than the buffer stops at its end.
  const int N = std::min(int(B.Bind.size()), ABuffer.Length());
  // Only the position within each vertex is addressed, so other attributes in the buffer keep
  // their values.
  std::uint8_t* LBase = ABuffer.Buffer() + ABuffer.GetOffset(TVertexFormat::Vertex);
  const std::size_t LStride = std::size_t(ABuffer.VertexSize());
  const TMatrix3D* LMatrices = FPassMatrices.data();
  const std::uint32_t* LSlots = B.Slots.data();
  const std::uint32_t* LFirst = B.First.data();
  for (int I = 0; I < N; ++I) {
    // Each pass starts from the bind position, not from what the buffer holds, so deformations do
    // not pile up from pass to pass.
    const TPoint3D V = B.Bind[std::size_t(I)];
    const std::uint32_t LFrom = LFirst[I], LTo = LFirst[I + 1];
    TPoint3D P = V;
    if (LFrom < LTo) {
      if (LAffine) {
        // Affine matrices keep w at 1: the blend is the weighted average with the shares.
        const float* LShares = B.Shares.data();
        float X = 0, Y = 0, Z = 0;
        for (std::uint32_t S = LFrom; S < LTo; ++S) {
          const TMatrix3D& M = LMatrices[LSlots[S]];
          const float W = LShares[S];
          X += W * (V.X * M.m11 + V.Y * M.m21 + V.Z * M.m31 + M.m41);
          Y += W * (V.X * M.m12 + V.Y * M.m22 + V.Z * M.m32 + M.m42);
          Z += W * (V.X * M.m13 + V.Y * M.m23 + V.Z * M.m33 + M.m43);
        }
        P = TPoint3D::Create(X, Y, Z);
      } else {
        double LSum[4] = {0, 0, 0, 0};
        for (std::uint32_t S = LFrom; S < LTo; ++S) AddInfluence(V, LMatrices[LSlots[S]], B.Weights[S], LSum);
        P = BlendedPosition(V, LSum);
      }
    }
    // Applied after the blend, and also to vertices without influences. T is used as an affine
    // matrix: its fourth column is not read.
    if (LTransform)
      P = TPoint3D::Create(float(double(P.X) * T.m11 + double(P.Y) * T.m21 + double(P.Z) * T.m31 + T.m41),
                           float(double(P.X) * T.m12 + double(P.Y) * T.m22 + double(P.Z) * T.m32 + T.m42),
                           float(double(P.X) * T.m13 + double(P.Y) * T.m23 + double(P.Z) * T.m33 + T.m43));
    // Copies three consecutive floats, so X, Y and Z must lie at the start of TPoint3D in that
    // order.
    std::memcpy(LBase + std::size_t(I) * LStride, &P, sizeof(float) * 3);
  }
}

void TVexarisArmature::AnimateSkin(const TVexarisMeshBuffers* AMeshBuffers) {
  TVexarisAnimation* LCurrent = nullptr;
  if (auto* LModel = dynamic_cast<TVexarisModel*>(Parent())) {
    // The joints hold a bake's pose, not the model's.
    if (LModel->Baking() && !AMeshBuffers) return;
    if (TVexarisAnimationManager* M = LModel->AnimationManager()) LCurrent = M->GetCurrent();
  }
  // With no current animation this passes null, and the meshes are still skinned from the joints'
  // present pose.
  AnimateSkinFor(LCurrent, AMeshBuffers, false);
}

void TVexarisArmature::AnimateSkinFor(TVexarisAnimation* AAnimation, const TVexarisMeshBuffers* AMeshBuffers,
                                      bool AForce) {
  TAnimationDef* D = AAnimation ? AAnimation->Def() : nullptr;
  // Without AForce, a cacheable animation is skipped once its buffering is Ready, and one that is
  // not cacheable is skipped while it is not running. A cacheable one that is not Ready is skinned
  // whether it runs or not.
  if (AAnimation && !AForce) {
    if (D && D->IsCacheable()) {
      if (D->BufferingState() == TAnimationBufferingState::Ready) return;
    } else if (!AAnimation->IsRunning()) {
      return;
    }
  }
  auto* LDef = dynamic_cast<TArmatureDef*>(Def());
  if (!LDef) return;
  // The joints take their step for every controller before any mesh is skinned, because SkinMesh
  // reads the resulting offset matrices.
  for (TControllerDef* C : LDef->Controllers())
    if (C) PrepareSkinAnimationStep(C);
  const bool LUseTransform = AAnimation ? AAnimation->UseTransform() : true;
  const TMatrix3D T = AAnimation ? AAnimation->TransformMatrix() : TMatrix3D::Identity();
  for (TVexarisMesh* LMesh : FMeshes) {
    TVertexBuffer* LBuffer = nullptr;
    if (AMeshBuffers)
      if (auto It = AMeshBuffers->find(MeshDefOf(LMesh)); It != AMeshBuffers->end()) LBuffer = It->second;
    // A mesh that has no entry among the given buffers is skinned into its own vertex buffer.
    if (!LBuffer && LMesh->MeshData()) LBuffer = &LMesh->MeshData()->VertexBuffer();
    TVertexJointsList* L = LMesh->VertexJoints();
    if (!L || !LBuffer || LBuffer->Length() < 1 || !LBuffer->Format().Contains(TVertexFormat::Vertex)) continue;
    SkinMesh(LMesh, *L, *LBuffer, LUseTransform, T);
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
