/*
 * Holds a model's definitions by kind, reads them from one JSON document, writes them back, finds
 * them by Id, and runs normal calculation and animation baking over them. A read goes through
 * LoadFromStream and FromJSON to ReadDocument, which adds definitions in dependency order,
 * registers them and then resolves what is still open. The look-ups share FLateResolveList: while
 * it exists they answer from indexes that grow with the document, otherwise they walk the trees. A
 * save first runs FirstReferenceNotReadBack, which builds the same indexes for a moment, and only
 * then produces the text.
 */
#include "definitions/Vexaris.DefTypes.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "rtl/AtomicFile.h"
#include "rtl/Clock.h"
#include "rtl/Log.h"
#include "rtl/Streams.h"
#include "rtl/Text.h"
#include "rtl/Url.h"
#include "rtl/WorkCount.h"

namespace Vexaris {

namespace {

// Letters, digits and @ ! $ ' ( ) * - . _ stay, a blank becomes "+", every other byte %XX.
std::string EncodeFilename(const std::string& AText) {
  // Turns "a b#" into "a+b%23": the blank becomes a plus, and "#" is byte 0x23, so its two halves
  // pick "2" and "3" from the table. A real plus is not in the kept set and becomes "%2B", which
  // keeps it apart from a blank when ReadDocument decodes the name.
  static const char* const Hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(AText.size());
  for (char c : AText) {
    // Where char is signed, a byte from 0x80 up would be negative and index before the table; as
    // unsigned, 0xC3 gives 12 and 3, hence "%C3".
    const auto u = static_cast<unsigned char>(c);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      std::string_view("@!$'()*-._").find(c) != std::string_view::npos;
    if (keep) {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += Hex[u >> 4];
      out += Hex[u & 15];
    }
  }
  return out;
}

// The array under AName, nil when absent; a value of another kind raises EInvalidCast.
const TJSONArray* ArrayPair(const TJSONObject* AValue, std::string_view AName) {
  const TJSONValue* value = AValue->GetValue(AName);
  if (!value) return nullptr;
  const auto* array = dynamic_cast<const TJSONArray*>(value);
  if (!array) RaiseInvalidCast();
  return array;
}

// The lists are created by their first entry, so a null list simply means that nothing of that
// kind was added.
template <class T>
T* FindById(const std::unique_ptr<TDefList<T>>& AList, const TIdPlaceIndex& AIndex, const std::string& AId) {
  return AList ? AIndex.FindIn(*AList, AId) : nullptr;
}

// A model's number in its Id: counted, so no two models of the process share one.
std::uint64_t NextModelNumber() {
  static std::atomic<std::uint64_t> Counter{0};
  return ++Counter;
}

// Guards the factory below. SetAnimationCachingFactory and CreateAnimationCaching both take it
// before they touch the shared object.
std::mutex CachingFactoryLock;
// Built on the first call, so a registration made while another file's statics are being
// initialised finds it constructed. The caller must hold CachingFactoryLock as long as it uses the
// returned reference.
TAnimationCachingFactory& CachingFactory() {
  static TAnimationCachingFactory Factory;
  return Factory;
}

// Copies the factory under the lock and calls the copy outside it. A factory that itself registers
// another one would otherwise wait for a mutex its own thread holds.
std::unique_ptr<TObject> CreateAnimationCaching(TModelDef* ADef, TAnimationCachingFlags AFlags, TComponent* AModel) {
  TAnimationCachingFactory factory;
  {
    const std::lock_guard<std::mutex> lock(CachingFactoryLock);
    factory = CachingFactory();
  }
  if (!factory) throw Exception("no animation caching class registered");
  return factory(ADef, AFlags, AModel);
}

template <class T>
void AppendList(TJSONObject& AObject, const char* AName, const std::unique_ptr<TDefList<T>>& AList) {
  // A list that was never created leaves no pair in the document, whereas one that was created and
  // is empty writes an empty array.
  if (!AList) return;
  auto* array = static_cast<TJSONArray*>(AObject.AddPair(AName, std::make_unique<TJSONArray>()));
  for (const auto& item : *AList) array->Add(item->ToJSON());
}

// The Id a definition's late resolution looked for: a segment's node, a light's or camera's
// owner; a reference definition names its target by its own Id.
std::string IdLookedFor(const TCustomDef& ADef) {
  // A segment whose node is already bound fails this test and goes on to the next ones, so the
  // report does not blame a node that was found.
  if (const auto* segment = dynamic_cast<const TSegmentDef*>(&ADef); segment && !segment->Reference.Get())
    return segment->ReferenceId;
  if (const auto* node = dynamic_cast<const TTransformDef*>(&ADef)) return node->OwnerId();
  const std::string& id = ADef.Id;
  return id;
}

// The Ids a read's late resolutions looked for and did not find, in the order first missed, each
// with the first definition that looked for it and how many did.
class TMissingIds {
public:
  void Add(const std::string& AId, const std::string& AWho) {
    // The size of FIds is the place the new entry will take; an Id seen before keeps its old place
    // and ignores the offered one. Adding "a" by x, "b" by y and "a" by z leaves "a" with First x
    // and Count 2, "b" with Count 1, and a total of 3.
    const auto [at, added] = FPlaces.try_emplace(AId, FIds.size());
    if (added) FIds.push_back({AId, AWho, 0});
    ++FIds[at->second].Count;
    ++FTotal;
  }
  // One line: a hostile file may leave hundreds of thousands, all looking for one Id.
  void Write(const std::string& AModelId) const {
    if (!FTotal) return;
    constexpr std::size_t Named = 5;
    // For those three misses the text reads: 3 to 2 missing Ids: "a" (x and 1 more), "b" (y).
    // Beyond five different Ids only the first five are named, though both totals still cover the
    // rest.
    std::string line = std::to_string(FTotal) + " to " + std::to_string(FIds.size()) + " missing Id" +
                       (FIds.size() == 1 ? "" : "s") + (FIds.size() > Named ? ", the first " + std::to_string(Named) : "") + ": ";
    for (std::size_t i = 0; i < std::min(FIds.size(), Named); ++i) {
      const TMissing& m = FIds[i];
      line += (i ? ", \"" : "\"") + m.Id + "\" (" + m.First +
              (m.Count > 1 ? " and " + std::to_string(m.Count - 1) + " more" : std::string()) + ")";
    }
    Log::d("unresolved references in model \"%s\": %s", {AModelId, line});
  }

private:
  struct TMissing {
    std::string Id;
    std::string First;
    std::size_t Count;
  };
  std::vector<TMissing> FIds;
  // Maps an Id to its place in FIds. The vector keeps the order of first appearance, which the
  // unordered map alone would lose.
  std::unordered_map<std::string, std::size_t> FPlaces;
  std::size_t FTotal = 0;
};

}  // namespace

TModelDef::TModelDef(TMeshDef* AOwner, TObject* APackage)
    : TMeshDef(AOwner),
      Package(APackage),
      FTextureAssets(std::make_unique<std::vector<TObject*>>()),
      FMetaData(std::make_unique<TModelMetaDef>()) {
  // A starting Id that is unique in the process, such as "Model_1" for the first model.
  Id = "Model_" + std::to_string(NextModelNumber());
}

TModelDef::~TModelDef() {
  // The contents are released in this written order rather than by the declaration order of the
  // members. Controllers go before armatures because their skins link to joints that the armatures
  // hold.
  FMetaData.reset();
  FBehaviours.clear();
  FMaterials.clear();
  FMaterialIndex.Reset();
  ClearTextureAssets();
  FControllers.reset();
  FArmatures.reset();
  FAnimations.reset();
  FLights.reset();
  FCameras.reset();
}

// ---- Collections ---------------------------------------------------------------------------------

void TModelDef::AddMaterial(const std::string& AId, TMaterialDef* AMaterial) {
  std::unique_ptr<TMaterialDef> material(AMaterial);
  if (!material) return;
  // Ownership was taken on entry, so this throw also frees the rejected material and the caller's
  // pointer is dead afterwards. Only the model's own list is searched; a layer inside another
  // material may carry the same Id.
  if (FMaterialIndex.FindIn(FMaterials, AId)) throw EListError("Duplicates not allowed");
  // Held under its Id, so one added under another name takes that name.
  material->Id = AId;
  material->FRegistered = true;
  FMaterials.push_back(std::move(material));
}

TMaterialDef* TModelDef::GetMaterial(const std::string& AId) const {
  // The model's own materials win over layers of the same Id. Layers are then sought through the
  // read-time index, and by a walk through each material when that index cannot answer.
  if (TMaterialDef* material = FMaterialIndex.FindIn(FMaterials, AId)) return material;
  // Sub-materials read from a document belong to their layered material only.
  if (TMaterialDef* layer = nullptr; LookUpLayer(AId, layer)) return layer;
  for (const auto& listed : FMaterials) {
    WorkCount::Add(WorkCount::TWork::NodesVisited);
    if (TMaterialDef* layer = listed->FindOwnedLayerById(AId)) return layer;
  }
  return nullptr;
}

// The result tells whether the index could answer, not whether a layer was found: true with a null
// AFound is a final no, false sends GetMaterial to its walk.
bool TModelDef::LookUpLayer(const std::string& AId, TMaterialDef*& AFound) const {
  if (!FLateResolveList) return false;
  // A read lists each material whole, with its sub-materials: the index takes in those listed
  // since the last look-up, in the order FindOwnedLayerById meets them.
  TLateResolveList& list = *FLateResolveList;
  const std::size_t count = FMaterials.size();
  // Fewer materials than were indexed means the list has shrunk, so the entries may no longer
  // match it and the index starts again from nothing.
  if (count < list.IndexedMaterials) {
    list.LayerById.clear();
    list.IndexedMaterials = 0;
  }
  std::vector<TMaterialDef*> pending;
  const auto pushLayers = [&pending](const TMaterialDef& AMaterial) {
    if (!AMaterial.FMaterials) return;
    // Pushed back to front because the stack hands out the last one first. With layers A and B, A
    // is popped first and its own layers come before B, which gives depth-first order.
    for (auto it = AMaterial.FMaterials->rbegin(); it != AMaterial.FMaterials->rend(); ++it)
      if (it->Owned) pending.push_back(it->Owned.get());
  };
  for (; list.IndexedMaterials < count; ++list.IndexedMaterials) {
    pushLayers(*FMaterials[list.IndexedMaterials]);
    while (!pending.empty()) {
      TMaterialDef* layer = pending.back();
      pending.pop_back();
      WorkCount::Add(WorkCount::TWork::NodesVisited);
      // try_emplace leaves an existing entry alone, so the first layer met under an Id is the one
      // found later.
      list.LayerById.try_emplace(layer->Id, layer);
      pushLayers(*layer);
    }
  }
  WorkCount::Add(WorkCount::TWork::NodesVisited);
  AFound = nullptr;
  const auto it = list.LayerById.find(AId);
  if (it == list.LayerById.end()) return true;
  // One freed or renamed since it was indexed: the walk answers.
  TMaterialDef* layer = it->second.Get();
  if (!layer || layer->Id != AId) return false;
  AFound = layer;
  return true;
}

// The model owns the behaviour from here. Unlike AddMaterial, no check is made for an Id that is
// already present.
void TModelDef::AddBehaviour(TBehaviourDef* ABehaviour) {
  if (!ABehaviour) return;
  FBehaviours.emplace_back(ABehaviour);
}

TMaterialBehaviourDef* TModelDef::AddNewMaterialBehaviour() {
  // Starts with the fresh GUID its base constructor assigns. The model owns it, and the returned
  // pointer is for filling it in.
  auto* behaviour = new TMaterialBehaviourDef();
  AddBehaviour(behaviour);
  return behaviour;
}

TBehaviourDef* TModelDef::GetBehaviour(const TBehaviourRefDef* ARef) const {
  return ARef ? FindBehaviourById(ARef->TargetId()) : nullptr;
}

TBehaviourDef* TModelDef::FindBehaviourById(const std::string& AUniqueId) const {
  const int index = IndexOfBehaviourById(AUniqueId);
  return index < 0 ? nullptr : FBehaviours[std::size_t(index)].get();
}

// Translates the index's None into -1, which the callers test as a negative number before using it
// as a place.
int TModelDef::IndexOfBehaviourById(const std::string& AUniqueId) const {
  const std::size_t place = FBehaviourIndex.PlaceIn(FBehaviours, AUniqueId);
  return place == TIdPlaceIndex::None ? -1 : static_cast<int>(place);
}

void TModelDef::RemoveBehaviour(const TBehaviourRefDef* ARef) {
  if (ARef) RemoveBehaviourById(ARef->TargetId());
}

void TModelDef::RemoveBehaviourById(const std::string& AUniqueId) {
  const int index = IndexOfBehaviourById(AUniqueId);
  if (index < 0) return;
  FBehaviours.erase(FBehaviours.begin() + index);
  // Erasing moves the later behaviours down by one: remove place 1 of three and the one at 2 now
  // sits at 1. Places remembered before that would point at the wrong entry.
  FBehaviourIndex.Reset();
}

void TModelDef::AddLight(TLightDef* ALight) {
  if (!ALight) return;
  // Created on first use, which is also what makes AppendList leave "Lights" out for a model that
  // never had one.
  if (!FLights) FLights = std::make_unique<TDefList<TLightDef>>();
  FLights->emplace_back(ALight);
}

void TModelDef::AddCamera(TCameraDef* ACamera) {
  if (!ACamera) return;
  if (!FCameras) FCameras = std::make_unique<TDefList<TCameraDef>>();
  FCameras->emplace_back(ACamera);
}

TLightDef* TModelDef::GetLight(int AIndex) const {
  // The sign is tested before the cast, since -1 as std::size_t would be a huge number; a place
  // out of range yields null, not an exception.
  if (!FLights || AIndex < 0 || std::size_t(AIndex) >= FLights->size()) return nullptr;
  return (*FLights)[std::size_t(AIndex)].get();
}

TCameraDef* TModelDef::GetCamera(int AIndex) const {
  if (!FCameras || AIndex < 0 || std::size_t(AIndex) >= FCameras->size()) return nullptr;
  return (*FCameras)[std::size_t(AIndex)].get();
}

TLightDef* TModelDef::FindLightById(const std::string& AId) const { return FindById(FLights, FLightIndex, AId); }

TCameraDef* TModelDef::FindCameraById(const std::string& AId) const { return FindById(FCameras, FCameraIndex, AId); }

void TModelDef::AddArmature(TArmatureDef* AArmature) {
  if (!AArmature) return;
  if (!FArmatures) FArmatures = std::make_unique<TDefList<TArmatureDef>>();
  const auto armatureOf = [this](std::size_t AIndex) -> const TArmatureDef* { return (*FArmatures)[AIndex].get(); };
  // An armature already listed is left where it is. A second unique_ptr for the same object would
  // delete it twice.
  if (FArmaturePlaces.Update(AArmature, FArmatures->size(), armatureOf) != FArmaturePlaces.None) return;
  FArmatures->emplace_back(AArmature);
}

TArmatureDef* TModelDef::GetArmatureBySkeleton(const TJointDef* ASkeletonJoint) const {
  if (!ASkeletonJoint) return nullptr;
  // A joint read as the child of a plain node has no armature of its own (and is no error here).
  if (auto* own = dynamic_cast<TArmatureDef*>(ASkeletonJoint->GetOwnerRef())) return own;
  if (FArmatures)
    for (const auto& armature : *FArmatures)
      if (armature->Root() == ASkeletonJoint) return armature.get();
  return nullptr;
}

TArmatureDef* TModelDef::FindArmatureById(const std::string& AId) const {
  return AId.empty() ? nullptr : FindById(FArmatures, FArmatureIndex, AId);
}

void TModelDef::AddController(TControllerDef* AController) {
  if (!AController) return;
  if (!FControllers) FControllers = std::make_unique<TDefList<TControllerDef>>();
  FControllers->emplace_back(AController);
  // Records the controller's place in the list, counted from 0, at the time it is added.
  AController->Index = static_cast<std::int32_t>(FControllers->size() - 1);
}

TControllerDef* TModelDef::FindControllerById(const std::string& AName, bool AThrowException) const {
  if (FControllers) {
    // "#name" also names the controller "name"; the earlier of the two wins.
    std::size_t place = FControllerIndex.PlaceIn(*FControllers, AName);
    // Asking for "#arm" with "arm" at place 0 and "#arm" at place 2 yields place 0. Taking the
    // smaller place relies on None comparing greater than any real place, so that a miss never
    // beats a hit.
    if (!AName.empty() && AName[0] == '#') place = std::min(place, FControllerIndex.PlaceIn(*FControllers, AName.substr(1)));
    if (place != TIdPlaceIndex::None) return (*FControllers)[place].get();
  }
  if (AThrowException) throw Exception(Format("controller with id \"%s\" not found", {AName}));
  return nullptr;
}

TControllerDef* TModelDef::FindControllerByTransform(const TTransformDef* ATransform, bool AThrowException) const {
  if (FControllers) {
    for (const auto& controller : *FControllers)
      if (controller->Target.Get() == ATransform) return controller.get();
  }
  if (!AThrowException) return nullptr;
  const std::string id = ATransform ? std::string(ATransform->Id) : std::string();
  // The two messages differ by whether the model has a controller list at all, which helps to tell
  // a missing controller from a model without any.
  if (FControllers) throw Exception(Format("controller for mesh \"%s\" not found", {id}));
  throw Exception(Format("controller for transform \"%s\" not found", {id}));
}

void TModelDef::AddAnimation(TAnimationDef* AAnimation) {
  if (!AAnimation) return;
  if (!FAnimations) FAnimations = std::make_unique<TDefList<TAnimationDef>>();
  FAnimations->emplace_back(AAnimation);
}

TAnimationDef* TModelDef::AddEmptyAnimation(const std::string& AId) {
  // The model is handed over as the animation's owner, and the Id is set before the animation
  // enters the list. The returned pointer stays the model's property.
  auto* animation = new TAnimationDef(this);
  animation->Id = AId;
  AddAnimation(animation);
  return animation;
}

TAnimationDef* TModelDef::FindAnimationById(const std::string& AName) const { return FindById(FAnimations, FAnimationIndex, AName); }

TCustomDef* TModelDef::FindDefById(const std::string& AId) const {
  // The order of these look-ups decides between kinds that share an Id: a node named "x" hides a
  // light named "x". The throwing look-ups are called with false so that a miss moves on to the
  // next kind. Materials and behaviours are not searched here.
  if (Id == AId) return const_cast<TModelDef*>(this);
  if (TCustomDef* def = FindChildById(AId, false)) return def;
  if (TCustomDef* def = FindLightById(AId)) return def;
  if (TCustomDef* def = FindCameraById(AId)) return def;
  if (TCustomDef* def = FindAnimationById(AId)) return def;
  if (TCustomDef* def = FindControllerById(AId, false)) return def;
  if (TCustomDef* def = FindArmatureById(AId)) return def;
  if (TCustomDef* def = FindJointById(AId)) return def;
  return nullptr;
}

TJointDef* TModelDef::FindJointById(const std::string& AName) const {
  if (!FArmatures) return nullptr;
  // Once the index has answered, its result is final, null included; the walk below runs only when
  // the index is not in use or has gone stale.
  if (TArmatureLookUp found; LookUpInArmatures(AName, found)) return found.Joint;
  for (const auto& armature : *FArmatures)
    if (TJointDef* joint = armature->FindJointById(AName)) return joint;
  return nullptr;
}

namespace {

// The first node below the armature with exactly this Id, depth first.
TTransformDef* FindNodeBelow(TArmatureDef& AArmature, const std::string& AId) {
  TTransformDef* found = nullptr;
  AArmature.Traverse(true, [&](TTransformDef*, int, TTransformDef* AChild) {
    WorkCount::Add(WorkCount::TWork::NodesVisited);
    if (!found && AChild->Id == AId) found = AChild;
    // Returning false asks the traversal to stop. The test of found above keeps the first match
    // even if the visitor is called again.
    return found == nullptr;
  });
  return found;
}

}  // namespace

TCustomDef* TModelDef::FindArmatureNodeById(const std::string& AId) const {
  // With an index, a node wins only if its armature stands strictly earlier: a node in armature 0
  // beats a joint in armature 1, while a joint and a node both in armature 0 yield the joint. The
  // loop at the end gives the same order without an index.
  if (!FArmatures) return nullptr;
  // An armature's joint comes before a node below the same armature.
  if (TArmatureLookUp found; LookUpInArmatures(AId, found))
    return found.Node && found.NodeArmature < found.JointArmature ? static_cast<TCustomDef*>(found.Node) : found.Joint;
  for (const auto& armature : *FArmatures) {
    if (TJointDef* joint = armature->FindJointById(AId)) return joint;
    if (TCustomDef* node = FindNodeBelow(*armature, AId)) return node;
  }
  return nullptr;
}

// As with LookUpLayer, the result says whether the index could answer. True with both pointers
// null means that no armature has such a joint or node.
bool TModelDef::LookUpInArmatures(const std::string& AId, TArmatureLookUp& AFound) const {
  if (!FLateResolveList || !FArmatures) return false;
  // A read adds each armature whole, after its joints and nodes: the index takes in those added
  // since the last look-up, so skins and stages naming them cost one look-up each, not a walk.
  TLateResolveList& list = *FLateResolveList;
  const std::size_t count = FArmatures->size();
  // The armature list has become shorter, so the stored places no longer hold and both maps are
  // rebuilt.
  if (count < list.IndexedArmatures) {
    list.JointById.clear();
    list.NodeBelowById.clear();
    list.IndexedArmatures = 0;
  }
  std::vector<TJointDef*> pending;
  for (; list.IndexedArmatures < count; ++list.IndexedArmatures) {
    const std::size_t place = list.IndexedArmatures;
    TArmatureDef& armature = *(*FArmatures)[place];
    if (armature.Root()) pending.push_back(armature.Root());
    while (!pending.empty()) {
      TJointDef* joint = pending.back();
      pending.pop_back();
      WorkCount::Add(WorkCount::TWork::NodesVisited);
      // Keeps the armature's place beside the joint, which FindArmatureNodeById needs to weigh a
      // joint against a node. The first joint met under an Id stays.
      list.JointById.try_emplace(joint->Id, place, joint);
      if (const TJointDef::TJointList* children = joint->Joints())
        for (auto it = children->rbegin(); it != children->rend(); ++it) pending.push_back(it->get());
    }
    // Nodes are collected by a walk of their own after the joints, into a separate map, because a
    // joint and a node may share an Id and both must remain findable.
    armature.Traverse(true, [&](TTransformDef*, int, TTransformDef* AChild) {
      WorkCount::Add(WorkCount::TWork::NodesVisited);
      list.NodeBelowById.try_emplace(AChild->Id, place, AChild);
      return true;
    });
  }
  WorkCount::Add(WorkCount::TWork::NodesVisited);
  // Cleared after the index is brought up to date, so nothing the caller left in the struct can
  // pass for a result.
  AFound = {};
  // One freed or renamed since it was indexed: the walk answers.
  if (const auto it = list.JointById.find(AId); it != list.JointById.end()) {
    TJointDef* joint = it->second.second.Get();
    if (!joint || joint->Id != AId) return false;
    AFound.Joint = joint;
    AFound.JointArmature = it->second.first;
  }
  if (const auto it = list.NodeBelowById.find(AId); it != list.NodeBelowById.end()) {
    TTransformDef* node = it->second.second.Get();
    if (!node || node->Id != AId) return false;
    AFound.Node = node;
    AFound.NodeArmature = it->second.first;
  }
  return true;
}

// ---- Size and JSON -------------------------------------------------------------------------------

std::int64_t TModelDef::GetSize() const {
  std::int64_t size = TMeshDef::GetSize() + GetStringByteSize(Filename) + GetStringByteSize(FStoredFilename);
  size += static_cast<std::int64_t>(sizeof(FMaterials));
  for (const auto& material : FMaterials) size += GetStringByteSize(material->Id) + material->GetSize();
  // Generic because the three lists hold different types. A list that was never created adds
  // nothing.
  const auto addList = [&size](const auto& AList) {
    if (!AList) return;
    size += static_cast<std::int64_t>(sizeof(*AList));
    for (const auto& item : *AList) size += item->GetSize();
  };
  addList(FArmatures);
  addList(FControllers);
  addList(FAnimations);
  return size;
}

std::unique_ptr<TJSONObject> TModelDef::ToJSON() const {
  std::unique_ptr<TJSONObject> result = TMeshDef::ToJSON();
  // The name the model was loaded under goes first; the one stored in the document is used only
  // when the model has none, for example after being read without a file.
  result->AddPair("Filename", EncodeFilename(Filename.empty() ? FStoredFilename : Filename));
  // Behaviours and materials are plain members, so their arrays are written even when empty,
  // unlike the lists below.
  auto* behaviours = static_cast<TJSONArray*>(result->AddPair("Behaviours", std::make_unique<TJSONArray>()));
  for (const auto& behaviour : FBehaviours) behaviours->Add(behaviour->ToJSON());
  auto* materials = static_cast<TJSONArray*>(result->AddPair("Materials", std::make_unique<TJSONArray>()));
  for (const auto& material : FMaterials) materials->Add(material->ToJSON());
  AppendList(*result, "Lights", FLights);
  AppendList(*result, "Cameras", FCameras);
  AppendList(*result, "Armatures", FArmatures);
  AppendList(*result, "Controllers", FControllers);
  AppendList(*result, "Animations", FAnimations);
  // The pair is written even without metadata, in which case a default object supplies its
  // content.
  result->AddPair("MetaData", FMetaData ? FMetaData->ToJSON() : TModelMetaDef().ToJSON());
  return result;
}

// Works only while a read is running and returns false otherwise. The JSON object is kept as a
// bare pointer, so it has to live until the read has finished its late resolutions.
bool TModelDef::RegisterLateResolve(TCustomDef* ADef, const TJSONObject* AValue) {
  if (!FLateResolveList || !ADef) return false;
  auto& list = *FLateResolveList;
  // Keyed by address. A freed definition's address can be given to a new one, so finding the key
  // does not yet prove a duplicate; the reference in the list tells whether the earlier definition
  // still lives.
  const auto [entry, added] = list.Registered.try_emplace(ADef, list.Items.size());
  if (!added) {
    auto& item = list.Items[entry->second];
    if (item.first.Get() == ADef) throw EListError("Duplicates not allowed");
    item = {TDefRef<TCustomDef>(ADef), AValue};  // the listed one was freed
    return true;
  }
  list.Items.emplace_back(ADef, AValue);
  return true;
}

TTransformDef* TModelDef::FindChildById(const std::string& AId, bool AThrowException) const {
  // Outside a read nodes may come and go freely, so the base's walk is used and no index is kept.
  if (!FLateResolveList) return TTransformDef::FindChildById(AId, AThrowException);
  // A document read only appends nodes below the model, each top-level subtree whole: the index
  // takes in the subtrees added since the last look-up, in the order a walk meets them.
  TLateResolveList& list = *FLateResolveList;
  const auto* children = Children();
  const std::size_t count = children ? children->size() : 0;
  // Fewer top-level nodes than were indexed means some were removed, so the index and its running
  // numbers start again.
  if (count < list.IndexedChildren) {
    list.FirstById.clear();
    list.IndexedChildren = list.IndexedNodes = 0;
  }
  std::vector<TTransformDef*> pending;
  for (; list.IndexedChildren < count; ++list.IndexedChildren) {
    pending.push_back((*children)[list.IndexedChildren].get());
    while (!pending.empty()) {
      TTransformDef* node = pending.back();
      pending.pop_back();
      WorkCount::Add(WorkCount::TWork::NodesVisited);
      // Keys are in lower case because Ids are compared here without regard to case. IndexedNodes
      // rises for every node visited, even one whose Id is already taken, so the numbers follow
      // the order of the walk.
      list.FirstById.try_emplace(LowerCase(node->Id), list.IndexedNodes++, node);
      if (const auto* below = node->Children())
        for (auto it = below->rbegin(); it != below->rend(); ++it) pending.push_back(it->get());
    }
  }
  // "#name" also names the node "name"; the earlier of the two in the walk wins.
  const TTransformDef* found = nullptr;
  std::size_t place = SIZE_MAX;
  bool stale = false;
  const auto consider = [&](std::string_view AKey) {
    const auto it = list.FirstById.find(LowerCase(AKey));
    WorkCount::Add(WorkCount::TWork::NodesVisited);
    // Only a node earlier than the best so far is considered. For "#Hip" with "#hip" numbered 7
    // and "hip" numbered 3, the first call takes 7 and the second replaces it with 3.
    if (it == list.FirstById.end() || it->second.first >= place) return;
    const TTransformDef* node = it->second.second.Get();
    // Stays set once raised. A stale entry may have hidden a later node of the same Id, so neither
    // candidate can then be relied on.
    if (!node || !SameText(node->Id, AKey)) stale = true;
    place = it->second.first;
    found = node;
  };
  consider(AId);
  if (!AId.empty() && AId[0] == '#') consider(std::string_view(AId).substr(1));
  // A node freed or renamed since it was indexed: the walk answers.
  if (stale) return TTransformDef::FindChildById(AId, AThrowException);
  if (found) return const_cast<TTransformDef*>(found);
  if (AThrowException) throw Exception(Format("transform with id \"%s\" not found", {AId}));
  return nullptr;
}

void TModelDef::FromJSON(const TJSONObject* AValue) {
  // Only the latest read's misses are kept, so those of an earlier one are dropped before anything
  // can fail.
  FUnresolvedReferences.clear();
  // The existence of this list switches the look-ups to their indexes and opens
  // RegisterLateResolve. It is removed on both ways out below; left behind, it would keep later
  // look-ups on an index meant for a growing document.
  FLateResolveList = std::make_unique<TLateResolveList>();
  try {
    ReadDocument(AValue);
  } catch (...) {
    FLateResolveList.reset();
    throw;
  }
  FLateResolveList.reset();
}

void TModelDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  // With the model itself as AModel only the mesh part is read. Going on to the other overload
  // would begin a second read inside the running one and replace its late-resolution list.
  if (AModel == this) return TMeshDef::FromJSON(AModel, AValue);
  FromJSON(AValue);
}

void TModelDef::ReadDocument(const TJSONObject* AValue) {
  if (!AValue) return;
  // The file the model was loaded from decides where its file names are looked up; a document
  // naming another folder must not send texture look-ups there.
  FStoredFilename = URLDecode(ReadJSONString(AValue, "Filename", std::string()));

  // Behaviours are read first because materials name them by Id and can then bind to them at once.
  if (const TJSONArray* behaviours = ArrayPair(AValue, "Behaviours")) {
    for (const auto& element : *behaviours) {
      const TJSONObject& object = ObjectElement(element);
      // The last "Type" counts, since a behaviour writes its class name behind the pairs of its
      // base. An object without a text there is read as TMaterialBehaviourDef.
      const auto* type = dynamic_cast<const TJSONString*>(object.GetLastValue("Type"));
      const std::string typeName = type ? type->Value() : std::string("TMaterialBehaviourDef");
      if (typeName != "TMaterialBehaviourDef") {
        throw Exception(Format("reading model data failed - unsupported behaviour class \"%s\" found", {typeName}));
      }
      // Added to the model before it is read, so an exception during the read cannot leak it.
      TMaterialBehaviourDef* behaviour = AddNewMaterialBehaviour();
      behaviour->FromJSON(this, &object);
      RegisterLateResolve(behaviour, &object);
    }
  }

  if (const TJSONArray* materials = ArrayPair(AValue, "Materials")) {
    for (const auto& element : *materials) {
      const TJSONObject& object = ObjectElement(element);
      auto material = std::make_unique<TMaterialDef>();
      material->FromJSON(this, &object);
      // The Id is fetched through this pointer because the two arguments below may be evaluated in
      // either order, and after release() the unique_ptr is null.
      TMaterialDef* raw = material.get();
      AddMaterial(raw->Id, material.release());
      RegisterLateResolve(raw, &object);
    }
  }

  // Reads the model's own mesh part and nodes. It stands after the materials, which meshes name,
  // and before the controllers, which fail at once if their node does not exist yet.
  TMeshDef::FromJSON(this, AValue);

  if (const TJSONArray* lights = ArrayPair(AValue, "Lights")) {
    for (const auto& element : *lights) {
      const TJSONObject& object = ObjectElement(element);
      auto* light = new TLightDef(this);  // the light list owns it from here
      light->FromJSON(this, &object);
      RegisterLateResolve(light, &object);
    }
  }

  if (const TJSONArray* cameras = ArrayPair(AValue, "Cameras")) {
    for (const auto& element : *cameras) {
      const TJSONObject& object = ObjectElement(element);
      // As with the light above, no add call follows: constructing it with the model as owner is
      // what puts it into the camera list.
      auto* camera = new TCameraDef(this);
      camera->FromJSON(this, &object);
      RegisterLateResolve(camera, &object);
    }
  }

  const TJSONArray* armatures = AValue->Get<TJSONArray>("Armatures");
  // The other name is tried only when no array is found under "Armatures".
  if (!armatures) armatures = AValue->Get<TJSONArray>("Humanoids");
  if (armatures) {
    for (const auto& element : *armatures) {
      const TJSONObject& object = ObjectElement(element);
      auto armature = std::make_unique<TArmatureDef>(this);
      armature->FromJSON(this, &object);
      TArmatureDef* raw = armature.release();
      // Added only after its joints and nodes are read, because the index takes in an armature
      // once and would miss anything that arrived later.
      AddArmature(raw);
      RegisterLateResolve(raw, &object);
    }
  }

  if (const TJSONArray* controllers = ArrayPair(AValue, "Controllers")) {
    for (const auto& element : *controllers) {
      const TJSONObject& object = ObjectElement(element);
      const std::string controllerId = ReadJSONValueText(&object, "Id", std::string());
      std::string target = ReadJSONString(&object, "Target", std::string());
      // "Mesh" is accepted where "Target" is missing or empty; with neither, the whole read fails.
      if (target.empty()) target = ReadJSONString(&object, "Mesh", std::string());
      if (target.empty()) throw Exception(Format("failed to load controller %s - mesh id not set", {controllerId}));
      // Resolved at once rather than late, because the controller's constructor takes the node it
      // belongs to.
      TTransformDef* node = FindChildById(target, false);
      if (!node) throw Exception(Format("failed to load controller %s - mesh %s not found", {controllerId, target}));
      auto controller = std::make_unique<TControllerDef>(node);
      controller->FromJSON(this, &object);
      TControllerDef* raw = controller.release();
      AddController(raw);
      RegisterLateResolve(raw, &object);
    }
  }

  // Animations follow the nodes and armatures, so that what their stages refer to is already there
  // to be found.
  if (const TJSONArray* animations = ArrayPair(AValue, "Animations")) {
    for (const auto& element : *animations) {
      const TJSONObject& object = ObjectElement(element);
      auto animation = std::make_unique<TAnimationDef>(this);
      animation->FromJSON(this, &object);
      TAnimationDef* raw = animation.release();
      AddAnimation(raw);
      RegisterLateResolve(raw, &object);
    }
  }

  if (!FMetaData) FMetaData = std::make_unique<TModelMetaDef>();
  // Without a "MetaData" pair the present metadata stays as it is; a pair that is not an object
  // ends the read with an exception.
  if (const TJSONValue* meta = AValue->GetValue("MetaData")) {
    const auto* object = dynamic_cast<const TJSONObject*>(meta);
    if (!object) RaiseInvalidCast();
    FMetaData->FromJSON(this, object);
  }

  // By index: a late resolution may register more, or free what is listed.
  TMissingIds missing;
  for (std::size_t i = 0; i < FLateResolveList->Items.size(); ++i) {
    // A copy, not a reference into the list: a resolution that registers more may make the vector
    // reallocate while this entry is still in use.
    const auto [ref, object] = FLateResolveList->Items[i];
    TCustomDef* def = ref.Get();
    if (!def) continue;
    const std::string& id = def->Id;
    // Composed before the resolution runs, so the report names the definition by the Id it had
    // when its turn came.
    const std::string name = def->ClassName() + " \"" + id + "\"";
    if (def->LateResolveFromJSON(this, object)) continue;
    const std::string lookedFor = IdLookedFor(*def);
    FUnresolvedReferences.push_back(name + " refers to \"" + lookedFor + "\"");
    missing.Add(lookedFor, name);
  }
  missing.Write(Id);
}

// Returns the first fault as text, or an empty string when the references checked would read back
// on the same definitions. Each check repeats the look-up a reader would make with the Id that
// would be written, and compares the result by pointer, so a second definition that merely shares
// the Id is noticed.
std::string TModelDef::FirstReferenceNotReadBack() const {
  // Saves are const: two of one model on two threads must not build and drop its index at once.
  static std::mutex checkLock;
  const std::lock_guard<std::mutex> lock(checkLock);
  // The readers' own look-ups, through the indexes a read uses (unless a read runs now).
  const bool indexed = !FLateResolveList;
  // Built for this check only. During a read the running read's list is used and left in place.
  if (indexed) FLateResolveList = std::make_unique<TLateResolveList>();
  // Its destructor removes the temporary index on each of the many returns below and on an
  // exception. It is declared after the lock and so destroyed before it, which means the index is
  // gone before another thread can enter.
  struct TDropIndex {
    const TModelDef* Model;
    bool Indexed;
    ~TDropIndex() {
      if (Indexed) Model->FLateResolveList.reset();
    }
  } dropIndex{this, indexed};
  const auto refers = [](const std::string& AWho, const std::string& AWhat, const std::string& AName) {
    return Format("%s refers to %s as \"%s\", which a reader takes for another or none", {AWho, AWhat, AName});
  };
  // The file names what a reference points at by Id alone: one whose definition was freed would
  // read back on whatever has that Id then, or on nothing where a reader refuses it.
  const auto freed = [](const std::string& AWho, const std::string& AWhat, const std::string& AName) {
    return Format("%s refers to %s as \"%s\", which was freed", {AWho, AWhat, AName});
  };
  // ARef written as AId, which a reader resolves with AFind: the fault, or empty when it reads
  // back on the same definition. One never resolved (built by Id, or read under an Id that named
  // nothing) keeps its Id and is resolved by a reader as any file naming it.
  const auto byId = [&](const auto& ARef, const std::string& AId, const auto& AFind, const std::string& AWho,
                        const char* AWhat) -> std::string {
    // Tested before the pointer comparison: a lost reference also gives null from Get() and would
    // otherwise pass as one that was never bound.
    if (ARef.Lost()) return freed(AWho, AWhat, AId);
    if (ARef.Get() && AFind(AId) != ARef.Get()) return refers(AWho, AWhat, AId);
    return {};
  };
  if (FControllers)
    for (const auto& controller : *FControllers) {
      const std::string who = Format("controller \"%s\"", {controller->Id});
      const TTransformDef* target = controller->Target.Get();
      if (!target) return who + " has no mesh";
      // An empty Id is a fault in its own right, since ReadDocument refuses a controller without a
      // target.
      if (target->Id.empty() || FindChildById(target->Id, false) != target) return refers(who, "its mesh", target->Id);
      const TSkinDef* skin = controller->Skin();
      if (!skin) continue;
      for (const auto& ref : skin->LinkedJoints()) {
        const TJointDef* joint = ref->Joint();
        if (!joint) return who + Format(" links the freed joint \"%s\"", {ref->Id});
        if (FindJointById(joint->Id) != joint) return refers(who, "a joint", joint->Id);
        // The check reports by exception; it is caught here so that this fault reaches the caller
        // as text like the others, with the controller's name in front.
        try {
          ref->CheckVertexReferences(target);
        } catch (const Exception& E) {
          return who + ": " + E.Message();
        }
      }
      // A reader refuses a skeleton whose joint it does not find.
      for (const TJointRefDef* ref : skin->Skeletons()) {
        if (!ref) continue;
        if (!ref->Joint()) return freed(who, "its skeleton", ref->TargetId());
        if (FindJointById(ref->TargetId()) != ref->Joint()) return refers(who, "its skeleton", ref->TargetId());
      }
    }
  if (FArmatures)
    for (const auto& armature : *FArmatures)
      for (const TControllerDef* controller : armature->Controllers())
        if (controller && FindControllerById(controller->Id, false) != controller)
          return refers(Format("armature \"%s\"", {armature->Id}), "a controller", controller->Id);
  // Lights and cameras name their owner by Id. A reader keeps the model as a light's owner when
  // that Id is empty or the model's, and gives a camera none for an empty one.
  const auto ownerFault = [&](const TTransformDef& ANode, const char* AKind, bool AModelKept) -> std::string {
    // A node without an owner has nothing to read back and passes. Otherwise the owner's Id must
    // lead FindDefById to that very owner, so a different kind of definition that is searched
    // earlier and has the same Id counts as a fault.
    const TCustomDef* owner = ANode.GetOwnerRef();
    if (!owner || (AModelKept && owner == this)) return {};
    const std::string& ownerId = owner->Id;
    if (!ownerId.empty() && FindDefById(ownerId) == owner) return {};
    const std::string& id = ANode.Id;
    return refers(Format("%s \"%s\"", {AKind, id}), "its owner", ownerId);
  };
  if (FLights)
    for (const auto& light : *FLights)
      if (std::string fault = ownerFault(*light, "light", true); !fault.empty()) return fault;
  if (FCameras)
    for (const auto& camera : *FCameras)
      if (std::string fault = ownerFault(*camera, "camera", false); !fault.empty()) return fault;
  // A reader refuses a second stage of one Id (one renamed after it was added).
  if (FAnimations)
    for (const auto& animation : *FAnimations)
      for (const auto& stage : animation->Stages())
        if (animation->FindStageById(stage->Id) != stage.get())
          return Format("stage \"%s\" of animation \"%s\" has the Id of an earlier stage, which a reader refuses",
                        {stage->Id, animation->Id});
  // A reader refuses a second material of one Id.
  for (const auto& material : FMaterials)
    if (GetMaterial(material->Id) != material.get())
      return Format("material \"%s\" has the Id of an earlier material, which a reader refuses", {material->Id});
  if (FAnimations)
    for (const auto& animation : *FAnimations)
      for (const auto& stage : animation->Stages())
        if (const TCustomDef* reference = stage->Reference();
            reference && TAnimationStageDef::FindReference(const_cast<TModelDef*>(this), reference->Id, false) != reference)
          return refers(Format("stage \"%s\" of animation \"%s\"", {stage->Id, animation->Id}), "what it moves",
                        reference->Id);
  // A mesh names its material, and a segment its node, by the Id that definition has now.
  std::string found;
  // An empty Id finds no node here, so a segment bound to a node without an Id is reported.
  const auto findNode = [this](const std::string& AId) { return AId.empty() ? nullptr : FindChildById(AId, false); };
  const auto findMaterial = [this](const std::string& AId) { return GetMaterial(AId); };
  const auto checkNode = [&](TTransformDef* ANode) {
    // The shared text serves as both result and stop sign: once a fault is recorded, later nodes
    // must not overwrite it. The same test below protects a segment's fault from the material
    // check.
    if (!found.empty()) return;
    if (const auto* segment = dynamic_cast<const TSegmentDef*>(ANode))
      found = byId(segment->Reference, segment->TargetId(), findNode, Format("segment \"%s\"", {segment->Id}), "its node");
    if (!found.empty()) return;
    if (const auto* mesh = dynamic_cast<const TCustomMeshDef*>(ANode))
      if (const TMaterialRefDef* ref = mesh->Material())
        found = byId(ref->Reference, ref->TargetId(), findMaterial, Format("mesh \"%s\"", {mesh->Id}), "its material");
  };
  const auto checkTree = [&](TTransformDef* ARoot) {
    // The root is checked by hand because the traversal hands its visitor only the nodes below it.
    checkNode(ARoot);
    ARoot->Traverse(true, [&](TTransformDef*, int, TTransformDef* AChild) {
      checkNode(AChild);
      return found.empty();
    });
  };
  checkTree(const_cast<TModelDef*>(this));
  if (FArmatures)
    for (const auto& armature : *FArmatures) {
      checkTree(armature.get());
      std::vector<TJointDef*> joints;
      if (armature->Root()) joints.push_back(armature->Root());
      // Joints are followed with a stack of their own, and checkTree then covers the nodes hanging
      // below each one. The loop ends at the first fault.
      while (!joints.empty() && found.empty()) {
        TJointDef* joint = joints.back();
        joints.pop_back();
        checkTree(joint);
        const TJointDef::TJointList* children = joint->Joints();
        if (!children) continue;
        for (const auto& child : *children) {
          // A reader keeps the first child joint of one Id and drops the others with their trees.
          if (joint->FindChildJoint(child->Id) != child.get()) {
            found = Format("joint \"%s\" has the Id of an earlier child of joint \"%s\", which a reader drops",
                           {child->Id, joint->Id});
            break;
          }
          joints.push_back(child.get());
        }
      }
    }
  if (!found.empty()) return found;
  // A material names its behaviours by their Ids.
  const auto findBehaviour = [this](const std::string& AId) { return FindBehaviourById(AId); };
  // Starts with the model's materials and adds the layers they own as it goes, so behaviours named
  // by nested layers are checked too, whatever the depth.
  std::vector<const TMaterialDef*> materials;
  for (const auto& material : FMaterials) materials.push_back(material.get());
  while (!materials.empty()) {
    const TMaterialDef* material = materials.back();
    materials.pop_back();
    if (const auto* refs = material->BehaviourRefs())
      for (const auto& ref : *refs)
        if (std::string fault = byId(ref->Reference, ref->TargetId(), findBehaviour, Format("material \"%s\"", {material->Id}),
                                     "a behaviour");
            !fault.empty())
          return fault;
    if (material->FMaterials)
      for (const auto& layer : *material->FMaterials)
        if (layer.Owned) materials.push_back(layer.Owned.get());
  }
  return {};
}

// ---- Files and streams ---------------------------------------------------------------------------

void TModelDef::LoadFromFile(const std::string& AFilename) {
  // Others may go on reading the file meanwhile, but not write to it.
  TFileStream stream(AFilename, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&stream, AFilename);
}

void TModelDef::LoadFromStream(TStream* AStream, const std::string& AFilename) {
  if (!AStream) throw Exception("TModelDef.LoadFromStream(): stream not set");
  std::string text;
  char chunk[16384];  // no block to zero and free on every call
  // Reads from the stream's present position until a read returns nothing, so the length need not
  // be known beforehand.
  for (std::int64_t count; (count = AStream->Read(chunk, std::int64_t(sizeof(chunk)))) > 0;)
    text.append(chunk, std::size_t(count));
  const std::unique_ptr<TJSONValue> value = TJSONValue::ParseJSONValue(text, true);
  const auto* object = dynamic_cast<const TJSONObject*>(value.get());
  if (!object) RaiseInvalidCast();
  // Set only once the text has proved to be a JSON object, so a document that fails to parse
  // leaves the old name in place. It must still precede FromJSON, because file names met during
  // the read are looked up from it.
  Filename = AFilename;
  FromJSON(object);
}

namespace {

// The document a save writes, once every reference in it reads back as itself.
std::string SavedDocument(const TModelDef& AModel) {
  // A fault stops the save here, before a file or stream has been touched.
  if (const std::string fault = AModel.FirstReferenceNotReadBack(); !fault.empty())
    throw Exception("failed to write model file: " + fault);
  return AModel.ToJSON()->Format();
}

}  // namespace

void TModelDef::SaveToFile(const std::string& AFilename) const { SaveFileAtomically(AFilename, SavedDocument(*this)); }

void TModelDef::SaveToStream(TStream* AStream) const {
  if (!AStream) throw Exception("TModelDef.SaveToStream(): stream not set");
  // The whole text exists before the first byte is written, so a failed check leaves the stream as
  // it was.
  const std::string text = SavedDocument(*this);
  AStream->WriteBuffer(text.data(), std::int64_t(text.size()));
}

// ---- Normals over the model ------------------------------------------------------------------------

void TModelDef::CalcFaceNormals(bool PropagateFaceNormalsToVertices) {
  // Visits the nodes below the model and lets each TMeshDef do its own calculation; other nodes
  // are passed over. Returning true keeps the walk going to the end.
  Traverse(false, [&](TTransformDef*, int, TTransformDef* AChild) {
    if (auto* mesh = dynamic_cast<TMeshDef*>(AChild)) mesh->CalcFaceNormals(PropagateFaceNormalsToVertices, true);
    return true;
  });
}

void TModelDef::CalcSmoothNormals(TMeshDefCalculateNormalMethod Method, float WeldEpsilon) {
  // The same walk as for face normals, with the method and weld distance handed unchanged to each
  // mesh.
  Traverse(false, [&](TTransformDef*, int, TTransformDef* AChild) {
    if (auto* mesh = dynamic_cast<TMeshDef*>(AChild)) mesh->CalcSmoothNormals(Method, WeldEpsilon, true);
    return true;
  });
}

void TModelDef::CalcTangentBinormals() {
  Traverse(false, [&](TTransformDef*, int, TTransformDef* AChild) {
    if (auto* mesh = dynamic_cast<TMeshDef*>(AChild)) mesh->CalcTangentBinormals(true);
    return true;
  });
}

// ---- Animation baking ------------------------------------------------------------------------------

void SetAnimationCachingFactory(TAnimationCachingFactory AFactory) {
  // Replaces whatever was registered. After an empty factory is set, CacheAnimations throws for
  // any model that has animations.
  const std::lock_guard<std::mutex> lock(CachingFactoryLock);
  CachingFactory() = std::move(AFactory);
}

void TModelDef::CacheAnimations(const std::vector<TValue>& ASelected, TAnimationCachingFlags AFlags,
                                TComponent* AModel) {
  const std::uint64_t start = Clock::NowNanoseconds();
  // Leaves before a factory is needed, so a model without animations can be passed even when none
  // is registered.
  if (!FAnimations || FAnimations->empty()) return;
  const auto selected = [&ASelected](const std::string& AId) {
    // An empty selection means all animations. Otherwise only tkUString entries are compared, so a
    // list holding nothing but other kinds selects none.
    if (ASelected.empty()) return true;
    for (const TValue& entry : ASelected)
      if (entry.Kind() == tkUString && entry.AsString() == AId) return true;
    return false;
  };
  int count = 0;
  {
    // Lives in this inner block so that its destruction is finished before the elapsed time is
    // taken.
    const std::unique_ptr<TObject> caching = CreateAnimationCaching(this, AFlags, AModel);
    // By index: the baker plays the animations on a model component and may reach this model.
    for (std::size_t i = 0; FAnimations && i < FAnimations->size(); ++i) {
      TAnimationDef* animation = (*FAnimations)[i].get();
      // An animation whose buffering state is anything but None is left alone and not counted, so
      // a repeated call does not bake it again.
      if (!selected(animation->Id) || animation->BufferingState() != TAnimationBufferingState::None) continue;
      animation->Cache(caching.get());
      ++count;
    }
  }
  // Nanoseconds to milliseconds: a difference of 2500000 gives 2.5.
  const double elapsed = double(Clock::NowNanoseconds() - start) / 1e6;
  Log::d("Caching %d animations: elapsed time %n ms", {count, elapsed});
}

}  // namespace Vexaris
