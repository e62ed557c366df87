// The mesh against its definition: loading, storing, the child nodes of a hierarchy, the
// designer's collections, duplication and instance operations; and the vertex group.
#include <unordered_set>

#include "definitions/Vexaris.DefTypes.h"
#include "materials/Vexaris.Material.Behaviour.h"
#include "materials/Vexaris.Material.Default.h"
#include "materials/Vexaris.Material.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Threads.h"
#include "rtl/TryFinally.h"
#include "rtl/Value.h"
#include "scene/Vexaris.Group.h"
#include "scene/Vexaris.Mesh.h"
#include "scene/Vexaris.Segment.h"
#include "scene/Vexaris.Utils.Duplication.h"

namespace Vexaris {

// Makes this node and its whole subtree from a mesh definition; null does nothing. The order
// matters: the mesh data is loaded before the children, because a vertex group among them shares
// its parent's vertices, and the collections come last, when children and material are in place.
void TVexarisMesh::LoadFromDefinition(TCustomDef* ADef) {
  if (!ADef) return;
  try {
    TVexarisTransform::LoadFromDefinition(ADef);
    auto* D = dynamic_cast<TMeshDef*>(ADef);
    // The transform part has already been loaded when a definition of the wrong type is refused
    // here.
    if (!D) throw Exception("unexpected definition - no meshdef submitted");
    SetDef(D);
    if (QualifiedName().empty()) SetQualifiedName(D->Id);
    SetName(D->GetQualifiedComponentName());
    D->IncCopyCount();
    // A static definition is drawn from its own buffers, so the mesh takes no copy of the
    // geometry.
    if (!D->IsStatic()) LoadMeshDataFromDefinition(D, FData.get());
    ApplyLocalMatrix(this, D->Transform, true, true, true, false);
    LoadHierarchyFromDefinition(D);
    if (TMaterialRefDef* LRef = D->Material()) {
      // Filled by reference from the lambda; this works because Synchronize returns only after the
      // call has run.
      TMaterialSource* LSource = nullptr;
      // Material sources are made on the main thread; from there the call runs at once.
      TThread::Synchronize(this, [&] {
        LSource = TVexarisMaterial::CreateMaterial(this, D->GetModel(), LRef);
      });
      if (LSource) SetMaterialSource(LSource);
      if (TMaterialDef* M = LRef->Reference.Get()) {
        if (M->UseOpacity) SetOpacityValue(M->Opacity);
        else if (!Opaque()) SetOpacityValue(2.0f);
        if (M->DoubleSided) {
          // Set on the definition itself, so it reaches beyond this one mesh, unlike SetTwoSide.
          D->SetFaceOrientation(TFaceOrientation::TwoFace);
          SetTwoSide(true);
        }
      }
    }
    UpdateMaterialCollection();
    UpdateBehaviourCollection();
    UpdateMeshCollection();
    SettleHearing();
  } catch (const std::exception& E) {
    // Whatever was thrown leaves as a plain Exception. Children load inside this try, so the text
    // gains one prefix for each mesh level it passes on the way up.
    throw Exception(Format("TVexarisMesh.LoadFromDefinition(): %s", {std::string(E.what())}));
  }
}

void TVexarisMesh::LoadPropertiesFromDefinition(TTransformDef* ADef) {
  TVexarisTransform::LoadPropertiesFromDefinition(ADef);
  auto* D = dynamic_cast<TMeshDef*>(ADef);
  if (!D) return;
  // The property names must match those StoreToDefinition writes.
  const TProperties& P = D->Properties();
  P.Apply("WrapMode", [&](const TValue& V) { SetWrapMode(static_cast<TMeshWrapMode>(V.AsOrdinal())); });
  P.Apply("FlatShading", [&](const TValue& V) { SetFlatShading(V.AsType<bool>()); });
  P.Apply("ShowNormals", [&](const TValue& V) { FShowNormals = V.AsType<bool>(); });
  P.Apply("NormalsColor", [&](const TValue& V) { FNormalsColor = V.AsType<TAlphaColorF>().ToAlphaColor(); });
  // A definition without instances leaves the mesh's present ones alone; otherwise they are
  // replaced, not added to.
  if (!D->Instances().empty()) {
    FInstances->ClearInstances();
    for (const auto& I : D->Instances()) {
      TVexarisMeshInstance* LItem = AddInstanceItem(I->Id);
      LItem->Position().SetPoint(I->Position);
      LItem->Scale().SetPoint(I->Scale);
      LItem->RotationCenter().SetPoint(I->RotationCenter);
      LItem->RotationAngle().SetPoint(I->RotationAngle);
    }
  }
}

TVexarisTransform* TVexarisMesh::CreateHierarchyNode(TTransformDef* AChildDef) {
  TVexarisTransform* N = nullptr;
  // The vertex group is tested first: loading one accepts only a TMeshDef, so its definition
  // passes the next test too and would come out as a plain mesh.
  if (dynamic_cast<TVertexGroupDef*>(AChildDef)) N = new TVexarisVertexGroup(this);
  else if (dynamic_cast<TMeshDef*>(AChildDef)) N = new TVexarisMesh(this);
  else if (dynamic_cast<TSegmentDef*>(AChildDef)) N = new TVexarisSegment(this);
  else if (dynamic_cast<TGroupDef*>(AChildDef)) N = new TVexarisGroup(this);
  else throw Exception(Format("todo: %s type not supported yet in hierarchy", {AChildDef->ClassName()}));
  // The node comes from the definition at each load, so it is kept out of the stored form.
  N->SetStored(false);
  N->SetParent(this);
  return N;
}

// Creates, registers and loads the children one by one, and each mesh child repeats this for its
// own. The parent is set before the load, which a vertex group needs to find its vertices. A child
// of an unsupported type throws and ends the loop.
void TVexarisMesh::LoadHierarchyFromDefinition(TTransformDef* ADef) {
  if (!ADef || !ADef->Children()) return;
  for (const auto& Child : *ADef->Children()) {
    TVexarisTransform* N = CreateHierarchyNode(Child.get());
    if (auto* M = dynamic_cast<TVexarisMesh*>(N)) M->RegisterAtParentMesh();
    N->LoadFromDefinition(Child.get());
  }
}

void TVexarisMesh::LoadMeshDataFromDefinition(TMeshDef* ADef, TMeshData* AData) {
  if (ADef && AData) ADef->ApplyToMeshData(AData);
}

void TVexarisMesh::StoreToDefinition(TCustomDef* ADef) {
  TVexarisTransform::StoreToDefinition(ADef);
  auto* D = dynamic_cast<TMeshDef*>(ADef);
  if (!D) return;
  if (FInstances) {
    // The definition's list is rewritten as a whole, so instances deleted from the mesh vanish
    // there too. Each new entry is owned by the list once it is moved in.
    D->Instances().clear();
    for (int I = 0; I < FInstances->Count(); ++I) {
      TVexarisMeshInstance* LItem = FInstances->Items(I);
      auto LDef = std::make_unique<TMeshInstanceDef>(D);
      LDef->Id = LItem->DisplayName();
      LDef->Position = LItem->Position().Point();
      LDef->Scale = LItem->Scale().Point();
      LDef->RotationAngle = LItem->RotationAngle().Point();
      LDef->RotationCenter = LItem->RotationCenter().Point();
      D->Instances().push_back(std::move(LDef));
    }
  }
  TProperties& P = D->Properties();
  P.AddOrSetValue("WrapMode", TValue::From(FWrapMode));
  P.AddOrSetValue("FlatShading", TValue::From(FFlatShading));
  P.AddOrSetValue("ShowNormals", TValue::From(FShowNormals));
  // The colour is stored as float channels and turned back into a TAlphaColor by
  // LoadPropertiesFromDefinition.
  P.AddOrSetValue("NormalsColor", TValue::From(TAlphaColorF::Create(FNormalsColor)));
}

// Finishes a mesh read from a form with the same closing steps as LoadFromDefinition. Registering
// with the parent comes first, as the parent is known by now.
void TVexarisMesh::Loaded() {
  TVexarisTransform::Loaded();
  RegisterAtParentMesh();
  FInstances->Changed();
  UpdateMaterialCollection();
  UpdateBehaviourCollection();
  UpdateMeshCollection();
  SettleHearing();
}

// The three collections show the subtree as it is at each call; they follow FSources and
// FMeshes, making again only the items after the first one that differs.
void TVexarisMesh::UpdateMaterialCollection() {
  // When BeginUpdate returns false the call ends without EndUpdate; once it succeeds, TryFinally
  // pairs the two even if the sync throws.
  if (!FMaterials || !FMaterials->BeginUpdate()) return;
  TryFinally(
      [this] {
        CatchUpSources();
        FMaterials->SyncTo(FSources.size(), [this](std::size_t I) { return FSources[I]; }, FSourcesSame);
        // FSourcesSame is the number of leading entries that the collection already shows, so
        // after a full sync it is the whole list. If SyncTo throws, this line is skipped and the
        // old mark stays.
        FSourcesSame = FSources.size();
      },
      [this] { FMaterials->EndUpdate(); });
}

void TVexarisMesh::UpdateBehaviourCollection() {
  if (!FBehaviours || !FBehaviours->BeginUpdate()) return;
  TryFinally(
      [this] {
        CatchUpSources();
        // A source's behaviours change without telling its meshes: read them each time (the
        // distinct sources in walk order give the behaviours in the order the subtree walk would).
        std::vector<TComponent*> LList;
        // A behaviour used by several sources is listed once, at the place where it is first met.
        std::unordered_set<const TComponent*> LSeen;
        for (TComponent* C : FSources) {
          auto* S = dynamic_cast<TVexarisDefaultMaterialSource*>(C);
          TVexarisMaterialBehaviourCollection* B = S ? S->Behaviours() : nullptr;
          for (int I = 0; B && I < B->Count(); ++I) {
            TVexarisMaterialBehaviour* LBehaviour = B->ItemAs<TVexarisMaterialBehaviourItem>(I)->Behaviour();
            if (LBehaviour && LSeen.insert(LBehaviour).second) LList.push_back(LBehaviour);
          }
        }
        // The list is built anew on each call, so no leading part is known to be unchanged and the
        // mark passed is 0.
        FBehaviours->SyncTo(LList.size(), [&LList](std::size_t I) { return LList[I]; }, 0);
      },
      [this] { FBehaviours->EndUpdate(); });
}

void TVexarisMesh::UpdateMeshCollection() {
  // An update already running on the collection makes this call do nothing, so it cannot start a
  // nested one.
  if (!FMeshCollection || FMeshCollection->Updating() >= 1) return;
  FMeshCollection->BeginUpdate();
  TryFinally(
      [this] {
        FMeshCollection->SyncTo(FMeshes.size(), [this](std::size_t I) { return FMeshes[I]; }, FMeshesSame);
        FMeshesSame = FMeshes.size();
      },
      [this] { FMeshCollection->EndUpdate(); });
}

void TVexarisMesh::DoDuplicate(TVexarisControl* ASource, TVexarisDuplicator* ADuplicator) {
  TVexarisTransform::DoDuplicate(ASource, ADuplicator);
  // A copy placed under a mesh registers there. One without any parent is held by its owner, if
  // that is a mesh. Under a parent of another type neither happens.
  if (auto* P = dynamic_cast<TVexarisMesh*>(Parent())) {
    RegisterAtParentMesh();
    (void)P;
  } else if (!Parent()) {
    if (auto* O = dynamic_cast<TVexarisMesh*>(Owner())) O->HoldMesh(this);
  }
  if (auto* S = dynamic_cast<TVexarisMesh*>(ASource)) FData->Assign(*S->FData);
}

void TVexarisMesh::SetInstances(const TVexarisMeshInstances* AValue) { FInstances->Assign(AValue); }

// Adds a bare transform without a name, whereas AddInstanceItem passes true and a name for an
// instance that is a collection item.
int TVexarisMesh::AddInstance(const TMatrix3D& ATransform) { return FInstances->AddInstance(ATransform, false, ""); }

int TVexarisMesh::AddInstanceItem(const std::string& AName, const TMatrix3D& ATransform) {
  return FInstances->AddInstance(ATransform, true, AName);
}

TVexarisMeshInstance* TVexarisMesh::AddInstanceItem(const std::string& AName) {
  auto* I = static_cast<TVexarisMeshInstance*>(FInstances->Add());
  I->SetDisplayName(AName);
  return I;
}

// An index out of range is answered with false here, while GetInstance and SetInstance pass theirs
// on unchecked.
bool TVexarisMesh::DeleteInstance(int AIndex) {
  if (AIndex < 0 || AIndex >= FInstances->Count()) return false;
  return FInstances->DeleteInstance(AIndex);
}

void TVexarisMesh::ClearInstances() { FInstances->ClearInstances(); }
TMatrix3D TVexarisMesh::GetInstance(int AIndex) { return FInstances->GetInstance(AIndex); }
void TVexarisMesh::SetInstance(int AIndex, const TMatrix3D& AValue) { FInstances->SetInstance(AIndex, AValue); }

// Walks down through FMeshes to every depth, handing on the same base transform and instance list
// unchanged: a grandchild gets exactly what its parent got.
void TVexarisMesh::UpdateChildInstanceCaches(const TMatrix3D& ABaseTransform, const std::vector<TMatrix3D>& AInstances) {
  for (TVexarisMesh* M : FMeshes) {
    M->FInstances->UpdateInstanceCache(ABaseTransform, AInstances);
    M->UpdateChildInstanceCaches(ABaseTransform, AInstances);
  }
}

// ---- vertex group -----------------------------------------------------------------------------

TVexarisVertexGroup::TVexarisVertexGroup(TComponent* AOwner) : TVexarisMesh(AOwner) {}

TVexarisVertexGroup::~TVexarisVertexGroup() = default;

// Replaces the plain load for a mesh that owns indices but no vertices. The parent must be a mesh
// whose data is loaded already, which the order in TVexarisMesh::LoadFromDefinition provides.
void TVexarisVertexGroup::LoadMeshDataFromDefinition(TMeshDef* ADef, TMeshData* AData) {
  auto* P = dynamic_cast<TVexarisMesh*>(Parent());
  if (!P) throw Exception("vertex group without parent mesh");
  // Let go of the parent's buffer first: loading writes the vertex buffer it holds.
  if (AData) AData->Clear();
  // Sharing has to follow this call, since the definition would otherwise write its vertices into
  // the parent's buffer.
  TVexarisMesh::LoadMeshDataFromDefinition(ADef, AData);
  // The parent's vertices themselves, drawn with the group's own indices: kept once, and an
  // edit of the parent's vertices shows in the group.
  if (AData) AData->ShareVertexBuffer(*P->MeshData());
}

}  // namespace Vexaris
