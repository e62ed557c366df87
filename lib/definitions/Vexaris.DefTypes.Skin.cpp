/*
 * Ties the vertices of a mesh to the joints that move them and computes the matrix each joint
 * contributes. A skin owns its linked joint references, and a reference's position in that list is
 * also the index of its bind pose, so the two arrays must be kept in the same order. Lookups by
 * joint go through place indexes that are brought up to date as references are linked or searched.
 * Loading needs a model that already holds the joints, since the JSON names them by Id. The
 * per-vertex joint lists stand apart and carry a version number that changes with their contents.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Format.h"
#include "rtl/Value.h"
#include "rtl/WorkCount.h"

namespace Vexaris {

// Skinning pairs every vertex index with a weight and adds the joint to that vertex: a reference
// read from a file is refused here, where its text is, instead of failing at the first skinning.
void TJointRefDef::CheckVertexReferences(const TTransformDef* ATarget) const {
  if (Weights.size() != Indices.size()) {
    throw Exception(Format("joint %s has %d weights for %d vertex indices",
                           {Id, std::int64_t(Weights.size()), std::int64_t(Indices.size())}));
  }
  // A mesh with a vertex index map names its vertices by their original numbers, which the map
  // resolves; otherwise an index is a vertex of the mesh's vertex buffer.
  const auto* mesh = dynamic_cast<const TMeshDef*>(ATarget);
  const TVertexBuffer* vertices = mesh ? mesh->VertexSource() : nullptr;
  const bool mapped = mesh && mesh->VertexIndexMap() && !mesh->VertexIndexMap()->IsEmpty();
  // With no known vertex buffer, or with an index map, the limit is a number no 32-bit index
  // reaches, so only negative indices are refused. For a plain mesh of 8 vertices, 7 passes and 8
  // raises.
  const std::int64_t count = vertices && !mapped ? vertices->Length() : std::numeric_limits<std::int64_t>::max();
  for (const std::int32_t index : Indices) {
    if (index < 0 || index >= count) {
      throw Exception(vertices && !mapped
                          ? Format("joint %s refers to vertex %d of a mesh with %d vertices", {Id, index, count})
                          : Format("joint %s refers to vertex %d", {Id, index}));
    }
  }
}

// ---- TVertexJoints ---------------------------------------------------------------------------------

TVertexJoints TVertexJoints::Create(int) { return TVertexJoints(); }

// Compares every slot of JointsArray, not just the first JointsCount, so a slot beyond the count
// must not keep the pointer of an earlier joint.
bool TVertexJoints::JointExists(const TJointDef* AJoint) const {
  for (const TJointDef* joint : JointsArray)
    if (joint == AJoint) return true;
  return false;
}

// A joint already present keeps its first weight; the new one is neither added nor stored. This
// test comes before the limit, so repeating a joint on a full vertex does not raise. JointsArray
// and WeightsArray are filled at the same position and must stay paired.
void TVertexJoints::Add(TJointDef* AJoint, float AWeight) {
  if (JointExists(AJoint)) return;
  if (JointsCount >= MaxJoints) {
    throw Exception(
        "TVertexJoints.Add(): failed to add joint for vertex - range exceeded - too many joints on a single vertex");
  }
  JointsArray[JointsCount] = AJoint;
  WeightsArray[JointsCount] = AWeight;
  ++JointsCount;
}

// ---- TVertexJointsList -----------------------------------------------------------------------------

TVertexJointsList::TVertexJointsList(TControllerDef* AController, int ACapacity)
    : FController(AController), FItems(ACapacity > 0 ? static_cast<std::size_t>(ACapacity) : 0) {
  // A new list gets a version of its own at once, so it cannot be mistaken for another list whose
  // contents were seen earlier. A positive ACapacity creates that many entries, not just room for
  // them.
  Touch();
}

TControllerDef* TVertexJointsList::Controller() const { return FController.Get(); }

// The test is made on the signed index: after the conversion, -1 would be a huge position.
std::size_t TVertexJointsList::CheckedIndex(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
  return static_cast<std::size_t>(AIndex);
}

// Returns a copy, so changes to it do not reach the list; those go through SetItem or GetItemPtr.
TVertexJoints TVertexJointsList::GetItem(int AIndex) const { return FItems[CheckedIndex(AIndex)]; }

// The counter is shared by all lists, and each call draws a new number from it. Equal versions
// therefore cannot come from two separate calls, even on different lists, and the atomic increment
// keeps this true across threads.
void TVertexJointsList::Touch() {
  static std::atomic<std::uint64_t> LastVersion{0};
  FVersion = ++LastVersion;
}

// The version changes when the pointer is handed out, not when something is written through it.
// Take the pointer anew for a later change, and do not keep it past Clear, which destroys the
// entries.
PVertexJoints TVertexJointsList::GetItemPtr(int AIndex) {
  const std::size_t I = CheckedIndex(AIndex);
  Touch();
  return &FItems[I];
}

void TVertexJointsList::SetItem(int AIndex, const TVertexJoints& AValue) {
  FItems[CheckedIndex(AIndex)] = AValue;
  Touch();
}

void TVertexJointsList::Clear() {
  FItems.clear();
  Touch();
}

// ---- TSkinDef ----------------------------------------------------------------------------------------

TSkinDef::TSkinDef(TControllerDef* AController) : TTransformDef(AController) {}

// The owner may be a definition other than a controller. ControllerOrNil then answers null, while
// Controller raises a cast error.
TSkinDef::TSkinDef(TCustomDef* AOwner, TAsChildNode) : TTransformDef(AOwner) {}

TSkinDef::~TSkinDef() {
  // Skeleton entries go first, while the linked references they may point to still exist. The
  // owner reference is dropped last, before the base destructor runs.
  FSkeletons.clear();
  FLinkedJoints.clear();
  SetOwnerRef(nullptr);
}

// The result has one element for each entry, and an element is null where the reference no longer
// exists; callers must test for that, as ToJSON does.
std::vector<TJointRefDef*> TSkinDef::Skeletons() const {
  std::vector<TJointRefDef*> result;
  result.reserve(FSkeletons.size());
  for (const TSkeletonEntry& entry : FSkeletons) result.push_back(entry.Ref.Get());
  return result;
}

// Takes ownership of a standalone reference only. Any other is merely pointed to and must be owned
// elsewhere, for instance among the linked joints. A null or an already listed reference changes
// nothing.
void TSkinDef::AddSkeleton(TJointRefDef* ARef) {
  if (!ARef) return;
  const auto refOf = [this](std::size_t AIndex) -> const TJointRefDef* { return FSkeletons[AIndex].Ref.Get(); };
  // The key is the reference object, not its joint, so two different references to one joint are
  // both kept.
  if (FSkeletonPlaces.Update(ARef, FSkeletons.size(), refOf) != FSkeletonPlaces.None) return;
  TSkeletonEntry entry;
  entry.Ref = ARef;
  if (ARef->IsStandalone()) entry.Owned.reset(ARef);
  FSkeletons.push_back(std::move(entry));
}

// Grows the array as needed: index 3 on an empty array creates four poses, of which 0 to 2 are
// default constructed until they are set.
void TSkinDef::SetBindPose(int AIndex, const TMatrix3D& AValue) {
  if (AIndex < 0) throw EArgumentOutOfRangeException(Format("bind pose index %d out of range", {AIndex}));
  AdjustBindPosesArrayLength(AIndex);
  FBindPoses[static_cast<std::size_t>(AIndex)] = AValue;
}

// No owner gives null, but an owner of another type raises. Use ControllerOrNil where such an
// owner is to be expected.
TControllerDef* TSkinDef::Controller() const {
  TCustomDef* owner = GetOwnerRef();
  if (!owner) return nullptr;
  auto* controller = dynamic_cast<TControllerDef*>(owner);
  if (!controller) RaiseInvalidCast();
  return controller;
}

TControllerDef* TSkinDef::ControllerOrNil() const { return dynamic_cast<TControllerDef*>(GetOwnerRef()); }

TTransformDef* TSkinDef::Target() const {
  const TControllerDef* controller = ControllerOrNil();
  return controller ? controller->Target.Get() : nullptr;
}

// The target is stored on the controller, not on the skin, so without a controller the call has no
// effect.
void TSkinDef::SetTarget(TTransformDef* AValue) {
  if (TControllerDef* controller = ControllerOrNil()) controller->Target = AValue;
}

const TJointDef* TSkinDef::LinkedJointAt(std::size_t AIndex) const { return FLinkedJoints[AIndex]->Joint(); }

// Takes ownership of the reference and returns it. Linking one that this skin already holds
// returns it unchanged, so it is not owned twice.
TJointRefDef* TSkinDef::LinkJoint(TJointRefDef* AJointRef) {
  if (!AJointRef) return nullptr;
  // Linked references keep their place: a reference linked here is where its index says.
  const auto place = static_cast<std::size_t>(AJointRef->FLinkIndex);
  // A negative FLinkIndex becomes a huge position and fails the size test. The pointer comparison
  // rejects an index that does not belong to this skin's list.
  if (place < FLinkedJoints.size() && FLinkedJoints[place].get() == AJointRef) return AJointRef;
  AJointRef->FLinkIndex = static_cast<std::int32_t>(FLinkedJoints.size());
  FLinkedJoints.emplace_back(AJointRef);
  // A reader gives the reference its Id after linking it: the last one joins the index later.
  const std::size_t count = FLinkedJoints.size() - 1;
  FLinkByJoint.TakeIn(count, [this](std::size_t AIndex) { return LinkedJointAt(AIndex); });
  return AJointRef;
}

// Gives back the existing reference when the joint is already linked, otherwise creates one,
// through AFactory if given. A null AJoint skips the search, so each such call makes a new
// reference.
TJointRefDef* TSkinDef::LinkJoint(TJointDef* AJoint, const TJointRefFactory& AFactory) {
  if (AJoint) {
    const std::size_t place =
        FLinkByJoint.Update(AJoint, FLinkedJoints.size(), [this](std::size_t AIndex) { return LinkedJointAt(AIndex); });
    if (place != FLinkByJoint.None) return FLinkedJoints[place].get();
  }
  std::unique_ptr<TJointRefDef> ref = AFactory ? AFactory(AJoint, ControllerOrNil())
                                               : std::make_unique<TJointRefDef>(AJoint, ControllerOrNil(), false);
  return LinkJoint(ref.release());
}

// Compares the Id of the joint itself, not the Id of the reference, and passes over references
// whose joint is gone. The search is linear, and the first match in link order wins.
TJointRefDef* TSkinDef::GetJointRef(const std::string& AId) const {
  for (const auto& ref : FLinkedJoints) {
    WorkCount::Add(WorkCount::TWork::NodesVisited);
    if (const TJointDef* joint = ref->Joint(); joint && joint->Id == AId) return ref.get();
  }
  return nullptr;
}

TJointRefDef* TSkinDef::GetJointRef(const TJointDef* AJoint) const {
  const int index = GetJointIndex(AJoint);
  return index < 0 ? nullptr : FLinkedJoints[std::size_t(index)].get();
}

int TSkinDef::GetJointIndex(const std::string& AId) const {
  const std::size_t place = FLinkById.PlaceIn(FLinkedJoints, AId);
  return place == TIdPlaceIndex::None ? -1 : static_cast<int>(place);
}

int TSkinDef::GetJointIndex(const TJointDef* AJoint) const {
  // A reference whose joint is gone also yields null in LinkedJointAt, so a null search is
  // answered before it could match one.
  if (!AJoint) return -1;
  const std::size_t place =
      FLinkByJoint.Find(AJoint, FLinkedJoints.size(), [this](std::size_t AIndex) { return LinkedJointAt(AIndex); });
  return place == FLinkByJoint.None ? -1 : static_cast<int>(place);
}

std::string TSkinDef::LinkedJointsToString() const {
  std::string result;
  for (const auto& ref : FLinkedJoints) {
    if (!result.empty()) result += ", ";
    result += ref->Id;
  }
  return result;
}

// Takes an index and only ever grows the array: 4 ensures at least five poses.
// SetBindPosesArrayLength takes a count instead and also cuts.
void TSkinDef::AdjustBindPosesArrayLength(int AIndex) {
  if (AIndex < 0) return;
  if (FBindPoses.size() <= static_cast<std::size_t>(AIndex)) FBindPoses.resize(static_cast<std::size_t>(AIndex) + 1);
}

void TSkinDef::SetBindPosesArrayLength(int ACount) { FBindPoses.resize(ACount > 0 ? static_cast<std::size_t>(ACount) : 0); }

bool TSkinDef::BindShapeMatrixIsIdentity() const {
  const TMatrix3D identity = TMatrix3D::Identity();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (std::fabs(BindShapeMatrix(r, c) - identity(r, c)) > 1E-40f) return false;
  return true;
}

void TSkinDef::GetSkeletonJointTransformations(std::vector<TMatrix3D>& AJointTransfArr,
                                               const TMatrix3D& ATransform) const {
  // The array only grows, so a caller can reuse it between calls. Elements past the number of
  // linked joints keep their old values and must be ignored.
  if (AJointTransfArr.size() < FLinkedJoints.size()) AJointTransfArr.resize(FLinkedJoints.size());
  for (std::size_t i = 0; i < FLinkedJoints.size(); ++i) {
    const TJointRefDef& ref = *FLinkedJoints[i];
    // Bind poses pair with joints by position. With three joints and two poses the first two
    // matrices are written before the third raises.
    if (i >= FBindPoses.size()) {
      throw EArgumentOutOfRangeException(
          Format("skin %s has no bind pose for joint %s (%d bind poses)", {Id, ref.Id, static_cast<int>(FBindPoses.size())}));
    }
    const TJointDef* joint = ref.Joint();
    if (!joint) throw Exception(Format("skin %s - joint %s no longer exists", {Id, ref.Id}));
    // The inverse bind pose cancels the joint's placement at binding time. While a joint's
    // transform equals its bind pose the inner product is the identity and the result is just
    // ATransform; only movement away from the bind pose adds to it.
    AJointTransfArr[i] = ATransform * (joint->Transform * FBindPoses[i].Inverse());
  }
}

void TSkinDef::ApplyBindPoses() {
  for (const auto& ref : FLinkedJoints) ref->ApplyBindPose(this);
}

void TSkinDef::CalculateInverseBindTransformMatrix(const TMatrix3D&) { throw Exception("TODO: not working yet!"); }

std::int64_t TSkinDef::GetSize() const {
  // Counts 8 bytes for each reference pointer and 64 for each pose, sixteen singles of four bytes.
  // The reference objects themselves are not included.
  return TCustomDef::GetSize() + static_cast<std::int64_t>(sizeof(FLinkedJoints)) +
         8 * static_cast<std::int64_t>(FLinkedJoints.size()) + 64 * static_cast<std::int64_t>(FBindPoses.size());
}

std::unique_ptr<TJSONObject> TSkinDef::ToJSON() const {
  std::unique_ptr<TJSONObject> result = TTransformDef::ToJSON();
  const TControllerDef* controller = ControllerOrNil();
  result->AddPair("Controller", controller ? std::string(controller->Id) : std::string());
  auto* linked = static_cast<TJSONArray*>(result->AddPair("LinkedJoints", std::make_unique<TJSONArray>()));
  for (const auto& ref : FLinkedJoints) linked->Add(ref->ToJSON());
  auto* skeletons = static_cast<TJSONArray*>(result->AddPair("Skeletons", std::make_unique<TJSONArray>()));
  // Only the target Id is saved; FromJSON finds the joint by it and builds a new reference.
  // Entries whose reference is gone are left out.
  for (const TSkeletonEntry& entry : FSkeletons)
    if (const TJointRefDef* ref = entry.Ref.Get()) skeletons->Add(std::make_unique<TJSONString>(ref->TargetId()));
  AddFixedText(*result, "BindShapeMatrix", Matrix3DToString(BindShapeMatrix, nullptr, ' '));
  auto* poses = static_cast<TJSONArray*>(result->AddPair("BindPoses", std::make_unique<TJSONArray>()));
  for (std::size_t i = 0; i < FBindPoses.size(); ++i) {
    std::string text = Matrix3DToString(FBindPoses[i], nullptr, ' ');
    // The check needs the text before it is moved into the array, and the label carries the index
    // so that a refused pose can be found.
    CheckFixedText(*result, "BindPoses[" + std::to_string(i) + "]", text);
    poses->Add(std::make_unique<TJSONString>(std::move(text)));
  }
  return result;
}

// Linked joints and skeletons are added to those already present, while the bind poses are
// replaced. The controller's target should be set beforehand, because the vertex check relies on
// it. After a failure the references linked so far remain.
void TSkinDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TTransformDef::FromJSON(AModel, AValue);
  if (!AValue) return;
  const auto addSkeleton = [&](const std::string& AJointId) {
    if (!AModel) throw Exception("model not assigned in controller-mesh");
    TJointDef* joint = AModel->FindJointById(AJointId);
    if (!joint) throw Exception(Format("skeleton joint %s not found in model", {AJointId}));
    AddSkeleton(new TJointRefDef(joint, ControllerOrNil(), true));
  };
  try {
    if (const auto* linked = AValue->Get<TJSONArray>("LinkedJoints")) {
      for (const auto& element : *linked) {
        const auto* object = dynamic_cast<const TJSONObject*>(element.get());
        if (!object) throw Exception("invalid json value");
        if (!AModel) throw Exception("model not assigned in controller-mesh");
        const auto* jointId = object->Get<TJSONString>("Joint");
        if (!jointId) throw Exception("invalid json value for \"Joint\"");
        TJointDef* joint = AModel->FindJointById(jointId->Value());
        if (!joint) throw Exception(Format("joint %s not found in model", {jointId->Value()}));
        // The skin owns the reference before its contents are read, so an error in FromJSON does
        // not leak it.
        TJointRefDef* ref = LinkJoint(new TJointRefDef(joint, ControllerOrNil(), false));
        ref->FromJSON(AModel, object);
        // Must follow FromJSON, which fills in the indices and weights being checked. Without a
        // target only the counts and negative indices are tested.
        ref->CheckVertexReferences(Target());
      }
    }
    // A single "Skeleton" is accepted as well as the "Skeletons" array, although ToJSON writes
    // only the array.
    if (const auto* skeleton = AValue->Get<TJSONString>("Skeleton")) addSkeleton(skeleton->Value());
    if (const auto* skeletons = AValue->Get<TJSONArray>("Skeletons")) {
      for (const auto& element : *skeletons)
        if (const auto* id = dynamic_cast<const TJSONString*>(element.get())) addSkeleton(id->Value());
    }
    BindShapeMatrix = ReadJSONMatrix3D(AValue, "BindShapeMatrix", BindShapeMatrix);
    if (const auto* poses = AValue->Get<TJSONArray>("BindPoses")) {
      // The poses are collected apart and moved in at the end, so a text that fails to parse
      // leaves FBindPoses as it was.
      std::vector<TMatrix3D> read;
      read.reserve(poses->Count());
      for (const auto& element : *poses) read.push_back(StringToMatrix3D(element->Value()));
      FBindPoses = std::move(read);
    }
  } catch (const Exception& e) {
    // The new exception is a plain Exception: the message gains the skin's Id, but callers can no
    // longer tell the original type.
    throw Exception(Format("failed to load skin definition %s - %s", {Id, e.Message()}));
  }
}

}  // namespace Vexaris
