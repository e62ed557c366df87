/*
 * Keeps a tree of transform nodes, each owning its children, and carries it to JSON and back.
 * Reading runs from FromJSON into ReadChildren, which picks a factory by the "Type" text, lets the
 * new child read itself and then appends it; ToJSON walks down the same way. Owners and segment
 * targets are looked up by id in the model, and a segment whose target is not found registers for
 * a later pass. Both directions share a per-thread depth counter that raises an exception when
 * nesting goes too far. The factory table is shared between threads behind a mutex.
 */
#include "definitions/Vexaris.DefTypes.h"

#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "rtl/Text.h"
#include "rtl/WorkCount.h"

namespace Vexaris {

namespace {

// A sought "#Arm" matches the id "Arm" through the first test, and an id that itself reads "#Arm"
// through the second.
bool IdMatches(const std::string& AId, const std::string& ASought) {
  if (!ASought.empty() && ASought[0] == '#' && SameText(std::string_view(ASought).substr(1), AId)) return true;
  return SameText(AId, ASought);
}

// Maps the "Type" text of a child to the function that creates it. Lock guards Factories in
// RegisterChildClass and CreateChild; the constructor needs no lock because the table is not yet
// visible to others.
struct TChildClasses {
  std::mutex Lock;
  std::unordered_map<std::string, TTransformDef::TChildFactory> Factories;

  TChildClasses() {
    const auto add = [this](const char* AName, TTransformDef::TChildFactory AFactory) {
      Factories.emplace(AName, std::move(AFactory));
    };
    add("Vexaris.DefTypes.TTransformDef", [](TTransformDef* P) -> TTransformDef* { return new TTransformDef(P); });
    add("Vexaris.DefTypes.TSegmentDef", [](TTransformDef* P) -> TTransformDef* { return new TSegmentDef(P); });
    add("Vexaris.DefTypes.TGroupDef", [](TTransformDef* P) -> TTransformDef* { return new TGroupDef(P); });
    add("Vexaris.DefTypes.TMeshDef", [](TTransformDef* P) -> TTransformDef* { return new TMeshDef(P); });
    add("Vexaris.DefTypes.TArmatureDef", [](TTransformDef* P) -> TTransformDef* { return new TArmatureDef(P); });
    add("Vexaris.DefTypes.TLightDef", [](TTransformDef* P) -> TTransformDef* { return new TLightDef(P, TAsChildNode{}); });
    add("Vexaris.DefTypes.TCameraDef", [](TTransformDef* P) -> TTransformDef* { return new TCameraDef(P, TAsChildNode{}); });
    // This constructor takes no parent, so the owner is set in a second step.
    add("Vexaris.DefTypes.TModelDef", [](TTransformDef* P) -> TTransformDef* {
      auto* model = new TModelDef();
      model->SetOwner(P);
      return model;
    });
  }
};

TChildClasses& ChildClasses() {
  // Built on the first call, so a registration made during static initialisation elsewhere still
  // finds a complete table.
  static TChildClasses Instance;
  return Instance;
}

// Milliseconds are decoded but not written, so a value read back is cut to whole seconds. The zero
// padding yields the 19 characters TryTextToTimestamp asks for.
std::string TimestampToText(TDateTime AValue) {
  std::uint16_t y, mo, d, h, mi, s, ms;
  DecodeDateTime(AValue, y, mo, d, h, mi, s, ms);
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%04u-%02u-%02u %02u:%02u:%02u", unsigned(y), unsigned(mo), unsigned(d),
                unsigned(h), unsigned(mi), unsigned(s));
  return buffer;
}

// "yyyy-mm-dd hh:nn:ss" exactly; False for any other text or an invalid date or time.
bool TryTextToTimestamp(const std::string& AText, TDateTime& AValue) {
  // A "0" here stands for one digit; the other characters must appear literally.
  static constexpr char Pattern[] = "0000-00-00 00:00:00";
  // sizeof counts the terminating zero too, hence 20 - 1 = 19 characters.
  if (AText.size() != sizeof(Pattern) - 1) return false;
  for (std::size_t i = 0; i < AText.size(); ++i) {
    const bool digit = AText[i] >= '0' && AText[i] <= '9';
    if (Pattern[i] == '0' ? !digit : AText[i] != Pattern[i]) return false;
  }
  // Relies on the loop above having proved these places to be digits: "03" gives 0 * 10 + 3 = 3.
  // Four digits reach 9999 at most, which fits 16 bits.
  const auto number = [&](std::size_t AFrom, std::size_t ALength) {
    unsigned value = 0;
    for (std::size_t i = AFrom; i < AFrom + ALength; ++i) value = value * 10 + unsigned(AText[i] - '0');
    return static_cast<std::uint16_t>(value);
  };
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(number(0, 4), number(5, 2), number(8, 2), date)) return false;
  if (!TryEncodeTime(number(11, 2), number(14, 2), number(17, 2), 0, time)) return false;
  // Assigned only here, so a failed call leaves AValue as it was.
  AValue = date + time;
  return true;
}

// Nodes nested in the one being written or read on this thread.
thread_local int NodeLevels = 0;

}  // namespace

// ---- TTransformDef --------------------------------------------------------------------------------

namespace {

// Checks before it counts: a constructor that throws gets no destructor call, so the counter must
// still be unchanged at that point. APlace is a function so that the text is built only for the
// error.
void EnterNodeLevel(const std::function<std::string()>& APlace) {
  if (NodeLevels >= TTransformDef::MaxNodeDepth)
    throw Exception(Format("node tree too deep: more than %d levels at %s", {TTransformDef::MaxNodeDepth, APlace()}));
  ++NodeLevels;
}

}  // namespace

// Used while writing, where the node exists and can name itself.
TTransformDef::TNodeLevel::TNodeLevel(const TCustomDef& ANode) {
  EnterNodeLevel([&ANode] { return ANode.ClassName() + " \"" + ANode.Id + "\""; });
}

// Used while reading, before the node is created, so the place comes from the JSON object.
TTransformDef::TNodeLevel::TNodeLevel(const TJSONObject& AObject) {
  EnterNodeLevel([&AObject] { return DefinitionPlace(AObject); });
}

// Runs during exception unwinding as well, which keeps the thread's count right for the next
// document.
TTransformDef::TNodeLevel::~TNodeLevel() { --NodeLevels; }

TTransformDef::TTransformDef(TCustomDef* AOwner) { TTransformDef::DoSetOwner(AOwner); }

// A default destructor would recurse once per level, too much for a very deep tree. The first
// function gives a node's last child, or null for a leaf; the second destroys that child by
// dropping it from the owning list. Working from the back moves no siblings.
TTransformDef::~TTransformDef() {
  FreeLeafFirst(
      this,
      [](TTransformDef* ANode) {
        return ANode->FChildren && !ANode->FChildren->empty() ? ANode->FChildren->back().get() : nullptr;
      },
      [](TTransformDef* ANode) { ANode->FChildren->pop_back(); });
}

// Pointer and id change together. A null owner also clears the id, so no stale id remains to be
// written.
void TTransformDef::DoSetOwner(TCustomDef* AOwner) {
  FOwner = AOwner;
  FOwnerId = AOwner ? std::string(AOwner->Id) : std::string();
}

// Keeps the id without an object behind it, for an owner that could not be found.
void TTransformDef::SetUnresolvedOwner(const std::string& AOwnerId) {
  FOwner = nullptr;
  FOwnerId = AOwnerId;
}

// Null means there is no owner object; an owner that is not a transform raises instead.
TTransformDef* TTransformDef::GetOwner() const {
  TCustomDef* owner = FOwner.Get();
  if (!owner) return nullptr;
  auto* result = dynamic_cast<TTransformDef*>(owner);
  if (!result) RaiseInvalidCast();
  return result;
}

// Starts at the owner, so a model asked for its model gives an enclosing one, not itself. Unlike
// GetOwner it returns null when the chain meets something that is not a transform.
TModelDef* TTransformDef::GetModel() const {
  std::unordered_set<const TCustomDef*> visited{this};
  // The insertion fails for an owner already met, which ends a circular chain.
  for (TCustomDef* owner = FOwner.Get(); owner && visited.insert(owner).second;) {
    if (auto* model = dynamic_cast<TModelDef*>(owner)) return model;
    auto* node = dynamic_cast<TTransformDef*>(owner);
    if (!node) return nullptr;
    owner = node->FOwner.Get();
  }
  return nullptr;
}

// Takes ownership of ATransform and returns its index, or -1 for null or a node already in the
// list. The child's own owner field is not touched here.
int TTransformDef::AddChild(TTransformDef* ATransform) {
  if (!ATransform) return -1;
  if (!FChildren) FChildren = std::make_unique<TDefList<TTransformDef>>();
  const auto childOf = [this](std::size_t AIndex) -> const TTransformDef* { return (*FChildren)[AIndex].get(); };
  // A second entry for the same pointer would delete the node twice.
  if (FChildPlaces.Update(ATransform, FChildren->size(), childOf) != FChildPlaces.None) return -1;
  FChildren->emplace_back(ATransform);
  return static_cast<int>(FChildren->size() - 1);
}

// Skips AddChild's duplicate lookup: a node arriving in a unique_ptr is not held by another list.
void TTransformDef::AppendNewChild(std::unique_ptr<TTransformDef> AChild) {
  if (!AChild) return;
  if (!FChildren) FChildren = std::make_unique<TDefList<TTransformDef>>();
  FChildren->push_back(std::move(AChild));
}

void TTransformDef::RemoveChild(TTransformDef* ATransform) { ExtractChild(ATransform).reset(); }

// Hands the child to the caller, or null when it is not a direct child. RemoveChild uses this and
// destroys what it gets.
std::unique_ptr<TTransformDef> TTransformDef::ExtractChild(TTransformDef* ATransform) {
  if (!FChildren || !ATransform) return nullptr;
  for (auto it = FChildren->begin(); it != FChildren->end(); ++it) {
    if (it->get() == ATransform) {
      // Moved out before the erase, which would otherwise destroy the node.
      std::unique_ptr<TTransformDef> result = std::move(*it);
      FChildren->erase(it);
      // The erase shifts later children: without B, the list A, B, C has C at 1 instead of 2, so
      // remembered places no longer hold.
      FChildPlaces.Reset();
      return result;
    }
  }
  return nullptr;
}

void TTransformDef::ClearChildren() {
  if (!FChildren) return;
  // Detached first, so a child's destructor never sees a half-cleared list.
  TDefList<TTransformDef> children = std::move(*FChildren);
  // The emptied list object stays, so ToJSON still writes an empty "Children". The detached
  // children die when the function returns.
  FChildren->clear();
  FChildPlaces.Reset();
}

void TTransformDef::AddMesh(TMeshDef* AMesh) { AddChild(AMesh); }

// Calls AProc with parent, index and child, a node before its descendants. False ends the current
// level, not the whole walk: with A holding A1 and A2, and B next to A, false at A1 skips A2 and
// continues with B.
void TTransformDef::Traverse(bool ADeepTraverse, const TTransformTraverseProc& AProc) {
  if (!FChildren || !AProc) return;
  // The levels being walked, without recursion: a tree built in code may be deeper than the
  // stack. Each level walks the children its node had when the level began.
  struct TLevel {
    TTransformDef* Node;
    std::size_t Next, Count;
  };
  std::vector<TLevel> levels{{this, 0, FChildren->size()}};
  while (!levels.empty()) {
    TTransformDef* node = levels.back().Node;
    // Advanced before AProc runs, so each way back into the loop moves on to the next child.
    const std::size_t i = levels.back().Next++;
    // Count leaves out children added during the walk; the second test covers a list that has
    // shrunk.
    if (i >= levels.back().Count || i >= node->FChildren->size()) {
      levels.pop_back();
      continue;
    }
    TTransformDef* child = (*node->FChildren)[i].get();
    if (!AProc(node, static_cast<int>(i), child)) {
      levels.pop_back();
      continue;
    }
    // A procedure that removed the child anyway must not have it walked after it was freed.
    if (i >= node->FChildren->size() || (*node->FChildren)[i].get() != child) continue;
    if (ADeepTraverse && child->FChildren) levels.push_back({child, 0, child->FChildren->size()});
  }
}

// The starting node is never a match itself. Without a match the result is null or an exception,
// as AThrowException says.
TTransformDef* TTransformDef::FindChildById(const std::string& AId, bool AThrowException) const {
  // Depth first, a node before its children; the first match ends the search.
  std::vector<const TTransformDef*> pending{this};
  while (!pending.empty()) {
    const TTransformDef* node = pending.back();
    pending.pop_back();
    WorkCount::Add(WorkCount::TWork::NodesVisited);
    if (node != this && IdMatches(node->Id, AId)) return const_cast<TTransformDef*>(node);
    // Pushed in reverse, so the first child is on top of the stack and is visited next.
    if (node->FChildren)
      for (auto it = node->FChildren->rbegin(); it != node->FChildren->rend(); ++it) pending.push_back(it->get());
  }
  if (AThrowException) throw Exception(Format("transform with id \"%s\" not found", {AId}));
  return nullptr;
}

TMatrix3D TTransformDef::GetAbsoluteTransformation() const {
  // The owner chain from this node up; an owner met twice ends it.
  std::vector<const TTransformDef*> chain{this};
  std::unordered_set<const TTransformDef*> visited{this};
  for (const TTransformDef* owner = GetOwner(); owner && visited.insert(owner).second; owner = owner->GetOwner())
    chain.push_back(owner);
  // Multiplies from the topmost owner down: root * parent * this node. The chain holds at least
  // this node, so without an owner the result is its own Transform.
  TMatrix3D result = chain.back()->Transform;
  for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) result = result * (*it)->Transform;
  return result;
}

// A free id "Left arm" with a copy count of 2 gives "Left_arm_Copy2".
std::string TTransformDef::GetQualifiedComponentName() const {
  std::string name = MakeUniqueComponentName(nullptr, Id);
  if (FCopyCount > 0) name += "_Copy" + std::to_string(FCopyCount);
  return name;
}

std::unique_ptr<TJSONObject> TTransformDef::ToJSON() const {
  std::unique_ptr<TJSONObject> result = TCustomDef::ToJSON();
  // Takes the owner's present id, so a rename since loading is followed. Without an owner object
  // the remembered id is written, else a JSON null.
  if (const TCustomDef* owner = FOwner.Get()) result->AddPair("Owner", owner->Id);
  else if (OwnerUnresolved()) result->AddPair("Owner", FOwnerId);
  else result->AddPair("Owner", std::make_unique<TJSONNull>());
  FProperties.ToJSON(*result);
  AddFixedText(*result, "Transform", Matrix3DToString(Transform));
  if (FChildren) {
    auto* children = static_cast<TJSONArray*>(result->AddPair("Children", std::make_unique<TJSONArray>()));
    for (const auto& child : *FChildren) {
      // Lives for one child, so siblings do not add up; only nesting does.
      const TNodeLevel level(*child);
      children->Add(child->ToJSON());
    }
  }
  return result;
}

void TTransformDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  // An owner given at construction wins over the "Owner" text, as for children made by
  // ReadChildren. When the lookup fails, FOwnerId still keeps the text.
  if (!FOwner.Get()) {
    FOwnerId = ReadJSONString(AValue, "Owner", std::string());
    if (!FOwnerId.empty() && AModel) FOwner = AModel->FindDefById(FOwnerId);
  } else if (FOwnerId.empty()) {
    // Takes the id again if it was still empty when the owner was set.
    FOwnerId = FOwner->Id;
  }
  FProperties.FromJSON(AValue);
  Transform = ReadJSONMatrix3D(AValue, "Transform", Transform);
  // Comes last, so that children find this node's id and owner already in place.
  ReadChildren(AModel, AValue);
}

void TTransformDef::ReadChildren(TModelDef* AModel, const TJSONObject* AValue) {
  const auto* children = AValue ? AValue->Get<TJSONArray>("Children") : nullptr;
  if (!children) return;
  // An empty "Children" is kept as an empty list, so the node writes it again.
  if (!FChildren) FChildren = std::make_unique<TDefList<TTransformDef>>();
  for (const auto& element : *children) {
    const auto* object = dynamic_cast<const TJSONObject*>(element.get());
    if (!object) RaiseInvalidCast();
    const TNodeLevel level(*object);
    std::unique_ptr<TTransformDef> child = CreateChild(ReadJSONString(object, "Type", std::string()), this);
    child->FromJSON(AModel, object);
    // Appended after it is fully read: if reading throws, the half-read child is freed and never
    // enters the list. Until then a search from the model cannot reach it, which is one reason
    // segments need late resolving.
    AppendNewChild(std::move(child));
  }
}

// Replaces an existing entry, so a built-in type can be given another factory.
void TTransformDef::RegisterChildClass(const std::string& ATypeName, TChildFactory AFactory) {
  TChildClasses& classes = ChildClasses();
  std::lock_guard<std::mutex> guard(classes.Lock);
  classes.Factories.insert_or_assign(ATypeName, std::move(AFactory));
}

std::unique_ptr<TTransformDef> TTransformDef::CreateChild(const std::string& ATypeName, TTransformDef* AParent) {
  TChildFactory factory;
  {
    TChildClasses& classes = ChildClasses();
    std::lock_guard<std::mutex> guard(classes.Lock);
    auto it = classes.Factories.find(ATypeName);
    // Copied so that the factory runs outside the lock; one that registers a class itself would
    // otherwise block on the mutex.
    if (it != classes.Factories.end()) factory = it->second;
  }
  // An unknown or missing type name becomes a mesh node rather than an error.
  if (!factory) return std::make_unique<TMeshDef>(AParent);
  return std::unique_ptr<TTransformDef>(factory(AParent));
}

// ---- TSegmentDef ---------------------------------------------------------------------------------

const std::string& TSegmentDef::TargetId() const {
  // Prefers the id of the resolved node, so renaming the target is followed; otherwise the text
  // that was read is kept and written back.
  const TTransformDef* node = Reference.Get();
  return node ? node->Id.Text() : ReferenceId;
}

std::unique_ptr<TJSONObject> TSegmentDef::ToJSON() const {
  std::unique_ptr<TJSONObject> result = TTransformDef::ToJSON();
  result->AddPair("Reference", TargetId());
  return result;
}

void TSegmentDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TTransformDef::FromJSON(AModel, AValue);
  ReferenceId = ReadJSONString(AValue, "Reference", std::string());
  if (ReferenceId.empty() || !AModel) return;
  Reference = AModel->FindChildById(ReferenceId, false);
  // The target may stand later in the document or in a branch not yet attached;
  // LateResolveFromJSON tries again.
  if (!Reference) AModel->RegisterLateResolve(this, AValue);
}

bool TSegmentDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  if (!ReferenceId.empty() && !Reference && AModel) Reference = AModel->FindChildById(ReferenceId, false);
  // True once nothing is left to resolve here or in the base class; an empty ReferenceId counts as
  // done.
  return TTransformDef::LateResolveFromJSON(AModel, AValue) && (ReferenceId.empty() || Reference);
}

// ---- TGroupDef -----------------------------------------------------------------------------------

std::unique_ptr<TJSONObject> TGroupDef::ToJSON() const {
  std::unique_ptr<TJSONObject> result = TTransformDef::ToJSON();
  if (!Author.empty()) result->AddPair("Author", Author);
  // Zero stands for no timestamp, and the reader restores it when the pair is absent.
  if (Timestamp > 0) result->AddPair("Timestamp", TimestampToText(Timestamp));
  if (!Version.empty()) result->AddPair("Version", Version);
  if (!License.empty()) result->AddPair("License", License);
  if (!Link.empty()) result->AddPair("Link", Link);
  if (!Descr.empty()) result->AddPair("Descr", Descr);
  return result;
}

void TGroupDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TTransformDef::FromJSON(AModel, AValue);
  Author = ReadJSONString(AValue, "Author", std::string());
  Version = ReadJSONString(AValue, "Version", std::string());
  License = ReadJSONString(AValue, "License", std::string());
  Link = ReadJSONString(AValue, "Link", std::string());
  Descr = ReadJSONString(AValue, "Descr", std::string());
  const std::string text = ReadJSONString(AValue, "Timestamp", "0000-00-00 00:00:00");
  // An empty text leaves Timestamp as it is, while an unreadable one resets it to 0. The default
  // of zeros names month 0, so a missing pair also ends at 0.
  if (text.empty()) return;
  TDateTime value = 0;
  Timestamp = TryTextToTimestamp(text, value) ? value : 0;
}

}  // namespace Vexaris
