/*
 * Builds, searches and stores the skeleton side of a model: joints form a tree owned from an
 * armature's root downwards, and controllers tie a target node to a skin. Reading JSON goes in two
 * passes, because an armature stores its controllers by Id; FromJSON builds the trees and
 * LateResolveFromJSON looks the Ids up. A controller that reads its skin also registers itself
 * with the armatures of that skin's skeletons, and repeats are dropped. Joint references carry
 * weights, indices and the inverse bind matrix for one joint.
 */
#include <string>
#include <unordered_set>
#include <vector>

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Format.h"
#include "rtl/Log.h"
#include "rtl/Value.h"
#include "rtl/WorkCount.h"

namespace Vexaris {

namespace {

// Joints and skins read as "Children" of a node get only their node defaults.
const bool ChildClassesRegistered = [] {
  // The names must equal what DefTypeName writes as "Type", or a stored child would not find its
  // class. The constant exists to run these registrations during static initialisation.
  TTransformDef::RegisterChildClass("Vexaris.DefTypes.TJointDef", [](TTransformDef* AParent) -> TTransformDef* {
    return new TJointDef(AParent, TAsChildNode{});
  });
  TTransformDef::RegisterChildClass("Vexaris.DefTypes.TSkinDef", [](TTransformDef* AParent) -> TTransformDef* {
    return new TSkinDef(AParent, TAsChildNode{});
  });
  return true;
}();

template <class T>
T* OwnerAs(const TCustomDef* AOwner) {
  // No owner gives null, but an owner of another class raises, so a caller can tell a free object
  // from a misplaced one.
  if (!AOwner) return nullptr;
  auto* owner = dynamic_cast<T*>(const_cast<TCustomDef*>(AOwner));
  if (!owner) RaiseInvalidCast();
  return owner;
}

}  // namespace

// ---- TJointDef -------------------------------------------------------------------------------------

TJointDef::TJointDef(TArmatureDef* AArmature) : TTransformDef(AArmature) {
  // The count is raised first, so the first joint of an armature gets index 1. The destructor and
  // SetArmature leave both count and index alone.
  if (AArmature) FArmatureIndex = ++AArmature->FJointsCount;
}

TJointDef::TJointDef(TCustomDef* AOwner, TAsChildNode) : TTransformDef(AOwner), FReadsJoints(false) {}

TJointDef::~TJointDef() {
  FParent = nullptr;
  // Frees the subtree from its leaves up. Letting the lists destroy their joints would recurse
  // once per level and could exhaust the stack on a deep tree.
  FreeLeafFirst(
      this,
      [](TJointDef* AJoint) {
        // The last child is taken because it can be removed from the vector without moving the
        // others; null marks a leaf.
        return AJoint->FJoints && !AJoint->FJoints->empty() ? AJoint->FJoints->back().get() : nullptr;
      },
      [](TJointDef* AJoint) {
        AJoint->FJoints->pop_back();
        // The index refers to places in the list, which has just lost its last one.
        AJoint->FJointIndex.Reset();
      });
  FJoints.reset();
}

// Raises for a joint whose owner is some other node, as a joint read as a child node may have.
TArmatureDef* TJointDef::Armature() const { return OwnerAs<TArmatureDef>(GetOwnerRef()); }

void TJointDef::SetArmature(TArmatureDef* AValue) { SetOwnerRef(AValue); }

TModelDef* TJointDef::Model() const {
  TArmatureDef* armature = Armature();
  return armature ? armature->Model() : nullptr;
}

// Takes ownership. Ids have to be unique among siblings; a duplicate is destroyed on return, so
// use the returned pointer, which is then null, and not one kept from before the call.
TJointDef* TJointDef::AddJoint(std::unique_ptr<TJointDef> AJoint) {
  if (!AJoint) return nullptr;
  if (!FJoints) FJoints = std::make_unique<TJointList>();
  if (FJointIndex.PlaceIn(*FJoints, AJoint->Id) != TIdPlaceIndex::None) {
    Log::d("joint \"%s\" already has a child joint \"%s\" - the duplicate is dropped", {Id, AJoint->Id});
    return nullptr;
  }
  // Taken before the move, which empties AJoint.
  TJointDef* joint = AJoint.get();
  FJoints->push_back(std::move(AJoint));
  return joint;
}

// Looks at direct children, while FindJointById searches the whole subtree.
TJointDef* TJointDef::FindChildJoint(const std::string& AId) const {
  return FJoints ? FJointIndex.FindIn(*FJoints, AId) : nullptr;
}

// Every descendant of AJoint depth first, a joint before its children, until AVisit returns
// True; without recursion, as joint trees built in code may be deep.
template <class TVisit>
const TJointDef* FindDescendant(const TJointDef& AJoint, TVisit&& AVisit) {
  // Serves as the stack of joints still to visit. Children are pushed in reverse, so the first
  // child is popped first: with children B and C, B and all below it come before C.
  std::vector<const TJointDef*> pending{&AJoint};
  while (!pending.empty()) {
    const TJointDef* joint = pending.back();
    pending.pop_back();
    WorkCount::Add(WorkCount::TWork::NodesVisited);
    // The starting joint is passed over, so a search from a joint does not find that joint itself.
    if (joint != &AJoint && AVisit(*joint)) return joint;
    if (const TJointDef::TJointList* joints = joint->Joints())
      for (auto it = joints->rbegin(); it != joints->rend(); ++it) pending.push_back(it->get());
  }
  return nullptr;
}

TJointDef* TJointDef::FindJointById(const std::string& AId) const {
  return const_cast<TJointDef*>(FindDescendant(*this, [&](const TJointDef& AJoint) { return AJoint.Id == AId; }));
}

int TJointDef::JointsCount() const {
  int count = 0;
  // The visitor returns False throughout, so the walk runs to its end. The joint itself is not
  // counted: one with two childless children gives 2.
  FindDescendant(*this, [&](const TJointDef&) {
    ++count;
    return false;
  });
  return count;
}

TMatrix3D TJointDef::EvaluateGlobalTransformation() const {
  // The parent chain, a parent met twice ending it; multiplied from the root down.
  std::vector<const TJointDef*> chain{this};
  std::unordered_set<const TJointDef*> visited{this};
  for (const TJointDef* parent = Parent(); parent && visited.insert(parent).second; parent = parent->Parent())
    chain.push_back(parent);
  // The last entry of the chain is the topmost parent. For a joint J under P under R the result is
  // J * (P * R). The chain follows joints only, so the armature's own transform is not part of it.
  TMatrix3D result = chain.back()->Transform;
  for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) result = (*it)->Transform * result;
  return result;
}

std::int64_t TJointDef::GetSize() const {
  std::int64_t size = TCustomDef::GetSize();
  // Counts the list and its pointers at 8 bytes apiece, not the child joints themselves.
  if (FJoints) size += static_cast<std::int64_t>(sizeof(TJointList) + 8 * FJoints->size());
  return size;
}

std::unique_ptr<TJSONObject> TJointDef::ToJSON() const {
  std::unique_ptr<TJSONObject> result = TTransformDef::ToJSON();
  // The parent is written as an Id; FromJSON does not read it, since nesting under "Joints"
  // already tells the parent.
  if (const TJointDef* parent = Parent()) result->AddPair("Parent", parent->Id);
  else result->AddPair("Parent", std::make_unique<TJSONNull>());
  if (FJoints) {
    auto* joints = static_cast<TJSONArray*>(result->AddPair("Joints", std::make_unique<TJSONArray>()));
    for (const auto& child : *FJoints) {
      const TNodeLevel level(*child);
      joints->Add(child->ToJSON());
    }
  }
  return result;
}

void TJointDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TTransformDef::FromJSON(AModel, AValue);
  // Joints made as plain child nodes stop here, even if the JSON has a "Joints" list.
  if (!FReadsJoints || !AValue) return;
  const auto* joints = AValue->Get<TJSONArray>("Joints");
  if (!joints) return;
  for (const auto& element : *joints) {
    const auto* object = dynamic_cast<const TJSONObject*>(element.get());
    if (!object) RaiseInvalidCast();
    const TNodeLevel level(*object);
    // The child gets this joint's armature, so it is numbered in that armature's count as it is
    // created, even if AddJoint then drops it.
    auto joint = std::make_unique<TJointDef>(Armature());
    joint->SetParent(this);
    joint->FromJSON(AModel, object);
    // Comes after reading, because AddJoint compares Ids and the new joint has its own only once
    // FromJSON has run. A duplicate is dropped together with the subtree read for it.
    AddJoint(std::move(joint));
  }
}

// ---- TArmatureDef ----------------------------------------------------------------------------------

TArmatureDef::TArmatureDef(TModelDef* AModel) : TTransformDef(nullptr) {
  SetModel(AModel);
  Id = "default";
}

TArmatureDef::TArmatureDef(TTransformDef* AOwner) : TTransformDef(AOwner) {}

TArmatureDef::~TArmatureDef() {
  // The joint tree is released in the body, while the armature's other members and its base still
  // exist.
  FRoot.reset();
  FControllers.clear();
}

void TArmatureDef::SetRoot(TJointDef* AValue) {
  // Resetting the owning pointer to the object it already holds would delete that object and keep
  // its address.
  if (AValue == FRoot.get()) return;
  FRoot.reset(AValue);
}

// The result keeps the list's places, and an entry may be null, so callers must test it.
std::vector<TControllerDef*> TArmatureDef::Controllers() const {
  std::vector<TControllerDef*> result;
  result.reserve(FControllers.size());
  for (const auto& controller : FControllers) result.push_back(controller.Get());
  return result;
}

TModelDef* TArmatureDef::Model() const { return OwnerAs<TModelDef>(GetOwnerRef()); }

void TArmatureDef::SetModel(TModelDef* AValue) { SetOwnerRef(AValue); }

TJointDef* TArmatureDef::FindJointById(const std::string& AId) const {
  if (!FRoot) return nullptr;
  // The root is compared here because TJointDef::FindJointById looks just at descendants.
  if (FRoot->Id == AId) return FRoot.get();
  return FRoot->FindJointById(AId);
}

// Adds a controller once; null is ignored. Repeats do occur, as TControllerDef::FromJSON and
// LateResolveFromJSON may both register the same controller.
void TArmatureDef::AddController(TControllerDef* ACtrl) {
  if (!ACtrl) return;
  const auto controllerOf = [this](std::size_t AIndex) -> const TControllerDef* { return FControllers[AIndex].Get(); };
  // The callback lets the index see the controller at a given place. A result other than None
  // means it is listed already.
  if (FControllerPlaces.Update(ACtrl, FControllers.size(), controllerOf) != FControllerPlaces.None) return;
  FControllers.emplace_back(ACtrl);
}

TControllerDef* TArmatureDef::FindControllerByTransform(const TTransformDef* ATransform) const {
  // The first match in list order wins, and references that have become null are skipped.
  for (const auto& controller : FControllers)
    if (controller.Get() && controller->Target.Get() == ATransform) return controller.Get();
  return nullptr;
}

std::unique_ptr<TJSONObject> TArmatureDef::ToJSON() const {
  std::unique_ptr<TJSONObject> result = TTransformDef::ToJSON();
  if (FRoot) {
    const TNodeLevel level(*FRoot);
    result->AddPair("Root", FRoot->ToJSON());
  }
  else result->AddPair("Root", std::make_unique<TJSONNull>());
  auto* controllers = static_cast<TJSONArray*>(result->AddPair("Controllers", std::make_unique<TJSONArray>()));
  // Controllers are stored by Id for LateResolveFromJSON to look up; null references are left out.
  for (const auto& controller : FControllers)
    if (const TControllerDef* item = controller.Get()) controllers->Add(std::make_unique<TJSONString>(item->Id));
  return result;
}

void TArmatureDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TTransformDef::FromJSON(AModel, AValue);
  if (!AValue) return;
  const auto* root = AValue->Get<TJSONObject>("Root");
  if (!root) return;
  const TNodeLevel level(*root);
  auto joint = std::make_unique<TJointDef>(this);
  joint->FromJSON(AModel, root);
  // The old root is replaced after the new tree has been read in full, so an exception while
  // reading leaves it in place. JSON without a root object also keeps it.
  FRoot = std::move(joint);
}

bool TArmatureDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  if (AModel && AValue) {
    if (const auto* controllers = AValue->Get<TJSONArray>("Controllers")) {
      for (const auto& element : *controllers) {
        const auto* id = dynamic_cast<const TJSONString*>(element.get());
        // Elements that are not strings are skipped, and AddController ignores a null result as
        // well as a controller already listed.
        if (id) AddController(AModel->FindControllerById(id->Value(), true));
      }
    }
  }
  return TTransformDef::LateResolveFromJSON(AModel, AValue);
}

// ---- TControllerDef --------------------------------------------------------------------------------

TControllerDef::TControllerDef(TTransformDef* ATarget) : Target(ATarget) {}

TControllerDef::~TControllerDef() {
  Target = nullptr;
  FSkin.reset();
}

// Takes ownership of AValue and deletes the skin held before; passing the current skin changes
// nothing.
void TControllerDef::SetSkin(TSkinDef* AValue) {
  if (AValue == FSkin.get()) return;
  FSkin.reset(AValue);
}

TJointRefDef* TControllerDef::GetJointRef(const std::string& AId) const {
  return FSkin ? FSkin->GetJointRef(AId) : nullptr;
}

TJointRefDef* TControllerDef::GetJointRef(const TJointDef* AJoint) const {
  return FSkin ? FSkin->GetJointRef(AJoint) : nullptr;
}

std::int64_t TControllerDef::GetSize() const {
  return TCustomDef::GetSize() + (FSkin ? FSkin->GetSize() : 0);
}

std::unique_ptr<TJSONObject> TControllerDef::ToJSON() const {
  std::unique_ptr<TJSONObject> result = TCustomDef::ToJSON();
  const TTransformDef* target = Target.Get();
  // A controller without a target stores an empty Id, so the pair is present in either case.
  result->AddPair("Target", target ? std::string(target->Id) : std::string());
  if (FSkin) result->AddPair("Skin", FSkin->ToJSON());
  else result->AddPair("Skin", std::make_unique<TJSONNull>());
  return result;
}

void TControllerDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  if (!AValue) return;
  const auto* skin = AValue->Get<TJSONObject>("Skin");
  if (!skin) return;
  // The skin is handed over before it is read, so it is freed with the controller should reading
  // raise.
  SetSkin(new TSkinDef(this));
  FSkin->FromJSON(AModel, skin);
  // Several skeletons may lie in one armature; AddController then lists this controller once.
  for (TJointRefDef* skeleton : FSkin->Skeletons()) {
    TJointDef* joint = skeleton ? skeleton->Joint() : nullptr;
    // Only joints of an armature tree have an armature to tell.
    auto* armature = joint ? dynamic_cast<TArmatureDef*>(joint->GetOwnerRef()) : nullptr;
    if (armature) armature->AddController(this);
  }
}

// ---- TJointRefDef ----------------------------------------------------------------------------------

TJointRefDef::TJointRefDef(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone)
    : FIsStandalone(AIsStandalone), FJoint(AJoint), FController(AController) {
  if (!AJoint) throw EArgumentNilException("joint reference without joint");
  // A copy of the joint's Id, which TargetId falls back on when there is no joint any more.
  Id = AJoint->Id;
}

TTransformDef* TJointRefDef::Target() const {
  const TControllerDef* controller = Controller();
  return controller ? controller->Target.Get() : nullptr;
}

// The flag tells a matrix that was set from the initial one, as an identity matrix could be
// either.
void TJointRefDef::SetInvBindMatrix(const TMatrix3D& AValue) {
  FInvBindMatrix = AValue;
  FInvBindMatAvail = true;
}

bool TJointRefDef::IsSkeletonRoot(const TSkinDef* ASkin) const {
  if (!ASkin) throw Exception("armature parameter expected - parameter is empty");
  const TJointDef* joint = Joint();
  for (const TJointRefDef* skeleton : ASkin->Skeletons())
    if (skeleton && skeleton->Joint() == joint) return true;
  return false;
}

TMatrix3D TJointRefDef::EvaluateGlobalTransformation() const {
  const TJointDef* joint = Joint();
  return joint ? joint->EvaluateGlobalTransformation() : TMatrix3D::Identity();
}

// Starts afresh with ALength zeros and drops the limits, whereas AdjustLengthOfWeightsAndIndices
// keeps existing entries. A negative length counts as 0.
void TJointRefDef::ClearWeightsAndIndices(int ALength) {
  const std::size_t length = ALength > 0 ? static_cast<std::size_t>(ALength) : 0;
  Weights.assign(length, 0.0f);
  Indices.assign(length, 0);
  LowerLimit.clear();
  UpperLimit.clear();
}

void TJointRefDef::AdjustLengthOfWeightsAndIndices(int ALength) {
  const std::size_t length = ALength > 0 ? static_cast<std::size_t>(ALength) : 0;
  // Going from 3 to 4 entries keeps the three and adds a zero; a shorter length cuts the tail. The
  // limits are not touched.
  Weights.resize(length, 0.0f);
  Indices.resize(length, 0);
}

// Takes the inverse bind matrix from the skin's pose list, at the place the skin gives for this
// reference's Id. Without a skin the matrix goes back to identity and is marked unavailable; a
// failed lookup is logged and leaves it unchanged.
void TJointRefDef::ApplyBindPose(const TSkinDef* ASkin) {
  if (!ASkin) {
    FInvBindMatrix = TMatrix3D::Identity();
    FInvBindMatAvail = false;
    return;
  }
  const int index = ASkin->GetJointIndex(Id);
  if (index < 0) {
    Log::d("failed to apply bind pose - joint %s in linked list not found", {Id});
    return;
  }
  // The skin may hold fewer poses than joints: with 5 poses, index 4 is the last usable one and 5
  // is refused.
  if (static_cast<std::size_t>(index) >= ASkin->BindPoses().size()) {
    Log::d("failed to apply bind pose - joint %s has no bind pose (%d of %d)",
           {Id, index, static_cast<int>(ASkin->BindPoses().size())});
    return;
  }
  SetInvBindMatrix(ASkin->BindPoses()[static_cast<std::size_t>(index)]);
}

std::int64_t TJointRefDef::GetSize() const {
  return TCustomDef::GetSize() +
         4 * static_cast<std::int64_t>(Weights.size() + Indices.size() + LowerLimit.size() + UpperLimit.size());
}

// The joint's current Id is preferred, as the copy in this reference does not follow a renaming.
// The result is a reference to stored text and must not outlive its owner.
const std::string& TJointRefDef::TargetId() const {
  const TJointDef* joint = Joint();
  return joint ? joint->Id.Text() : Id.Text();
}

std::unique_ptr<TJSONObject> TJointRefDef::ToJSON() const {
  std::unique_ptr<TJSONObject> result = TCustomDef::ToJSON();
  const TJointDef* joint = Joint();
  const TControllerDef* controller = Controller();
  result->AddPair("Joint", joint ? std::string(joint->Id) : std::string());
  result->AddPair("Controller", controller ? std::string(controller->Id) : std::string());
  // Float lists go through AddFixedText, which raises on NaN or infinity; the integer list cannot
  // hold either and needs no check.
  AddFixedText(*result, "Weights", SingleArrayToString(Weights, ' '));
  result->AddPair("Indices", IntegerArrayToString(Indices, ' '));
  AddFixedText(*result, "LowerLimit", SingleArrayToString(LowerLimit, ' '));
  AddFixedText(*result, "UpperLimit", SingleArrayToString(UpperLimit, ' '));
  AddFixedText(*result, "InvBindMatrix", Matrix3DToString(FInvBindMatrix, nullptr, ' '));
  result->AddPair("InvBindMatAvail", std::make_unique<TJSONBool>(FInvBindMatAvail));
  return result;
}

void TJointRefDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  if (!AValue) return;
  // The key is tested first so that an absent one leaves the present array alone instead of
  // replacing it with a converted empty text.
  if (JSONKeyExists(AValue, "Weights")) Weights = StringToSingleArray(ReadJSONValueText(AValue, "Weights", ""));
  if (JSONKeyExists(AValue, "Indices")) Indices = StringToIntegerArray(ReadJSONValueText(AValue, "Indices", ""));
  if (JSONKeyExists(AValue, "LowerLimit"))
    LowerLimit = StringToSingleArray(ReadJSONValueText(AValue, "LowerLimit", ""));
  if (JSONKeyExists(AValue, "UpperLimit"))
    UpperLimit = StringToSingleArray(ReadJSONValueText(AValue, "UpperLimit", ""));
  FInvBindMatrix = ReadJSONMatrix3D(AValue, "InvBindMatrix", FInvBindMatrix);
  // An absent flag means not available, whatever it was before, while an absent matrix in the line
  // above keeps its present value.
  FInvBindMatAvail = ReadJSONBoolean(AValue, "InvBindMatAvail", false);
}

}  // namespace Vexaris
