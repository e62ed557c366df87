// The mesh component: construction, geometry, state, ray casts, boxes and the material-source
// operations over the subtree.
#include "scene/Vexaris.Mesh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <array>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>

#include "definitions/Vexaris.DefTypes.Utils.h"
#include "definitions/Vexaris.DefTypes.h"
#include "materials/Vexaris.Material.Behaviour.h"
#include "materials/Vexaris.Material.Default.h"
#include "materials/Vexaris.Material.h"
#include "passes/Vexaris.Controller.RenderPass.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/ListSearch.h"
#include "scene/Vexaris.Cube.h"
#include "scene/Vexaris.SkyBox.h"
#include "utils/Vexaris.Utils.Geometry.h"

namespace Vexaris {

namespace {

// A mesh definition that belongs to nothing (no model, no owner): the meshes that use it own it
// together and the last one frees it.
bool IsStandaloneMeshDef(const TCustomDef* ADef) {
  // A model definition is ruled out although it would pass the cast to TMeshDef. The answer can
  // change during a definition's life, as soon as it gets a model or an owner, so ReleaseDef asks
  // again before freeing.
  const auto* M = dynamic_cast<const TMeshDef*>(ADef);
  return M && !dynamic_cast<const TModelDef*>(M) && !M->GetModel() && !M->GetOwnerRef();
}

// One count per standalone definition, shared by all meshes of the process and touched only under
// Lock. A definition has an entry only while at least one mesh counts on it.
struct TDefUsers {
  std::mutex Lock;
  std::unordered_map<const TCustomDef*, int> Count;
};
TDefUsers& DefUsers() {
  static TDefUsers Instance;
  return Instance;
}

// Clears the definition reference of AObject and every control below it, depth first.
void ClearDefinitionReferences(TFmxObject* AObject, const TCustomDef* ADef) {
  for (TFmxObject* C : AObject->ChildrenList()) ClearDefinitionReferences(C, ADef);
  // The qualified call goes straight to the base setter. TVexarisMesh::SetDef would start with
  // ReleaseDef and enter the counting again in the middle of a release.
  if (auto* V = dynamic_cast<TVexarisControl*>(AObject)) V->TVexarisControl::SetDef(nullptr);
}

// Puts the place in front of the message and throws a new Exception, so the type of the original
// one is lost to callers further up.
[[noreturn]] void Reraise(const char* AWhere, const std::exception& E) {
  throw Exception(Format("%s(): %s", {std::string(AWhere), std::string(E.what())}));
}

// A box with equal sides is not inverted here: a flat plane passes this test but fails the one
// below.
bool IsInvertedBox(const TBoundingBox& B) { return B.Left > B.Right || B.Top > B.Bottom || B.Near > B.Far; }

// Empty on some axis: the minimum above the maximum, or both within 0.0001.
bool IsFlatOrEmptyBox(const TBoundingBox& B) {
  return B.Left > B.Right || B.Top > B.Bottom || B.Near > B.Far || std::fabs(B.Right - B.Left) <= 0.0001f ||
         std::fabs(B.Bottom - B.Top) <= 0.0001f || std::fabs(B.Far - B.Near) <= 0.0001f;
}

TBoundingBox OrderedBox(const TBoundingBox& B) {
  return TBoundingBox::Create(std::min(B.Left, B.Right), std::min(B.Top, B.Bottom), std::min(B.Near, B.Far),
                              std::max(B.Left, B.Right), std::max(B.Top, B.Bottom), std::max(B.Near, B.Far));
}

// The material side cannot see the model class, so meshes answer its two model questions. Every
// model is a mesh: installing the answers with the first mesh covers every case where one exists.
TComponent* MaterialSearchRoot(TComponent* AOwner) {
  // Model() is asked and not GetModel(), so a search for materials does not look up and link a
  // model as a side effect.
  if (auto* M = dynamic_cast<TVexarisMesh*>(AOwner))
    if (TVexarisControl* LModel = M->Model()) return LModel;
  return AOwner;
}

// A source has no parent: the search starts at its owner and goes up the parent chain.
TComponent* FindModelOfSource(TComponent* ASource) {
  for (auto* P = dynamic_cast<TFmxObject*>(ASource ? ASource->Owner() : nullptr); P; P = P->Parent())
    if (auto* C = dynamic_cast<TVexarisControl*>(P); TVexarisMesh::IsModelObject(C)) return C;
  return nullptr;
}

void InstallMaterialModelHooks() {
  static std::once_flag LOnce;
  std::call_once(LOnce, [] {
    SetVexarisMaterialSearchRootProc(&MaterialSearchRoot);
    SetVexarisFindModelProc(&FindModelOfSource);
  });
}

}  // namespace

// A named type and not a lambda, because DrawnBounds asks OnRender for this very type and compares
// Mesh, to tell the mesh's own handler from one set by others.
void TMeshRenderHandler::operator()(TObject* Sender, TContext3D* AContext) const {
  Mesh->RenderWireframeAndNormals(Sender, AContext);
}

// ---- construction -----------------------------------------------------------------------------

std::uint64_t TVexarisMesh::MeshBytes() {
  // Adds up the blocks that the constructor allocates, each with the block overhead. The
  // constructor charges the sum before it allocates, so an allocation added there has to be added
  // to this list too.
  std::uint64_t LBytes = 0;
  // The vertex buffer is made shared: its block holds the share counts too.
  for (const std::size_t LSize :
       {sizeof(TMeshData), sizeof(TVertexBuffer) + 2 * sizeof(long) + sizeof(void*), sizeof(TIndexBuffer),
        sizeof(TVexarisMeshInstances), sizeof(TVexarisMeshBehaviourCollection), sizeof(TVexarisMeshMaterialCollection),
        sizeof(TVexarisMeshCollection)})
    LBytes += LSize + FormBlockOverhead;
  return LBytes;
}

TVexarisMesh::TVexarisMesh(TComponent* AOwner) : TVexarisTransform(AOwner) {
  InstallMaterialModelHooks();
  ChargeFormRead(MeshBytes());
  try {
    FData = std::make_unique<TMeshData>();
    FInstances = std::make_unique<TVexarisMeshInstances>(this);
    FBehaviours = std::make_unique<TVexarisMeshBehaviourCollection>(this);
    FMaterials = std::make_unique<TVexarisMeshMaterialCollection>(this);
    FMeshCollection = std::make_unique<TVexarisMeshCollection>(this);
    if (!FData) throw Exception("internal TMeshData not set");
    std::unique_ptr<TVertexBuffer> LBuffer = CreateVertexBuffer();
    DirtyHackApplyMeshDataBuffers(FData.get(), LBuffer.get(), nullptr);
    OnRender = TMeshRenderHandler{this};
  } catch (const std::exception& E) {
    Reraise("TVexarisMesh.Create", E);
  }
}

TVexarisMesh::~TVexarisMesh() {
  // Marks the mesh as being destroyed before the links are undone, so the csDestroying tests in
  // Notification and SubtreeChanged already hold for the steps below.
  Destroying();
  OnRender = nullptr;
  UnregisterFromParentMesh();
  // No child list keeps a freed mesh (a clone held by its owner neither), and no child a freed
  // holder.
  while (!FHolders.empty()) {
    TVexarisMesh* H = FHolders.back();
    H->DropMesh(this);
    // DropMesh normally takes the holder off this list itself. If it did not know the mesh, the
    // entry would still be there and the loop would never end, so it is removed here.
    if (!FHolders.empty() && FHolders.back() == H) FHolders.pop_back();
  }
  // The children live on; they only forget this mesh as a holder, or a later SubtreeChanged would
  // walk up into freed memory.
  for (TVexarisMesh* M : FMeshes) std::erase(M->FHolders, this);
  // By now no holder is left, so the walk that this starts upwards stays within this mesh.
  SetMaterialSource(nullptr);
  SetModel(nullptr);
  ReleaseDef();
  FData.reset();
  FInstances.reset();
  FBehaviours.reset();
  FMeshCollection.reset();
  FMaterials.reset();
  ClearVertexJoints();
  FMeshes.clear();
  FMeshSet.clear();
}

// Setting the same definition again must return early: the release could otherwise free the very
// definition that is about to be set. The old one is let go before the new one is stored.
void TVexarisMesh::SetDef(TCustomDef* AValue) {
  if (AValue == Def()) return;
  ReleaseDef();
  TVexarisControl::SetDef(AValue);
  // Two meshes on one standalone definition bring its count to 2, and the second release frees it.
  // FCountedDef remembers what was counted, because the definition may join a model later and must
  // still be counted down.
  if (IsStandaloneMeshDef(AValue)) {
    std::lock_guard<std::mutex> L(DefUsers().Lock);
    ++DefUsers().Count[AValue];
    FCountedDef = AValue;
  }
}

void TVexarisMesh::ReleaseDef() {
  TCustomDef* D = FCountedDef;
  if (!D) return;
  FCountedDef = nullptr;
  bool LLast;
  {
    // The lock covers the count only and is released before the delete. The mutex is not
    // recursive, so a destructor that came back to the counting would otherwise block itself.
    std::lock_guard<std::mutex> L(DefUsers().Lock);
    LLast = --DefUsers().Count[D] <= 0;
    if (LLast) DefUsers().Count.erase(D);
  }
  // Only a definition that still belongs to nothing is freed: one taken into a tree meanwhile
  // is the tree's.
  if (LLast && IsStandaloneMeshDef(D)) {
    // The references in this mesh and below it are cleared before the delete, so none of these
    // controls keeps a pointer to the freed definition.
    ClearDefinitionReferences(this, D);
    delete D;
  } else if (Def() == D) {
    TVexarisControl::SetDef(nullptr);
  }
}

bool TVexarisMesh::OwnsDefinition() const { return FCountedDef != nullptr; }

std::unique_ptr<TVertexBuffer> TVexarisMesh::CreateVertexBuffer() {
  return std::make_unique<TVertexBuffer>(
      TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::ColorF0, TVertexFormat::TexCoord0,
                     TVertexFormat::BiNormal, TVertexFormat::Tangent},
      0);
}

TMeshDef* TVexarisMesh::MeshDef() const { return dynamic_cast<TMeshDef*>(Def()); }

// ---- weak references --------------------------------------------------------------------------

void TVexarisMesh::SetModel(TVexarisControl* AValue) {
  if (FModel == AValue) return;
  if (FModel) FModel->RemoveFreeNotification(this);
  FModel = AValue;
  if (FModel) FModel->FreeNotification(this);
  SettleHearing();
}

// Looks the model up on first use: the parent is either the model itself or is asked in turn, so
// the meshes on the way up remember the answer as well. If none is found, FModel stays null and
// the next call searches again.
TVexarisControl* TVexarisMesh::GetModel() {
  if (FModel) return FModel;
  if (auto* P = dynamic_cast<TVexarisMesh*>(Parent())) {
    if (IsModelObject(P)) SetModel(P);
    else SetModel(P->GetModel());
  }
  return FModel;
}

bool TVexarisMesh::IsModelObject(const TVexarisControl* AObject) {
  auto* M = dynamic_cast<const TVexarisMesh*>(AObject);
  return M && M->IsModel();
}

void TVexarisMesh::SetMaterialSource(TMaterialSource* AValue) {
  if (FMaterialSource == AValue) return;
  if (FMaterialSource) FMaterialSource->RemoveFreeNotification(this);
  FMaterialSource = AValue;
  if (FMaterialSource) FMaterialSource->FreeNotification(this);
  // The mesh's own source was part of the earlier listing, so true is passed: the holders cannot
  // just append but have to list their sources anew.
  SubtreeChanged(true);
}

void TVexarisMesh::Notification(TComponent* AComponent, TOperation AOperation) {
  TVexarisTransform::Notification(AComponent, AOperation);
  if (AOperation == opRemove) {
    if (AComponent == FModel) FModel = nullptr;
    if (AComponent == FMaterialSource) {
      FMaterialSource = nullptr;
      SubtreeChanged(true);
    }
    // The collections are tested because notifications can also arrive while the destructor is
    // taking the members down one by one.
    if (FMaterials) FMaterials->NotifyRemoval(AComponent);
    if (FBehaviours) FBehaviours->NotifyRemoval(AComponent);
    if (FMeshCollection) FMeshCollection->NotifyRemoval(AComponent);
  }
  if (ComponentState().Contains(csDestroying)) return;
  UpdateMaterialCollection();
  UpdateBehaviourCollection();
  UpdateMeshCollection();
  SettleHearing();
}

// A mesh is told of every component its owner gains or loses, and refreshes its collections each
// time. With nothing in them and nothing changed under it, that refresh and the removal step leave
// everything as it is: such a mesh stops hearing its owner until it has something again, so N
// meshes under one owner are not told N times N things. Its model, its material source and what
// its collections refer to are linked (FreeNotification): it is told directly when they leave
// their owner or are freed.
bool TVexarisMesh::HearsOwner() const {
  // A class that adds to Notification (a model) always hears.
  const std::type_info& T = typeid(*this);
  // typeid compares the exact class, so a class derived from one of these does not match and keeps
  // hearing its owner. A new class that adds nothing to Notification has to be named here before
  // it can stop.
  if (T != typeid(TVexarisMesh) && T != typeid(TVexarisVertexGroup) && T != typeid(TVexarisCube) &&
      T != typeid(TVexarisSkyBox))
    return true;
  return MeshHearsOwner();
}

void TVexarisMesh::SettleHearing() {
  if (HearsOwner()) HearOwner();
  else MayStopHearingOwner();
}

// Marks this mesh and everything that holds it, directly or further up, as out of date; the lists
// themselves are rebuilt later by CatchUpSources. True means that sources already listed may have
// changed, false that new ones only follow at the end.
void TVexarisMesh::SubtreeChanged(bool AInWalkedPart) {
  static std::uint64_t LWalks = 0;
  const std::uint64_t LStamp = ++LWalks;
  // Iterative, and each mesh marked at most twice per walk, so even a cycle of holders ends.
  std::vector<std::pair<TVexarisMesh*, bool>> LTodo{{this, AInWalkedPart}};
  while (!LTodo.empty()) {
    auto [M, LBroken] = LTodo.back();
    LTodo.pop_back();
    if (M->FWalkStamp == LStamp && (M->FSourcesBroken || !LBroken)) continue;
    M->FWalkStamp = LStamp;
    M->FSubtreeDirty = true;
    if (LBroken) M->FSourcesBroken = true;
    // The mesh may have stopped hearing its owner while it had nothing to list. That no longer
    // holds after a change.
    if (!M->ComponentState().Contains(csDestroying)) M->HearOwner();
    for (TVexarisMesh* H : M->FHolders) {
      // Under a child H added since its last catch-up, the change is part of what it walks anyway.
      const auto It = H->FMeshSet.find(M);
      // FMeshSet keeps the epoch at which a child was added, and each catch-up raises the epoch. A
      // child added at 3 differs from a holder now at 4, so its sources are already in the
      // holder's list and that list is broken. An unknown child is treated the same way.
      LTodo.emplace_back(H, It == H->FMeshSet.end() || It->second != H->FSourcesEpoch);
    }
  }
}

// Brings FSources up to date: the distinct sources of the subtree in the order of a walk from
// parent to children, each at its first place. A clean mesh returns at once, so several changes in
// a row cost one walk.
void TVexarisMesh::CatchUpSources() {
  if (!FSubtreeDirty) return;
  const auto Walk = [this](const auto& Self, const TVexarisMesh* M) -> void {
    WorkCount::Add(WorkCount::TWork::NodesVisited);
    if (TComponent* S = M->MaterialSource(); S && FSourceSet.insert(S).second) FSources.push_back(S);
    for (const TVexarisMesh* C : M->FMeshes) Self(Self, C);
  };
  if (FSourcesBroken) {
    const std::vector<TComponent*> LOld = std::move(FSources);
    FSources.clear();
    FSourceSet.clear();
    Walk(Walk, this);
    std::size_t LSame = 0;
    while (LSame < LOld.size() && LSame < FSources.size() && LOld[LSame] == FSources[LSame]) ++LSame;
    // Counts the leading entries that did not change: A, B, C followed by A, C gives 1. The
    // minimum is taken because several rebuilds may pass before the number is used, and the
    // shortest common part is the one that holds for all of them.
    FSourcesSame = std::min(FSourcesSame, LSame);
  } else {
    // Only children were added: their sources follow the ones already listed.
    for (std::size_t I = FKeptMeshes; I < FMeshes.size(); ++I) Walk(Walk, FMeshes[I]);
  }
  FKeptMeshes = FMeshes.size();
  // Raising the epoch turns all children present now into walked ones, as their stored epochs
  // differ from it from here on. Together with FKeptMeshes this separates them from children added
  // later.
  ++FSourcesEpoch;
  FSubtreeDirty = false;
  FSourcesBroken = false;
}

// ---- geometry and state -----------------------------------------------------------------------

bool TVexarisMesh::GetIsStatic() const {
  const TMeshDef* D = MeshDef();
  return D && D->IsStatic();
}

void TVexarisMesh::SetIsStatic(bool AValue) {
  TMeshDef* D = MeshDef();
  if (!D) return;
  const bool LWas = D->IsStatic();
  D->SetIsStatic(AValue);
  if (AValue) {
    NotifyParent(Parent());
    // A vertex group lets go of its parent's vertices instead of emptying them.
    FData->Clear();
  } else if (LWas) {
    // Going static emptied the mesh data, so it is loaded again from the definition. A mesh that
    // was not static keeps the data it has, edits included.
    LoadMeshDataFromDefinition(D, FData.get());
  }
  for (TVexarisMesh* M : FMeshes) M->SetIsStatic(AValue);
}

void TVexarisMesh::SetWrapMode(TMeshWrapMode AValue) {
  FWrapMode = AValue;
  for (TVexarisMesh* M : FMeshes) M->SetWrapMode(AValue);
  Repaint();
}

void TVexarisMesh::SetFrustumCullingCheck(bool AValue) {
  TVexarisTransform::SetFrustumCullingCheck(AValue);
  for (TVexarisMesh* M : FMeshes) M->SetFrustumCullingCheck(AValue);
}

void TVexarisMesh::SetWidth(float AValue) {
  TVexarisTransform::SetWidth(AValue);
  NotifyParent(Parent());
}

void TVexarisMesh::SetHeight(float AValue) {
  TVexarisTransform::SetHeight(AValue);
  NotifyParent(Parent());
}

void TVexarisMesh::SetDepth(float AValue) {
  TVexarisTransform::SetDepth(AValue);
  NotifyParent(Parent());
}

std::vector<TPoint3D> TVexarisMesh::GetCoordinates() const {
  std::vector<TPoint3D> R;
  if (!FData) return R;
  const TVertexBuffer& V = FData->VertexBuffer();
  R.reserve(std::size_t(V.Length()));
  for (int I = 0; I < V.Length(); ++I) R.push_back(V.Vertices(I));
  return R;
}

void TVexarisMesh::SetCoordinates(const std::vector<TPoint3D>& AValue) {
  if (AValue.empty() || !FData) return;
  TMeshDef* D = MeshDef();
  if (!D) return;
  TVertexBuffer& V = FData->VertexBuffer();
  // The map leads from one position to all vertices that share it: an entry 0 mapped to 0, 5 and 9
  // is written three times. Without a map, or for an entry that is not in it, the entry's own
  // index is used.
  const TVertexIndexMap* LMap = D->VertexIndexMap();
  // The targets of every entry, all checked before the first write.
  std::vector<std::pair<int, TPoint3D>> LWrites;
  for (std::size_t I = 0; I < AValue.size(); ++I) {
    const std::vector<std::uint32_t>* LTargets = LMap ? LMap->Find(std::uint32_t(I)) : nullptr;
    if (LTargets) {
      for (std::uint32_t T : *LTargets) LWrites.emplace_back(int(T), AValue[I]);
    } else {
      LWrites.emplace_back(int(I), AValue[I]);
    }
  }
  // The whole list is checked first, so a bad index throws with the buffer still unchanged. The
  // test below 0 also catches mapped indices too large for an int.
  for (const auto& [Index, P] : LWrites)
    if (Index < 0 || Index >= V.Length())
      throw EArgumentOutOfRangeException("Argument out of range");
  for (const auto& [Index, P] : LWrites) V.SetVertices(Index, P);
  Repaint();
}

void TVexarisMesh::SetVertices(const TVexarisMeshVertices& AValue) {
  if (AValue.empty() || !FData) return;
  TVertexBuffer& V = FData->VertexBuffer();
  for (const auto& [Index, Data] : AValue)
    if (Index >= std::uint32_t(V.Length())) throw Exception("failed to set vertices in mesh - invalid index");
  for (const auto& [Index, Data] : AValue) V.SetVertices(int(Index), Data.Position);
  Repaint();
}

void TVexarisMesh::GenerateVertexJoints(TControllerDef* AController, const TMatrix3D& ABindShapeMatrix) {
  // Joints are made once; a later call with another controller changes nothing until
  // ClearVertexJoints has run.
  if (FVertexJoints || !AController) return;
  if (TSkinDef* LSkin = AController->Skin()) FVertexJoints = LSkin->GenerateVertexJoints(ABindShapeMatrix, MeshDef());
}

void TVexarisMesh::ClearVertexJoints() {
  if (FVertexJoints) FVertexJoints->Clear();
  FVertexJoints.reset();
}

// Gives the matrix from the stored vertices to the mesh's own space: T1 moves a corner of the box
// to the origin, S scales and T2 moves the result to its place. Original has no shifts and scales
// by the size alone, so with Width 4 an X of 0.5 becomes 2. Where no sensible matrix comes out, it
// is identity.
TMatrix3D TVexarisMesh::GetMeshMatrix() const {
  try {
    if (FWrapMode == TMeshWrapMode::Resize) return TMatrix3D::Identity();
    TBoundingBox B;
    TMeshDef* D = MeshDef();
    if (D && D->IsStatic()) {
      B = D->GetBoundingBox();
      B = B.Offset(TPoint3D::Create(0, B.Height() / 2, 0));
    } else {
      B = FData->GetBoundingBox();
    }
    if (IsInvertedBox(B)) return TMatrix3D::Identity();
    TPoint3D S = TPoint3D::Create(Width(), Height(), Depth());
    TPoint3D T1 = TPoint3D::Zero(), T2 = TPoint3D::Zero();
    switch (FWrapMode) {
      case TMeshWrapMode::Original: break;
      case TMeshWrapMode::Fit: {
        if (auto* P = dynamic_cast<const TVexarisMesh*>(Parent())) B = P->GetUnwrappedBoundingBox();
        const TBoundingBox LTarget =
            TBoundingBox::Create(-Width() / 2, -Height() / 2, -Depth() / 2, Width() / 2, Height() / 2, Depth() / 2);
        float LRatio = 0;
        const TBoundingBox LFitted = B.FitInto(LTarget, LRatio);
        // Written as a negated test so that NaN is caught too. The scale is 1 divided by the
        // ratio: a ratio of 2 gives 0.5, while 0 would give infinity.
        if (!(LRatio > 0) || !std::isfinite(LRatio)) return TMatrix3D::Identity();
        S = TPoint3D::Create(1 / LRatio, 1 / LRatio, 1 / LRatio);
        T1 = TPoint3D::Create(-B.Left, -B.Top, -B.Near);
        T2 = TPoint3D::Create(LFitted.Left, LFitted.Top, LFitted.Near);
        break;
      }
      case TMeshWrapMode::Stretch: {
        // Each axis is scaled on its own, and an axis thinner than 0.0001 keeps 1 to avoid the
        // division by nearly zero. A box from 2 to 6 with Width 8 gets the scale 2: X = 2 goes to
        // 0 and ends at -4, X = 6 goes to 4, then 8, and ends at 4.
        S = TPoint3D::Create(1, 1, 1);
        if (B.Width() > 0.0001f) S.X = Width() / B.Width();
        if (B.Height() > 0.0001f) S.Y = Height() / B.Height();
        if (B.Depth() > 0.0001f) S.Z = Depth() / B.Depth();
        T1 = TPoint3D::Create(-B.Left, -B.Top, -B.Near);
        T2 = TPoint3D::Create(-Width() / 2, -Height() / 2, -Depth() / 2);
        break;
      }
      case TMeshWrapMode::Resize: break;
    }
    return TMatrix3D::CreateTranslation(T1) * TMatrix3D::CreateScaling(S) * TMatrix3D::CreateTranslation(T2);
  } catch (...) {
    // A failure gives identity and not an exception, so drawing and ray casts go on with the
    // unscaled geometry.
    return TMatrix3D::Identity();
  }
}

TBoundingBox TVexarisMesh::GeometryBox() const {
  if (TMeshDef* D = MeshDef()) return D->GetBoundingBox();
  return OrderedBox(FData->GetBoundingBox());
}

TBoundingBox TVexarisMesh::GetBoundingBox() const {
  TBoundingBox B = TransformBoundingBox(GeometryBox(), GetMeshMatrix());
  for (const TVexarisMesh* M : FMeshes) {
    // A child's box is in the child's space: its own transform places it in ours.
    const TBoundingBox C = TransformBoundingBox(M->GetBoundingBox(), M->LocalMatrix());
    // An empty box must not take part in the union, as its corners would stretch the result. If
    // the own box is empty, the child's replaces it, and an empty child's box is skipped; flat on
    // one axis counts as empty here.
    if (IsFlatOrEmptyBox(B)) B = C;
    else if (!IsFlatOrEmptyBox(C)) B = B.Union(C);
  }
  return B;
}

// Leaves the mesh matrices out on purpose. A child in Fit mode asks its parent for this box while
// it works out its own matrix; if the box needed that matrix in turn, the two calls would go round
// without end.
TBoundingBox TVexarisMesh::GetUnwrappedBoundingBox() const {
  TBoundingBox B = GeometryBox();
  for (const TVexarisMesh* M : FMeshes) {
    const TBoundingBox C = TransformBoundingBox(M->GetUnwrappedBoundingBox(), M->LocalMatrix());
    if (IsFlatOrEmptyBox(B)) B = C;
    else if (!IsFlatOrEmptyBox(C)) B = B.Union(C);
  }
  return B;
}

namespace {
struct TDVec {
  double X, Y, Z;
  TDVec(const TPoint3D& P) : X(P.X), Y(P.Y), Z(P.Z) {}
  TDVec(double AX, double AY, double AZ) : X(AX), Y(AY), Z(AZ) {}
  TDVec operator-(const TDVec& B) const { return {X - B.X, Y - B.Y, Z - B.Z}; }
  TDVec Cross(const TDVec& B) const { return {Y * B.Z - Z * B.Y, Z * B.X - X * B.Z, X * B.Y - Y * B.X}; }
  double Dot(const TDVec& B) const { return X * B.X + Y * B.Y + Z * B.Z; }
};

// Nearest triangle hit of a ray (Moller-Trumbore), both sides, in double precision. A ray along an
// edge that two triangles share lands on it only up to rounding: the edge belongs to both, by a
// margin far below a pixel, so the ray hits one of them.
bool RayTriangle(const TPoint3D& AO, const TPoint3D& AD, const TPoint3D& AA, const TPoint3D& AB, const TPoint3D& AC,
                 double& T) {
  // The margin is measured in the triangle's own weights U and V, which run from 0 to 1, so it
  // grows with the size of the triangle.
  constexpr double Margin = 1e-6;
  const TDVec O = AO, D = AD, A = AA;
  const TDVec E1 = TDVec(AB) - A, E2 = TDVec(AC) - A;
  const TDVec P = D.Cross(E2);
  const double Det = E1.Dot(P);
  // Near zero the ray runs parallel to the triangle, or the triangle has no area, and the division
  // below would be useless.
  if (std::fabs(Det) < 1e-12) return false;
  const double Inv = 1.0 / Det;
  const TDVec S = O - A;
  const double U = S.Dot(P) * Inv;
  if (U < -Margin || U > 1 + Margin) return false;
  const TDVec Q = S.Cross(E1);
  const double V = D.Dot(Q) * Inv;
  if (V < -Margin || U + V > 1 + Margin) return false;
  // T counts in lengths of the direction. For the triangle (0, 0, 0), (1, 0, 0), (0, 1, 0), a ray
  // from (0.25, 0.25, -1) along (0, 0, 1) gives U = V = 0.25 and T = 1. T is written even when the
  // hit lies behind the start, so callers must look at the result first.
  T = E2.Dot(Q) * Inv;
  return T >= 0;
}
}  // namespace

// The ray comes in this mesh's local space, but the hit and the normal go out in world space. The
// mesh and its children are all tried and the nearest hit wins. Without a hit the outputs hold the
// values set here, and hits from 1000000 on are not taken.
bool TVexarisMesh::RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection,
                                    TPoint3D& ANormal) const {
  AIntersection = TPoint3D::Zero();
  ANormal = TPoint3D::Create(0, -1, 0);
  double LNearest = 1000000;
  bool LResult = false;
  const TMatrix3D& LAbs = AbsoluteMatrix();
  const TPoint3D LWorldPos = ARayPos * LAbs;
  const auto Take = [&](const TPoint3D& AHit, const TPoint3D& ANorm) {
    // Distances are compared in world space, because a child may be scaled differently and lengths
    // in its own space would not match ours.
    const double LDist = (AHit - LWorldPos).Length();
    if (LDist < LNearest) {
      LNearest = LDist;
      AIntersection = AHit;
      ANormal = ANorm;
      LResult = true;
    }
  };
  // Children are asked in their own space.
  for (const TVexarisMesh* M : FMeshes) {
    TMatrix3D LInv;
    // A child that takes no hits is skipped with everything below it. One whose matrix cannot be
    // inverted, such as with a scale of 0, is skipped too.
    if (!M->HitTest() || !M->LocalMatrix().TryInverse(LInv)) continue;
    const TPoint3D LPos = ARayPos * LInv;
    // The fourth component 0 keeps the translation out: a direction is turned and scaled but not
    // moved.
    const TVector3D LDir = TVector3D::Create(ARayDir, 0.0f) * LInv;
    TPoint3D LHit, LNorm;
    if (M->RayCastIntersect(LPos, TPoint3D::Create(LDir.X, LDir.Y, LDir.Z), LHit, LNorm)) Take(LHit, LNorm);
  }
  const TMatrix3D LMesh = GetMeshMatrix();
  if (TMeshDef* D = MeshDef()) {
    TPoint3D LHit, LNorm;
    if (D->RayCastIntersect(ARayPos, ARayDir, LMesh, LAbs, LHit, LNorm)) Take(LHit, LNorm);
    return LResult;
  }
  // The mesh data's triangles, in the space of the mesh matrix.
  const TVertexBuffer& V = FData->VertexBuffer();
  const TIndexBuffer& I = FData->IndexBuffer();
  if (V.Length() == 0 || I.Length() < 3) return LResult;
  TMatrix3D LInvMesh;
  if (!LMesh.TryInverse(LInvMesh)) return LResult;
  const TPoint3D O = ARayPos * LInvMesh;
  const TVector3D LD4 = TVector3D::Create(ARayDir, 0.0f) * LInvMesh;
  const TPoint3D Dir = TPoint3D::Create(LD4.X, LD4.Y, LD4.Z);
  double LBestT = std::numeric_limits<double>::infinity();
  TPoint3D LBestNormal;
  for (int K = 0; K + 2 < I.Length(); K += 3) {
    const int I0 = I.Indices(K), I1 = I.Indices(K + 1), I2 = I.Indices(K + 2);
    if (I0 >= V.Length() || I1 >= V.Length() || I2 >= V.Length()) continue;
    const TPoint3D A = V.Vertices(I0), B = V.Vertices(I1), C = V.Vertices(I2);
    double T;
    // All triangles see the same Dir, so their T values can be compared directly and only the best
    // one is taken to world space.
    if (RayTriangle(O, Dir, A, B, C, T) && T < LBestT) {
      LBestT = T;
      LBestNormal = (B - A).CrossProduct(C - A);
    }
  }
  if (!std::isfinite(LBestT)) return LResult;
  const TMatrix3D LToWorld = LMesh * LAbs;
  const TPoint3D LHit = (O + Dir * LBestT) * LToWorld;
  // A normal needs the inverse transpose to stay upright on its surface under uneven scaling. With
  // X scaled by 2, the normal (1, 1, 0) becomes (0.5, 1, 0) before normalizing, whereas scaling it
  // like a point would tilt it the wrong way.
  const TVector3D LN = TVector3D::Create(LBestNormal, 0.0f) * LToWorld.Inverse().Transpose();
  TPoint3D LNorm = TPoint3D::Create(LN.X, LN.Y, LN.Z).Normalize();
  // The side the ray came from.
  const TVector3D LWD = TVector3D::Create(ARayDir, 0.0f) * LAbs;
  // Triangles are hit from both sides, so a normal pointing along the ray is turned round to face
  // where the ray came from.
  if (LNorm.DotProduct(TPoint3D::Create(LWD.X, LWD.Y, LWD.Z)) > 0) LNorm = LNorm * -1.0;
  Take(LHit, LNorm);
  return LResult;
}

bool TVexarisMesh::LocalRayCast(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection) const {
  TPoint3D LHit, LNormal;
  if (!RayCastIntersect(ARayPos, ARayDir, LHit, LNormal)) return false;
  // The ray cast answers in world space, so the hit is brought back to local. On a miss
  // AIntersection keeps what the caller had in it.
  AIntersection = AbsoluteToLocal3D(LHit);
  return true;
}

// ---- operations over the subtree --------------------------------------------------------------

void TVexarisMesh::SetTwoSide(bool AValue) {
  TControl3D::SetTwoSide(AValue);
  for (TVexarisMesh* M : FMeshes) M->SetTwoSide(AValue);
}

void TVexarisMesh::SetOpacityValue(float AValue) {
  // Full opacity is opaque: a mesh at 1 has nothing to blend.
  if (AValue >= 1.0f) {
    SetOpaque(true);
    SetOpacity(1.0f);
  } else {
    SetOpaque(false);
    SetOpacity(AValue);
  }
  for (TVexarisMesh* M : FMeshes) M->SetOpacityValue(AValue);
}

void TVexarisMesh::SetVisibility(bool AValue) {
  SetVisible(AValue);
  for (TVexarisMesh* M : FMeshes) M->SetVisibility(AValue);
}

void TVexarisMesh::SetHitTestValue(bool AValue) {
  SetHitTest(AValue);
  for (TVexarisMesh* M : FMeshes) M->SetHitTestValue(AValue);
}

void TVexarisMesh::ApplyMaterialSource(TMaterialSource* ASource) {
  TVexarisMesh::SetMaterialSource(ASource);
  for (TVexarisMesh* M : FMeshes) M->ApplyMaterialSource(ASource);
}

void TVexarisMesh::ApplyMaterialToAll(TMaterialSource* AMaterial) {
  SetMaterialSource(AMaterial);
  for (TVexarisMesh* M : FMeshes) M->ApplyMaterialToAll(AMaterial);
}

void TVexarisMesh::SetFlatShading(bool AValue) { ApplyFlatShading(AValue, nullptr); }

// ADone is the vertex buffer the parent has just dealt with. A child drawing from that same buffer
// skips the data normals, which were already computed for the parent and its groups together.
void TVexarisMesh::ApplyFlatShading(bool AValue, const TVertexBuffer* ADone) {
  FFlatShading = AValue;
  if (TMeshDef* D = MeshDef()) {
    if (AValue) D->CalcFaceNormals(true, true);
    else D->CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmSlowest, 0.001f, true);
  }
  if (&FData->VertexBuffer() != ADone) CalcDataNormals(AValue);
  // Comes after the normals because the tangents are built on them. This call also goes through
  // the children, which repeat it once their own normals are done.
  ComputeTangentsAndBinormals();
  for (TVexarisMesh* M : FMeshes) M->ApplyFlatShading(AValue, &FData->VertexBuffer());
}

void TVexarisMesh::CalcDataNormals(bool AFlat) {
  // The mesh whose mesh data owns the buffer: its own triangles and those of the groups that
  // draw from it count together.
  TVexarisMesh* Holder = this;
  // Climbs as long as the parent uses the very same buffer. Starting at a group would smooth over
  // that group's triangles alone, and the normals along its border with the next group would come
  // out wrong.
  while (Holder->FData->SharesVertexBuffer()) {
    auto* P = dynamic_cast<TVexarisMesh*>(Holder->Parent());
    if (!P || &P->FData->VertexBuffer() != &Holder->FData->VertexBuffer()) break;
    Holder = P;
  }
  TMeshData& Data = *Holder->FData;
  if (Data.VertexBuffer().Length() == 0 || !Data.VertexBuffer().Format().Contains(TVertexFormat::Normal)) return;
  std::vector<const TIndexBuffer*> Sources{&Data.IndexBuffer()};
  for (TVexarisMesh* M : Holder->FMeshes)
    if (M->FData->SharesVertexBuffer() && &M->FData->VertexBuffer() == &Data.VertexBuffer())
      Sources.push_back(&M->FData->IndexBuffer());
  TMeshData* Target = &Data;
  TMeshData All;
  if (Sources.size() > 1) {
    // Each distinct triangle once: a parent that keeps all indices besides its groups' must
    // not weigh their triangles twice.
    struct TTriangleHash {
      // The hash only spreads the keys; the set compares all three indices, so a collision loses
      // no triangle. Equal means the same indices in the same order.
      std::size_t operator()(const std::array<int, 3>& T) const {
        return std::hash<std::uint64_t>()((std::uint64_t(unsigned(T[0])) * 0x9E3779B97F4A7C15ULL) ^
                                          (std::uint64_t(unsigned(T[1])) << 21) ^ std::uint64_t(unsigned(T[2])));
      }
    };
    std::unordered_set<std::array<int, 3>, TTriangleHash> Seen;
    std::vector<int> Indices;
    for (const TIndexBuffer* B : Sources)
      for (int T = 0; T + 2 < B->Length(); T += 3) {
        const std::array<int, 3> Triangle{B->Indices(T), B->Indices(T + 1), B->Indices(T + 2)};
        if (Seen.insert(Triangle).second) Indices.insert(Indices.end(), Triangle.begin(), Triangle.end());
      }
    // The merged triangles borrow the holder's vertex buffer, so the normals computed through All
    // land where the meshes draw from. Only the index list is temporary.
    All.ShareVertexBuffer(Data);
    All.IndexBuffer() = TIndexBuffer(int(Indices.size()), TIndexFormat::UInt32);
    for (std::size_t I = 0; I < Indices.size(); ++I) All.IndexBuffer().SetIndices(int(I), Indices[I]);
    Target = &All;
  }
  if (AFlat) Target->CalcFaceNormals(true);
  else Target->CalcSmoothNormals(0.001f);
}

void TVexarisMesh::SolveTangents(TMeshData* AData) {
  if (AData && AData->VertexBuffer().Format().Contains(TVertexFormat::Tangent))
    TMeshDef::CalcTangentBinormals(&AData->VertexBuffer(), &AData->IndexBuffer());
}

void TVexarisMesh::ComputeTangentsAndBinormals() {
  if (TMeshDef* D = MeshDef()) D->CalcTangentBinormals(false);
  SolveTangents(FData.get());
  for (TVexarisMesh* M : FMeshes) M->ComputeTangentsAndBinormals();
}

void TVexarisMesh::ComputeAllNormalsAndTangents() { ComputeAllNormalsAndTangents(nullptr); }

// Works like ApplyFlatShading with flat normals but leaves FFlatShading as it is. ADone again
// spares a buffer that the parent has already done.
void TVexarisMesh::ComputeAllNormalsAndTangents(const TVertexBuffer* ADone) {
  if (TMeshDef* D = MeshDef()) {
    D->CalcFaceNormals(true, true);
    D->CalcTangentBinormals(false);
  }
  if (&FData->VertexBuffer() != ADone) CalcDataNormals(true);
  ComputeTangentsAndBinormals();
  for (TVexarisMesh* M : FMeshes) M->ComputeAllNormalsAndTangents(&FData->VertexBuffer());
}

namespace {
TVexarisDefaultMaterialSource* DefaultSourceOf(const TVexarisMesh* AMesh) {
  return dynamic_cast<TVexarisDefaultMaterialSource*>(AMesh->MaterialSource());
}
}  // namespace

void TVexarisMesh::SetEnvironmentMapping(TComponent* ARenderPass, float AReflections, float ARefractions) {
  auto* LPass = dynamic_cast<TVexarisRenderPassController*>(ARenderPass);
  if (!LPass) return;
  if (auto* S = DefaultSourceOf(this)) {
    S->SetEnvironmentPass(LPass);
    S->SetEnvironment(true);
    S->SetReflectionPower(AReflections);
    S->SetReflections(false);
    S->SetRefractionPower(ARefractions);
    S->SetRefractions(false);
  }
  for (TVexarisMesh* M : FMeshes) M->SetEnvironmentMapping(ARenderPass, AReflections, ARefractions);
}

namespace {
void ResetEnvironment(TVexarisDefaultMaterialSource* S) {
  S->SetEnvironmentPass(nullptr);
  S->SetEnvironment(false);
  S->SetReflectionPower(0);
  S->SetReflections(false);
  S->SetRefractionPower(0);
  S->SetRefractions(false);
}
}  // namespace

void TVexarisMesh::UnsetEnvironmentMapping(TComponent* ARenderPass) {
  auto* LPass = dynamic_cast<TVexarisRenderPassController*>(ARenderPass);
  if (!LPass) return;
  // Only sources that use this very pass are reset, so the mappings of other passes in the subtree
  // stay in place.
  if (auto* S = DefaultSourceOf(this); S && S->EnvironmentPass() == LPass) ResetEnvironment(S);
  for (TVexarisMesh* M : FMeshes) M->UnsetEnvironmentMapping(ARenderPass);
}

void TVexarisMesh::UnsetAllEnvironmentMappings() {
  if (auto* S = DefaultSourceOf(this)) ResetEnvironment(S);
  for (TVexarisMesh* M : FMeshes) M->UnsetAllEnvironmentMappings();
}

void TVexarisMesh::SetPBRProperties(float AReflections, float ARefractions, float AAOBias, float ARoughness,
                                    float AMetalness) {
  // The values belong to the source and not to the mesh, so meshes outside this subtree that share
  // the source change with it.
  if (auto* S = DefaultSourceOf(this)) {
    S->SetReflectionPower(AReflections);
    S->SetReflections(false);
    S->SetRefractionPower(ARefractions);
    S->SetRefractions(false);
    S->SetAOBias(AAOBias);
    S->SetRoughnessBias(ARoughness);
    S->SetMetallicBias(AMetalness);
  }
  for (TVexarisMesh* M : FMeshes) M->SetPBRProperties(AReflections, ARefractions, AAOBias, ARoughness, AMetalness);
}

void TVexarisMesh::AttachMaterialBehaviour(TVexarisMaterialBehaviour* ABehaviour) {
  // A source shared by several meshes of the subtree gets this call once for each of them.
  if (auto* S = DefaultSourceOf(this)) S->AttachMaterialBehaviour(ABehaviour);
  for (TVexarisMesh* M : FMeshes) M->AttachMaterialBehaviour(ABehaviour);
}

void TVexarisMesh::DetachMaterialBehaviour(TVexarisMaterialBehaviour* ABehaviour) {
  if (auto* S = DefaultSourceOf(this)) S->DetachMaterialBehaviour(ABehaviour);
  for (TVexarisMesh* M : FMeshes) M->DetachMaterialBehaviour(ABehaviour);
}

bool TVexarisMesh::MaterialBehaviourAttached(TVexarisMaterialBehaviour* ABehaviour) const {
  if (auto* S = DefaultSourceOf(this); S && S->MaterialBehaviourAttached(ABehaviour)) return true;
  for (const TVexarisMesh* M : FMeshes)
    if (M->MaterialBehaviourAttached(ABehaviour)) return true;
  return false;
}

// ---- child hooks ------------------------------------------------------------------------------

TFmxObject* TVexarisMesh::FindParentOfClass(const TComponentSearchFunc& AFilter) const {
  // The search starts at the parent, so the mesh itself is not offered to the filter.
  for (TFmxObject* P = Parent(); P; P = P->Parent())
    if (AFilter(P)) return P;
  return nullptr;
}

TFmxObject* TVexarisMesh::FindParentViewport() const {
  return FindParentOfClass([](TComponent* C) { return IsViewportObject(C); });
}

void TVexarisMesh::ChildrenChanged(const char*) {
  // Outside a viewport nothing is shown, so a tree being put together is spared a recalculation
  // for each added child.
  if (FindParentViewport()) {
    RecalcAbsolute();
    Repaint();
  }
}

void TVexarisMesh::DoAddObject(TFmxObject* AObject) {
  try {
    // The base goes first, because RegisterAtParentMesh reads the child's Parent(), which must
    // already be this mesh.
    TVexarisTransform::DoAddObject(AObject);
    ChildrenChanged("DoAddObject");
    if (auto* M = dynamic_cast<TVexarisMesh*>(AObject)) M->RegisterAtParentMesh();
  } catch (const std::exception& E) {
    Reraise("TVexarisMesh.DoAddObject", E);
  }
}

void TVexarisMesh::DoInsertObject(int AIndex, TFmxObject* AObject) {
  try {
    TVexarisTransform::DoInsertObject(AIndex, AObject);
    ChildrenChanged("DoInsertObject");
    if (auto* M = dynamic_cast<TVexarisMesh*>(AObject)) M->RegisterAtParentMesh();
  } catch (const std::exception& E) {
    Reraise("TVexarisMesh.DoInsertObject", E);
  }
}

void TVexarisMesh::DoRemoveObject(TFmxObject* AObject) {
  try {
    // The child list never keeps a mesh that left (it may be on its way to destruction).
    DropMesh(AObject);
    // The mesh list lets go before the base does, the reverse of adding, so it does not name a
    // child that has already left the tree.
    TVexarisTransform::DoRemoveObject(AObject);
    ChildrenChanged("DoRemoveObject");
  } catch (const std::exception& E) {
    Reraise("TVexarisMesh.DoRemoveObject", E);
  }
}

void TVexarisMesh::RegisterAtParentMesh() {
  if (auto* P = dynamic_cast<TVexarisMesh*>(Parent())) P->HoldMesh(this);
}

void TVexarisMesh::UnregisterFromParentMesh() {
  if (auto* P = dynamic_cast<TVexarisMesh*>(Parent())) P->DropMesh(this);
}

void TVexarisMesh::HoldMesh(TVexarisMesh* AMesh) {
  // A mesh already held is ignored, which keeps FMeshes free of duplicates. The stored epoch
  // equals the current one and so marks the child as not yet walked.
  if (!FMeshSet.try_emplace(AMesh, FSourcesEpoch).second) return;
  FMeshes.push_back(AMesh);
  // The link back lets a child's change reach its holders, and lets its destructor leave their
  // lists. It must be added and removed together with the entry in FMeshes.
  AMesh->FHolders.push_back(this);
  SubtreeChanged(false);
}

void TVexarisMesh::DropMesh(const TFmxObject* AObject) {
  // Found by address alone, with no cast of the object: one that is being destroyed may no longer
  // be a mesh. An object that is not held ends here.
  const auto It = FMeshSet.find(AObject);
  if (It == FMeshSet.end()) return;
  // Children present at the last catch-up are the leading ones.
  const bool LWalked = It->second != FSourcesEpoch;
  FMeshSet.erase(It);
  // Walked children stand in front of the newer ones, so taking one out shortens that leading part
  // by one. Otherwise the next catch-up would skip a new child.
  if (LWalked && FKeptMeshes > 0) --FKeptMeshes;
  const std::ptrdiff_t LAt = FindFromBothEnds(FMeshes, static_cast<const TVexarisMesh*>(AObject));
  if (LAt >= 0) {
    TVexarisMesh* M = FMeshes[std::size_t(LAt)];
    FMeshes.erase(FMeshes.begin() + LAt);
    // The children in front of the gap keep their places: dropping b from a, b, c leaves at most 1
    // as unchanged.
    FMeshesSame = std::min(FMeshesSame, std::size_t(LAt));
    if (const std::ptrdiff_t H = FindFromBothEnds(M->FHolders, this); H >= 0) M->FHolders.erase(M->FHolders.begin() + H);
  }
  // A child that was never walked has added nothing to the source list, so the list stays valid; a
  // walked one forces a new listing.
  SubtreeChanged(LWalked);
}

}  // namespace Vexaris
