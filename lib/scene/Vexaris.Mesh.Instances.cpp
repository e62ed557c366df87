// Mesh instances with their matrix cache, and the designer's read-only collections.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "materials/Vexaris.Material.Behaviour.h"
#include "materials/Vexaris.Material.Default.h"
#include "rtl/Exceptions.h"
#include "rtl/WorkCount.h"
#include "scene/Vexaris.Mesh.h"
#include "utils/Vexaris.Utils.Math.h"

namespace Vexaris {

namespace {
// Degrees into 0 up to 360.
float NormAngle(float A) {
  // trunc drops the whole turns and keeps the sign, so a negative rest gets one turn added: 725
  // becomes 5, and -90 first stays -90 and then becomes 270.
  float R = A - 360.0f * std::trunc(A / 360.0f);
  if (R < 0) R += 360.0f;
  return R;
}
}  // namespace

// ---- TVexarisMeshInstance ---------------------------------------------------------------------

TVexarisMeshInstance::TVexarisMeshInstance(TCollection* ACollection)
    : TCollectionItem(nullptr),
      FPosition(std::make_unique<TPosition3D>()),
      FRotationAngle(std::make_unique<TPosition3D>()),
      FScale(std::make_unique<TPosition3D>(TPoint3D::Create(1, 1, 1))),
      FRotationCenter(std::make_unique<TPosition3D>()) {
  // The handlers capture this, so the destructor has to take them off again. Position, scale and
  // rotation centre go straight to the matrix rebuild, while a changed angle must first be turned
  // into a change of the quaternion.
  FPosition->OnChange = [this](TObject* S) { MatrixChanged(S); };
  FScale->OnChange = [this](TObject* S) { MatrixChanged(S); };
  FRotationCenter->OnChange = [this](TObject* S) { MatrixChanged(S); };
  FRotationAngle->OnChange = [this](TObject* S) { RotationChanged(S); };
  FRotationAngle->OnChangeX = [this](TObject* S) { RotationXChanged(S); };
  FRotationAngle->OnChangeY = [this](TObject* S) { RotationYChanged(S); };
  FRotationAngle->OnChangeZ = [this](TObject* S) { RotationZChanged(S); };
  // Joined once fully made, so the collection's rebuild sees a complete item.
  SetCollection(ACollection);
}

TVexarisMeshInstance::~TVexarisMeshInstance() {
  FPosition->OnChange = nullptr;
  FScale->OnChange = nullptr;
  FRotationCenter->OnChange = nullptr;
  FRotationAngle->OnChange = nullptr;
  FRotationAngle->OnChangeX = nullptr;
  FRotationAngle->OnChangeY = nullptr;
  FRotationAngle->OnChangeZ = nullptr;
  // Leaves the collection now, while still an instance item, so the rebuild skips it.
  SetCollection(nullptr);
}

void TVexarisMeshInstance::NotifyCollection() {
  if (auto* C = dynamic_cast<TVexarisMeshInstances*>(Collection())) C->Changed();
}

// Builds FTransform as scale, then rotation, then translation. Points are multiplied from the
// left, so the leftmost matrix acts first: with scale 2 and position (5, 0, 0), the point (1, 0,
// 0) goes to 2 and then to 7. Parts close enough to neutral are left out of the product.
void TVexarisMeshInstance::MatrixChanged(TObject*) {
  if (FUpdating > 0) return;
  TMatrix3D M = TMatrix3D::Identity();
  const TPoint3D S = FScale->Point();
  if (std::fabs(S.X - 1) > 0.0001f || std::fabs(S.Y - 1) > 0.0001f || std::fabs(S.Z - 1) > 0.0001f)
    M = M * TMatrix3D::CreateScaling(S);
  const TPoint3D A = FRotationAngle->Point();
  // The rotation lives in FQuaternion, built up turn by turn, and not in the three angles. Setting
  // 90 about X, 90 about Y and then both back to 0 would leave a rest in it, so angles at zero
  // reset the quaternion and the saved angles.
  if (std::fabs(A.X) <= 0.0001f && std::fabs(A.Y) <= 0.0001f && std::fabs(A.Z) <= 0.0001f) {
    FSavedRotationAngle = TPoint3D::Zero();
    FQuaternion = TQuaternion3D::Identity();
  } else {
    TMatrix3D R(FQuaternion.Normalize());
    const TPoint3D C = FRotationCenter->Point();
    // To turn about a centre, points are shifted by minus the centre, rotated and shifted back, so
    // the centre itself stays put. It counts in scaled coordinates, as the scaling came before.
    if (std::fabs(C.X) > 0.001f || std::fabs(C.Y) > 0.001f || std::fabs(C.Z) > 0.001f)
      R = TMatrix3D::CreateTranslation(C * -1.0) * R * TMatrix3D::CreateTranslation(C);
    M = M * R;
  }
  const TPoint3D P = FPosition->Point();
  if (std::fabs(P.X) > 0.001f || std::fabs(P.Y) > 0.001f || std::fabs(P.Z) > 0.001f)
    M = M * TMatrix3D::CreateTranslation(P);
  FTransform = M;
  NotifyCollection();
}

// Turns by the difference to the last angle seen and not by the angle itself, so turns on
// different axes add up in the order they were made. From a saved 350 to a new 10 the difference
// is -340, which NormAngle makes a turn of 20 degrees.
void TVexarisMeshInstance::RotateAxis(int AAxis) {
  const TPoint3D Axes[3] = {TPoint3D::Create(1, 0, 0), TPoint3D::Create(0, 1, 0), TPoint3D::Create(0, 0, 1)};
  const float LAngle = FRotationAngle->Point()[AAxis];
  const float D = NormAngle(LAngle - FSavedRotationAngle[AAxis]);
  if (D == 0) return;
  FQuaternion = FQuaternion * TQuaternion3D::Create(Axes[AAxis], D * M_PI / 180.0);
  MatrixChanged(nullptr);
  FSavedRotationAngle[AAxis] = LAngle;
  TPoint3D P = FRotationAngle->Point();
  // Only the shown angle is wrapped; the saved one keeps the raw value. That fits together because
  // differences are wrapped too: saved -90, shown 270, then set to 300 gives 390, a turn of 30.
  P[AAxis] = NormAngle(LAngle);
  FRotationAngle->SetPointNoChange(P);
}

void TVexarisMeshInstance::RotationXChanged(TObject*) { RotateAxis(0); }
void TVexarisMeshInstance::RotationYChanged(TObject*) { RotateAxis(1); }
void TVexarisMeshInstance::RotationZChanged(TObject*) { RotateAxis(2); }

void TVexarisMeshInstance::RotationChanged(TObject*) {
  if (FUpdating > 0) return;
  const TPoint3D Axes[3] = {TPoint3D::Create(1, 0, 0), TPoint3D::Create(0, 1, 0), TPoint3D::Create(0, 0, 1)};
  const TPoint3D A = FRotationAngle->Point();
  bool LChanged = false;
  for (int I = 0; I < 3; ++I) {
    const float D = NormAngle(A[I] - FSavedRotationAngle[I]);
    if (D == 0) continue;
    FQuaternion = FQuaternion * TQuaternion3D::Create(Axes[I], D * M_PI / 180.0);
    LChanged = true;
  }
  if (!LChanged) return;
  FSavedRotationAngle = A;
  FRotationAngle->SetPointNoChange(TPoint3D::Create(NormAngle(A.X), NormAngle(A.Y), NormAngle(A.Z)));
  MatrixChanged(nullptr);
}

void TVexarisMeshInstance::ResetRotationAngle() {
  if (FUpdating > 0) return;
  FQuaternion = TQuaternion3D::Identity();
  FRotationAngle->SetPointNoChange(TPoint3D::Zero());
  FSavedRotationAngle = TPoint3D::Zero();
  MatrixChanged(nullptr);
}

// Takes the matrix as it is and reads position, scale and rotation out of it for later edits. The
// next change of a part rebuilds FTransform from these parts, so a shear in the given matrix lasts
// only until then.
void TVexarisMeshInstance::SetTransform(const TMatrix3D& ATransform) {
  FTransform = ATransform;
  FPosition->SetPointNoChange(GetMatrixTranslation(ATransform));
  FScale->SetPointNoChange(GetMatrixScale(ATransform));
  // The matrix does not tell which centre it was turned about, and the shift from it is already in
  // the translation. Keeping an old centre would add its shift again at the next rebuild.
  FRotationCenter->SetPointNoChange(TPoint3D::Zero());
  FQuaternion = GetMatrixRotation(ATransform);
  FRotationAngle->SetPointNoChange(QuaternionToEulerAngles(FQuaternion, 0));
  FSavedRotationAngle = TPoint3D::Zero();
  NotifyCollection();
}

void TVexarisMeshInstance::Assign(const TPersistent* ASource) {
  if (const auto* S = dynamic_cast<const TVexarisMeshInstance*>(ASource)) S->AssignTo(this);
  else TCollectionItem::Assign(ASource);
}

void TVexarisMeshInstance::AssignTo(TPersistent* ADest) const {
  auto* D = dynamic_cast<TVexarisMeshInstance*>(ADest);
  if (!D) {
    TCollectionItem::AssignTo(ADest);
    return;
  }
  auto* Self = const_cast<TVexarisMeshInstance*>(this);
  ++Self->FUpdating;
  D->FName = FName;
  D->FTransform = FTransform;
  D->FPosition->SetPointNoChange(FPosition->Point());
  D->FQuaternion = FQuaternion;
  D->FRotationAngle->SetPointNoChange(FRotationAngle->Point());
  // The saved angles have to travel with the angles and the quaternion. Otherwise the target's
  // next angle change would be measured from its old values and turn it by the wrong amount.
  D->FSavedRotationAngle = FSavedRotationAngle;
  D->FScale->SetPointNoChange(FScale->Point());
  D->FRotationCenter->SetPointNoChange(FRotationCenter->Point());
  --Self->FUpdating;
  Self->MatrixChanged(nullptr);
  D->NotifyCollection();
}

// ---- TVexarisMeshInstances --------------------------------------------------------------------

TVexarisMeshInstances::TVexarisMeshInstances(TPersistent* AOwner)
    : TOwnedCollection(AOwner, ItemClassOf<TVexarisMeshInstance>()) {}

// Slot 0 stands for the mesh itself and exists even without instances, so a draw has at least one
// matrix. The render step writes the current matrix into it before handing the list over.
void TVexarisMeshInstances::EnsureCache() {
  if (FCachedInstances.empty()) FCachedInstances.push_back(TMatrix3D::Identity());
}

// The pointer leads into the vector's storage and may dangle as soon as the cache is resized or
// reassigned, so it is to be fetched right before use.
const TMatrix3D* TVexarisMeshInstances::CachedInstancesPtr() {
  EnsureCache();
  return FCachedInstances.data();
}

int TVexarisMeshInstances::CachedInstancesCount() {
  EnsureCache();
  return int(FCachedInstances.size());
}

// The flag drops before the base is called, so a rebuild that the base reaches through Update does
// its work. The call at the end then finds the flag raised and returns at once.
void TVexarisMeshInstances::Changed() {
  FCacheUpdated = false;
  TCollection::Changed();
  // While the collection updates, the rebuild waits for its end.
  if (UpdateCount() == 0) UpdateInstanceCache();
}

void TVexarisMeshInstances::Update(TCollectionItem*) {
  FCacheUpdated = false;
  UpdateInstanceCache();
}

void TVexarisMeshInstances::UpdateInstanceCache() {
  if (FCacheUpdated) return;
  FCachedInstances.assign(std::size_t(Count()) + 1, TMatrix3D::Identity());
  for (int I = 0; I < Count(); ++I) FCachedInstances[std::size_t(I) + 1] = Items(I)->Transform();
  FCacheUpdated = true;
  auto* M = dynamic_cast<TVexarisMesh*>(Owner());
  if (M && !M->ComponentState().Contains(csDestroying))
    M->UpdateChildInstanceCaches(TMatrix3D::Identity(), FCachedInstances);
}

// Fills the cache from a given list and not from the collection's own items. Raising the flag
// keeps a later ToArray from replacing the result with a rebuild from those items.
void TVexarisMeshInstances::UpdateInstanceCache(const TMatrix3D& ABaseTransform,
                                                const std::vector<TMatrix3D>& AInstances) {
  FCachedInstances.resize(AInstances.size());
  for (std::size_t I = 0; I < AInstances.size(); ++I) FCachedInstances[I] = AInstances[I] * ABaseTransform;
  FCacheUpdated = true;
}

std::vector<TMatrix3D> TVexarisMeshInstances::ToArray() {
  UpdateInstanceCache();
  return FCachedInstances;
}

TMatrix3D TVexarisMeshInstances::GetInstance(int AIndex) {
  if (AIndex < 0 || AIndex >= int(FCachedInstances.size()))
    throw Exception("failed to get instance transformation - invalid instance index");
  return FCachedInstances[std::size_t(AIndex)];
}

void TVexarisMeshInstances::SetInstance(int AIndex, const TMatrix3D& AValue) {
  EnsureCache();
  if (AIndex < 0 || AIndex >= int(FCachedInstances.size()))
    throw Exception("failed to set instance transformation - invalid instance index");
  FCachedInstances[std::size_t(AIndex)] = AValue;
}

// The two ways return different kinds of index. With an item it is the item's index, counted from
// 0. Without one it is the cache slot, so the first matrix added to a fresh cache gets 1, behind
// the mesh's own slot.
int TVexarisMeshInstances::AddInstance(const TMatrix3D& ATransform, bool ACreateItem, const std::string& AName) {
  if (ACreateItem) {
    auto* I = static_cast<TVexarisMeshInstance*>(Add());
    I->SetTransform(ATransform);
    I->SetDisplayName(AName);
    return I->Index();
  }
  FCacheUpdated = true;
  EnsureCache();
  FCachedInstances.push_back(ATransform);
  return int(FCachedInstances.size()) - 1;
}

bool TVexarisMeshInstances::DeleteInstance(int AIndex) {
  if (Count() > 0) {
    if (AIndex < 0 || AIndex >= Count()) return false;
    Delete(AIndex);
    Changed();
    return true;
  }
  if (AIndex < 0 || AIndex >= int(FCachedInstances.size())) return false;
  // Slot 0 is reset to identity and not erased, as the slots behind it rely on the mesh's own
  // being there. From {own, a, b}, deleting 1 leaves {own, b}, and deleting 0 leaves {identity, a,
  // b}.
  if (FCachedInstances.size() == 1) {
    FCachedInstances[0] = TMatrix3D::Identity();
  } else if (AIndex == int(FCachedInstances.size()) - 1) {
    FCachedInstances.pop_back();
  } else if (AIndex == 0) {
    FCachedInstances[0] = TMatrix3D::Identity();
  } else {
    FCachedInstances.erase(FCachedInstances.begin() + AIndex);
  }
  return true;
}

void TVexarisMeshInstances::ClearInstances() {
  Clear();
  FCachedInstances.assign(1, TMatrix3D::Identity());
  FCacheUpdated = true;
}

// ---- read-only collections --------------------------------------------------------------------

TVexarisReadOnlyItem::~TVexarisReadOnlyItem() { SetRef(nullptr); }

// The collection's counts move with the reference: the old component loses one, the new one gains
// one, and null is not counted. An item outside such a collection only stores the pointer; Notify
// counts it on joining.
void TVexarisReadOnlyItem::SetRef(TComponent* AValue) {
  if (FRef == AValue) return;
  auto* C = dynamic_cast<TVexarisReadOnlyCollection*>(Collection());
  if (C) {
    C->Referred(FRef, -1);
    C->Referred(AValue, +1);
    C->Touched(0);
  }
  FRef = AValue;
}

void TVexarisReadOnlyItem::SetIndex(int AValue) {
  if (auto* C = dynamic_cast<TVexarisReadOnlyCollection*>(Collection())) C->Touched(0);
  TCollectionItem::SetIndex(AValue);
}

// FRefs holds the number of items per component and keeps no entry at zero, so a key that is
// present means some item refers to it. With two items on one component, the first release leaves
// 1 and the second erases the entry.
void TVexarisReadOnlyCollection::Referred(const TComponent* AComponent, int ADelta) {
  if (!AComponent) return;
  const auto [It, New] = FRefs.try_emplace(AComponent, 0);
  if ((It->second += ADelta) <= 0) {
    FRefs.erase(It);
    return;
  }
  // The component owning the collection is told directly when a referenced one goes (freed, or
  // leaving its owner), so it need not hear every sibling come and go for that. The link stays
  // after the last item lets go: the owner may hold the component for other reasons too.
  if (New)
    if (auto* Owner = dynamic_cast<TComponent*>(GetOwner());
        Owner && !Owner->ComponentState().Contains(csDestroying))
      Owner->FreeNotification(const_cast<TComponent*>(AComponent));
}

// Two shortcuts rest on the items staying as they are: the known run of empty items at the end,
// and the leading part that matches the last sync. A change drops the first and cuts the second to
// AIndex. During a sync FSynced is left alone, since SyncTo sets it itself.
void TVexarisReadOnlyCollection::Touched(std::size_t AIndex) {
  FEmptyTail = 0;
  if (!FSyncing) FSynced = std::min(FSynced, AIndex);
}

void TVexarisReadOnlyCollection::Notify(TCollectionItem* AItem, TCollectionNotification AAction) {
  TOwnedCollection::Notify(AItem, AAction);
  // Items keep their reference when they move between collections: the counts follow them. A
  // deleted item lets go of its reference itself (then it is extracted with none).
  if (auto* I = dynamic_cast<TVexarisReadOnlyItem*>(AItem); I && AAction != cnDeleting)
    Referred(I->FRef, AAction == cnAdded ? +1 : -1);
  Touched(0);
}

void TVexarisReadOnlyCollection::NotifyRemoval(TComponent* AComponent) {
  if (!Refers(AComponent)) return;
  // Removals come mostly from the back (an owner frees its last component first).
  const auto RefAt = [this](std::size_t AIndex) { return static_cast<TVexarisReadOnlyItem*>(Items(int(AIndex)))->FRef; };
  const std::size_t N = std::size_t(Count());
  FEmptyTail = std::min(FEmptyTail, N);
  // Starts in front of the items already known to be empty. With a, b, c, d going from the back, d
  // is found at index 3 and leaves a tail of 1, then c is found at index 2 at once. N such
  // removals take about N steps and not N squared.
  for (std::size_t I = N - FEmptyTail; I-- > 0;) {
    WorkCount::Add(WorkCount::TWork::NodesVisited);
    auto* Item = static_cast<TVexarisReadOnlyItem*>(Items(int(I)));
    if (Item->FRef != AComponent) continue;
    Referred(AComponent, -1);
    // Written directly, because SetRef would call Touched(0) and throw away both the empty tail
    // and the whole synced part, though only the items from this one on are out of step.
    Item->FRef = nullptr;
    FSynced = std::min(FSynced, I);
    while (FEmptyTail < N && !RefAt(N - 1 - FEmptyTail)) ++FEmptyTail;
    if (!Refers(AComponent)) return;
  }
}

// Makes the items refer to AAt(0) up to AAt(ACount - 1) and keeps the leading ones that already
// fit: a, b, c against a, b, d, e keeps two, deletes c and adds d and e. AKnownSame is the
// caller's word for entries unchanged since the last sync; they are not compared, so a number too
// high leaves stale items.
void TVexarisReadOnlyCollection::SyncTo(std::size_t ACount, const std::function<TComponent*(std::size_t)>& AAt,
                                        std::size_t AKnownSame) {
  std::size_t Same = std::min({AKnownSame, FSynced, ACount, std::size_t(Count())});
  while (Same < std::size_t(Count()) && Same < ACount &&
         static_cast<TVexarisReadOnlyItem*>(Items(int(Same)))->FRef == AAt(Same)) {
    WorkCount::Add(WorkCount::TWork::NodesVisited);
    ++Same;
  }
  FSynced = Same;
  if (Same == std::size_t(Count()) && Same == ACount) return;
  // Views of components a read charges as it makes them (within what it keeps for each), made
  // again as the lists change: not charged again.
  const TFormReadUncharged LViews;
  BeginUpdate();
  FSyncing = true;
  try {
    while (std::size_t(Count()) > Same) Delete(Count() - 1);
    for (std::size_t I = Same; I < ACount; ++I) {
      WorkCount::Add(WorkCount::TWork::ItemsMade);
      static_cast<TVexarisReadOnlyItem*>(Add())->SetRef(AAt(I));
    }
  } catch (...) {
    FSyncing = false;
    // A failure leaves the list half made, so nothing counts as synced and the next call compares
    // from the start.
    FSynced = 0;
    EndUpdate();
    throw;
  }
  FSyncing = false;
  FSynced = std::size_t(Count());
  EndUpdate();
}

void TVexarisMeshMaterialCollectionItem::Assign(const TPersistent* ASource) {
  if (const auto* S = dynamic_cast<const TVexarisMeshMaterialCollectionItem*>(ASource)) SetRef(S->Ref());
  else TCollectionItem::Assign(ASource);
}

std::string TVexarisMeshMaterialCollectionItem::GetDisplayName() const {
  return Material() ? Material()->Name() : std::string();
}

TVexarisMeshMaterialCollection::TVexarisMeshMaterialCollection(TPersistent* AOwner)
    : TVexarisReadOnlyCollection(AOwner, ItemClassOf<TVexarisMeshMaterialCollectionItem>()) {}

// Goes down the subtree, parents before children, and adds each source once. Entries that are no
// longer used are not taken out here.
void TVexarisMeshMaterialCollection::Update(TVexarisMeshMaterialCollection* ACollection, TVexarisMesh* AMesh) {
  if (!ACollection || !AMesh) return;
  if (TMaterialSource* S = AMesh->MaterialSource(); S && !ACollection->MaterialExists(S))
    static_cast<TVexarisMeshMaterialCollectionItem*>(ACollection->Add())->SetMaterial(S);
  for (TVexarisMesh* M : AMesh->Meshes()) Update(ACollection, M);
}

bool TVexarisMeshMaterialCollection::MaterialExists(TMaterialSource* AMaterial) const { return Refers(AMaterial); }

// Only a caller that got true may call EndUpdate. A nested call has already been balanced when it
// gets false, so an EndUpdate after it would end the outer update too early.
bool TVexarisMeshMaterialCollection::BeginUpdate() {
  TCollection::BeginUpdate();
  if (FUpdating > 0) {
    // Balanced here: the caller only ends what it began.
    TCollection::EndUpdate();
    return false;
  }
  ++FUpdating;
  return true;
}

void TVexarisMeshMaterialCollection::EndUpdate() {
  if (FUpdating > 0) --FUpdating;
  TCollection::EndUpdate();
}

TVexarisMesh* TVexarisMeshCollectionItem::Mesh() const { return static_cast<TVexarisMesh*>(Ref()); }

void TVexarisMeshCollectionItem::SetMesh(TVexarisMesh* AValue) { SetRef(AValue); }

void TVexarisMeshCollectionItem::Assign(const TPersistent* ASource) {
  if (const auto* S = dynamic_cast<const TVexarisMeshCollectionItem*>(ASource)) SetRef(S->Ref());
  else TCollectionItem::Assign(ASource);
}

std::string TVexarisMeshCollectionItem::GetDisplayName() const {
  const TVexarisMesh* M = Mesh();
  if (!M) return std::string();
  return M->Name().empty() ? M->QualifiedName() : M->Name();
}

TVexarisMeshCollection::TVexarisMeshCollection(TPersistent* AOwner)
    : TVexarisReadOnlyCollection(AOwner, ItemClassOf<TVexarisMeshCollectionItem>()) {}

// Lists the direct children only, while the material and behaviour collections go down the whole
// subtree. During a running update it does nothing, so a refresh set off by the adding below does
// not start a second one.
void TVexarisMeshCollection::Update(TVexarisMeshCollection* ACollection, TVexarisMesh* AMesh) {
  if (!ACollection || !AMesh || ACollection->FUpdating >= 1) return;
  ACollection->BeginUpdate();
  try {
    for (TVexarisMesh* M : AMesh->Meshes())
      if (!ACollection->Refers(M)) {
        WorkCount::Add(WorkCount::TWork::ItemsMade);
        static_cast<TVexarisMeshCollectionItem*>(ACollection->Add())->SetMesh(M);
      }
  } catch (...) {
    ACollection->EndUpdate();
    throw;
  }
  ACollection->EndUpdate();
}

bool TVexarisMeshCollection::MeshExists(TVexarisMesh* AMesh) const { return Refers(AMesh); }

void TVexarisMeshCollection::BeginUpdate() {
  TCollection::BeginUpdate();
  ++FUpdating;
}

void TVexarisMeshCollection::EndUpdate() {
  if (FUpdating > 0) --FUpdating;
  TCollection::EndUpdate();
}

TVexarisMaterialBehaviour* TVexarisMeshBehaviourCollectionItem::Behaviour() const {
  return static_cast<TVexarisMaterialBehaviour*>(Ref());
}

// Only records the behaviour. Update lists what the materials already have, so it must not go
// through SetBehaviour, which attaches and detaches.
void TVexarisMeshBehaviourCollectionItem::StoreBehaviour(TVexarisMaterialBehaviour* AValue) { SetRef(AValue); }

// Changing the entry changes the materials too: the old behaviour is detached over the owning
// mesh's subtree before the new one is attached. Null only detaches, and without an owning mesh
// just the reference is stored.
void TVexarisMeshBehaviourCollectionItem::SetBehaviour(TVexarisMaterialBehaviour* AValue) {
  auto* M = dynamic_cast<TVexarisMesh*>(Collection() ? Collection()->Owner() : nullptr);
  if (M && Behaviour()) M->DetachMaterialBehaviour(Behaviour());
  SetRef(AValue);
  if (M && Behaviour()) M->AttachMaterialBehaviour(Behaviour());
}

void TVexarisMeshBehaviourCollectionItem::Assign(const TPersistent* ASource) {
  if (const auto* S = dynamic_cast<const TVexarisMeshBehaviourCollectionItem*>(ASource)) SetRef(S->Ref());
  else TCollectionItem::Assign(ASource);
}

std::string TVexarisMeshBehaviourCollectionItem::GetDisplayName() const {
  const TVexarisMaterialBehaviour* B = Behaviour();
  if (!B) return std::string();
  return B->Name().empty() ? B->UniqueID() : B->Name();
}

TVexarisMeshBehaviourCollection::TVexarisMeshBehaviourCollection(TPersistent* AOwner)
    : TVexarisReadOnlyCollection(AOwner, ItemClassOf<TVexarisMeshBehaviourCollectionItem>()) {}

void TVexarisMeshBehaviourCollection::Update(TVexarisMeshBehaviourCollection* ACollection, TVexarisMesh* AMesh) {
  if (!ACollection || !AMesh) return;
  if (auto* S = dynamic_cast<TVexarisDefaultMaterialSource*>(AMesh->MaterialSource())) {
    if (TVexarisMaterialBehaviourCollection* B = S->Behaviours()) {
      for (int I = 0; I < B->Count(); ++I) {
        TVexarisMaterialBehaviour* LBehaviour = B->ItemAs<TVexarisMaterialBehaviourItem>(I)->Behaviour();
        if (LBehaviour && !ACollection->BehaviourExists(LBehaviour))
          static_cast<TVexarisMeshBehaviourCollectionItem*>(ACollection->Add())->StoreBehaviour(LBehaviour);
      }
    }
  }
  for (TVexarisMesh* M : AMesh->Meshes()) Update(ACollection, M);
}

bool TVexarisMeshBehaviourCollection::BehaviourExists(TVexarisMaterialBehaviour* ABehaviour) const {
  return Refers(ABehaviour);
}

bool TVexarisMeshBehaviourCollection::BeginUpdate() {
  TCollection::BeginUpdate();
  if (FUpdating > 0) {
    TCollection::EndUpdate();
    return false;
  }
  ++FUpdating;
  return true;
}

void TVexarisMeshBehaviourCollection::EndUpdate() {
  if (FUpdating > 0) --FUpdating;
  TCollection::EndUpdate();
}

}  // namespace Vexaris
