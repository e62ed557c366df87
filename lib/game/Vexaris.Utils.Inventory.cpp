/*
 * Keeps a game inventory: templates describe what can be held, collectables are the stacks held,
 * and manufacturers turn collected ingredients into products over time. Collecting and dropping
 * change the collected list under the limits and dependencies checked by IsCollectable.
 * Manufacturing runs from Verify to Consume, then through timer ticks to Complete, whose products
 * go back through Collect. One inventory lock is shared by entries, processes and the inventory,
 * and nested calls take it again, so it must be re-entrant. Content is saved as XML and read into
 * a temporary inventory first; templates named before they are loaded wait in a cache until
 * Resolve.
 */
#include "game/Vexaris.Utils.Inventory.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <unordered_set>

#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Log.h"
#include "rtl/Streams.h"
#include "rtl/Threads.h"
#include "ui/Bitmap.h"
#include "ui/ImageList.h"
#include "ui/Timer.h"
#include "xml/Vexaris.Xml.Document.h"
#include "xml/Vexaris.Xml.Node.h"

namespace Vexaris {

namespace {

// Serves both as the timer's interval and as the amount each tick takes off the remaining time, so
// the two stay in step when it changes.
constexpr std::int32_t TickInterval = 100;

using TLockGuard = std::lock_guard<TCriticalSection>;

// Locks the entry's inventory when it has one; a detached entry has nothing to guard.
class TEntryLock {
public:
  // The inventory is looked up once and kept, so the destructor leaves the lock that was entered
  // even if the entry changes its collection within the scope. The inventory itself must outlive
  // the guard.
  explicit TEntryLock(const TVexarisInventory* AInventory) : FInventory(AInventory) {
    if (FInventory) FInventory->Lock().Enter();
  }
  ~TEntryLock() {
    if (FInventory) FInventory->Lock().Leave();
  }
  // A copy would leave the lock a second time for a single Enter.
  TEntryLock(const TEntryLock&) = delete;
  TEntryLock& operator=(const TEntryLock&) = delete;

private:
  const TVexarisInventory* FInventory;
};

// The parent must not be null, because its document is read here. Callers keep the returned
// pointer just to fill in the element and never free it.
TVexarisXmlElement* AddElement(TVexarisXmlElement* AParent, std::string_view AName) {
  return TVexarisXmlElement::Create(AParent->document(), AParent, "", AName);
}

// Floats keep their full precision: the shortest en-US text that reads back as the same Single.
std::string FloatText(float AValue) {
  // Nine significant digits are enough for a finite Single to survive the round trip, so the
  // search can stop there. For example 0.5 returns at six digits, while 16777216 is rounded at six
  // and seven digits and returns at eight.
  for (int LDigits = 6; LDigits <= 9; ++LDigits) {
    const std::string LText = FloatToStrF(AValue, ffGeneral, LDigits, 0);
    float LBack = 0;
    if (TryStrToFloat(LText, LBack) && LBack == AValue) return LText;
  }
  // Reached when no attempt compared equal, as with NaN, which is never equal to itself.
  return FloatToStr(AValue);
}

// The texts must match those StringToKind compares with, since they are what a saved manufacturer
// is read back from.
std::string KindToString(TManufacturingProcessKind AKind) {
  switch (AKind) {
    case TManufacturingProcessKind::Upgrading: return "Upgrading";
    case TManufacturingProcessKind::Downgrading: return "Downgrading";
    default: return "NewItem";
  }
}

// The comparison is case-sensitive, and other text, empty text included, falls back to NewItem
// instead of failing the load.
TManufacturingProcessKind StringToKind(const std::string& AText) {
  if (AText == "Upgrading") return TManufacturingProcessKind::Upgrading;
  if (AText == "Downgrading") return TManufacturingProcessKind::Downgrading;
  return TManufacturingProcessKind::NewItem;
}

// Typed attribute reading that keeps the field's default when the attribute is absent.
template <class T>
void ReadAttr(const TVexarisXmlElement* ANode, std::string_view AName, T& AField, T ADefault) {
  // The field and the default both deduce T, so a literal must have the field's exact type: 5.0f
  // compiles for a float field, 5.0 would not. Reading into a local keeps a failed read from
  // leaving anything in the field but the default.
  T LValue{};
  AField = ANode->getAttribute(AName, LValue) ? LValue : ADefault;
}

// Ids are text: read as stored, never converted to numbers or Booleans.
std::string ReadId(const TVexarisXmlElement* ANode, std::string_view AName) { return ANode->getAttribute(AName); }

// The offered list without duplicates, in first-seen order.
TVexarisInventoryCollectableArray Distinct(const TVexarisInventoryCollectableArray& AList) {
  // Null entries are dropped as well, and identity is the pointer, not the id: [A, A, null, B]
  // becomes [A, B]. Verify and Consume both rely on this, so a collectable passed twice is neither
  // counted nor consumed twice.
  TVexarisInventoryCollectableArray LResult;
  std::unordered_set<const TVexarisInventoryCollectable*> LSeen;
  for (TVexarisInventoryCollectable* LItem : AList)
    if (LItem && LSeen.insert(LItem).second) LResult.push_back(LItem);
  return LResult;
}

}  // namespace

// --- Names and parameters ------------------------------------------------------------------

TVexarisXmlElement* TVexarisInventoryLanguageMap::ToXml(TVexarisXmlElement* AParent) const {
  // The tag is the one TVexarisInventoryCustomItem::FromXml looks for, so the two must change
  // together.
  return TVexarisLanguageMap::ToXml("name", true, AParent);
}

void TVexarisInventoryLanguageMap::FromXml(const TVexarisXmlElement* ANode) { TVexarisLanguageMap::FromXml(ANode); }

// An empty map still writes its params element.
TVexarisXmlElement* TVexarisInventoryParameters::ToXml(TVexarisXmlElement* AParent) const {
  TVexarisXmlElement* LParams = AddElement(AParent, "params");
  for (const auto& [LName, LValue] : *this) {
    TVexarisXmlElement* LParam = AddElement(LParams, "param");
    LParam->addAttribute("id", LName);
    LParam->setValue(LValue);
  }
  return LParams;
}

// Clearing comes before the null test, so a null node leaves the map empty rather than unchanged.
void TVexarisInventoryParameters::FromXml(const TVexarisXmlElement* ANode) {
  Clear();
  if (!ANode) return;
  for (const TVexarisXmlElement* LChild : ANode->nodes()) {
    // A param without an id has no key to be stored under, so it is skipped along with nodes of
    // other kinds or names. When an id occurs twice, the later value replaces the earlier one.
    if (LChild->kind() != xkDefault || LChild->name() != "param" || !LChild->findAttribute("id")) continue;
    AddOrSetValue(LChild->getAttribute("id"), LChild->value());
  }
}

// --- Ingredients ---------------------------------------------------------------------------

TVexarisXmlElement* TVexarisInventoryIngredient::ToXml(TVexarisXmlElement* AParent) const {
  TVexarisXmlElement* LElement = AddElement(AParent, "in");
  // The reference is saved by id and left out when there is no template, which FromXml takes as
  // nothing to look up.
  if (FTemplate) LElement->addAttribute("template", FTemplate->Id());
  LElement->addAttribute("quantity", FQuantity);
  return LElement;
}

// Loads one ingredient and leaves a template it can't find yet to the cache. The cache keeps the
// address of this object, so the ingredient must stay alive and in place until Resolve has run.
void TVexarisInventoryIngredient::FromXml(const TVexarisXmlElement* ANode, TVexarisInventoryLoadingCache* ACache) {
  if (ANode->findAttribute("template")) {
    const std::string LId = ReadId(ANode, "template");
    // Within the templates section a dependency may name a template further down the file, which
    // is not in the collection yet. A null result here is therefore expected, not an error.
    FTemplate = ACache->Inventory()->FindItemTemplate(LId);
    if (!FTemplate) ACache->AddReference(this, LId);
  }
  ReadAttr(ANode, "quantity", FQuantity, 1);
}

// The list owns the new ingredient. Each one is its own heap object, so the returned pointer stays
// valid while the list grows, until the entry is removed or the list cleared. Neither argument is
// checked here; the manufacturer's Add methods do that before they call.
TVexarisInventoryIngredient* TVexarisInventoryCustomIngredientList::Add(TVexarisInventoryItemTemplate* ATemplate,
                                                                       std::int32_t AQuantity) {
  FItems.push_back(std::make_unique<TVexarisInventoryIngredient>(ATemplate, AQuantity));
  return FItems.back().get();
}

// Removes each entry for the template, since nothing keeps a list from naming the same template
// twice.
void TVexarisInventoryCustomIngredientList::RemoveTemplate(const TVexarisInventoryItemTemplate* ATemplate) {
  std::erase_if(FItems, [&](const auto& LItem) { return LItem->Template() == ATemplate; });
}

// Replaces the list with new ingredients that point at the same templates as the source's. The
// self test must come first, because clearing would empty the source too; a null source just
// empties the list.
void TVexarisInventoryCustomIngredientList::Assign(const TVexarisInventoryCustomIngredientList* ASource) {
  if (ASource == this) return;
  FItems.clear();
  if (!ASource) return;
  for (const auto& LItem : ASource->FItems) Add(LItem->Template(), LItem->Quantity());
}

// The caller picks the tag, which is how one list type can be stored as results, dependencies or
// ingredients of the same entry.
TVexarisXmlElement* TVexarisInventoryCustomIngredientList::ToXml(const std::string& ATagName,
                                                                TVexarisXmlElement* AParent) const {
  TVexarisXmlElement* LElement = AddElement(AParent, ATagName);
  for (const auto& LItem : FItems) LItem->ToXml(LElement);
  return LElement;
}

// Appends without clearing, so callers that want a replacement clear the list first. Child
// elements are read whatever their name is.
void TVexarisInventoryCustomIngredientList::FromXml(const TVexarisXmlElement* ANode,
                                                   TVexarisInventoryLoadingCache* ACache) {
  for (const TVexarisXmlElement* LChild : ANode->nodes()) {
    if (LChild->kind() != xkDefault) continue;
    // The ingredient is added empty and then filled, so it already has its final address if
    // FromXml hands it to the cache.
    Add(nullptr, 0)->FromXml(LChild, ACache);
  }
}

// --- Collections ---------------------------------------------------------------------------

TVexarisInventory* TVexarisInventoryCustomCollection::GetInventory() const {
  // Here an inventory owner is a requirement and its absence raises an error, whereas
  // TVexarisInventoryCustomItem::Inventory answers the same case with null.
  auto* LInventory = dynamic_cast<TVexarisInventory*>(Owner());
  if (!LInventory) RaiseInvalidCast();
  return LInventory;
}

void TVexarisInventoryCustomCollection::ToXml(TVexarisXmlElement* AParent) const {
  for (int i = 0; i < Count(); ++i) ItemAs<TVexarisInventoryCustomItem>(i)->ToXml(AParent);
}

// Replaces the content. Each entry joins the collection before it is read, so its own FromXml can
// already find it by id once the id is set.
void TVexarisInventoryCustomCollection::FromXml(const TVexarisXmlElement* ANode, TVexarisInventoryLoadingCache* ACache) {
  Clear();
  for (const TVexarisXmlElement* LChild : ANode->nodes()) {
    if (LChild->kind() != xkDefault) continue;
    // The cast holds because the inventory's constructor creates these collections with item
    // classes derived from TVexarisInventoryCustomItem.
    static_cast<TVexarisInventoryCustomItem*>(Add())->FromXml(LChild, ACache);
  }
}

TVexarisInventoryItemTemplate* TVexarisInventoryItemCollection::Items(int AIndex) const {
  return ItemAs<TVexarisInventoryItemTemplate>(AIndex);
}

TVexarisInventoryCollectable* TVexarisInventoryCollectablesCollection::Items(int AIndex) const {
  return ItemAs<TVexarisInventoryCollectable>(AIndex);
}

// The result is a snapshot of pointers, so it can be walked while the collection changes, but the
// collectables still belong to the collection and may be deleted meanwhile.
TVexarisInventoryCollectableArray TVexarisInventoryCollectablesCollection::ToArray() const {
  TVexarisInventoryCollectableArray LResult;
  LResult.reserve(std::size_t(Count()));
  for (int i = 0; i < Count(); ++i) LResult.push_back(Items(i));
  return LResult;
}

TVexarisInventoryGroup* TVexarisInventoryGroupCollection::Items(int AIndex) const {
  return ItemAs<TVexarisInventoryGroup>(AIndex);
}

TVexarisInventoryManufacturer* TVexarisInventoryManufacturerCollection::Items(int AIndex) const {
  return ItemAs<TVexarisInventoryManufacturer>(AIndex);
}

// --- Entries -------------------------------------------------------------------------------

TVexarisInventoryCustomItem::TVexarisInventoryCustomItem(TCollection* ACollection) : TCollectionItem(ACollection) {}

// Returns null for an entry in no collection, which includes entries that Retire has taken out,
// and for a collection whose owner is not an inventory. TEntryLock and the methods here treat null
// as detached.
TVexarisInventory* TVexarisInventoryCustomItem::Inventory() const {
  auto* LCollection = dynamic_cast<TVexarisInventoryCustomCollection*>(Collection());
  return LCollection ? dynamic_cast<TVexarisInventory*>(LCollection->Owner()) : nullptr;
}

// Without an inventory the language at index 0 is used. A missing translation gives an empty
// string, which TVexarisInventoryCollectable::GetCurrentName uses as the sign to ask the template.
std::string TVexarisInventoryCustomItem::GetCurrentName() const {
  TVexarisInventory* LInventory = Inventory();
  const std::string LCode = LInventory ? LInventory->GetCurrentLanguageName() : LanguageIndexToCode(0);
  const std::string* LName = FName.Find(LCode);
  return LName ? *LName : std::string();
}

// Writes the part shared by the entry types and returns the element, so that derived classes can
// call this first and add their own attributes and children to it.
TVexarisXmlElement* TVexarisInventoryCustomItem::ToXml(TVexarisXmlElement* AParent) const {
  TVexarisXmlElement* LElement = AddElement(AParent, GetIdentifier());
  LElement->addAttribute("id", FId);
  LElement->addAttribute("enabled", FEnabled);
  FName.ToXml(LElement);
  return LElement;
}

// Derived classes run this first, so the id is already set when they log a warning or look up
// other entries.
void TVexarisInventoryCustomItem::FromXml(const TVexarisXmlElement* ANode, TVexarisInventoryLoadingCache*) {
  FId = ReadId(ANode, "id");
  ReadAttr(ANode, "enabled", FEnabled, true);
  if (const TVexarisXmlElement* LName = ANode->find("name")) FName.FromXml(LName);
}

// Both objects must have exactly the same dynamic type, so a group can't be assigned to a
// manufacturer although both derive from this class. Anything else, null included, goes to
// TPersistent::Assign. Derived versions repeat the test, copy their own fields and then come here;
// the collection the entry belongs to is not changed.
void TVexarisInventoryCustomItem::Assign(const TPersistent* ASource) {
  const auto* LSource = dynamic_cast<const TVexarisInventoryCustomItem*>(ASource);
  if (!LSource || typeid(*LSource) != typeid(*this)) return TPersistent::Assign(ASource);
  if (LSource == this) return;
  FId = LSource->FId;
  FName.Assign(&LSource->FName);
  FEnabled = LSource->FEnabled;
  FData = LSource->FData;
}

void TVexarisInventoryItem::SetParameters(const TVexarisInventoryParameters* AValue) {
  // Clearing first would empty the source as well when the item is given its own parameters.
  if (AValue == &FParameters) return;
  TEntryLock LLock(Inventory());
  FParameters.Clear();
  // Null means no parameters, so the map stays cleared.
  if (!AValue) return;
  for (const auto& [LName, LValue] : *AValue) FParameters.AddOrSetValue(LName, LValue);
}

TVexarisXmlElement* TVexarisInventoryItem::ToXml(TVexarisXmlElement* AParent) const {
  TVexarisXmlElement* LElement = TVexarisInventoryCustomItem::ToXml(AParent);
  FParameters.ToXml(LElement);
  return LElement;
}

void TVexarisInventoryItem::FromXml(const TVexarisXmlElement* ANode, TVexarisInventoryLoadingCache* ACache) {
  TVexarisInventoryCustomItem::FromXml(ANode, ACache);
  // Cleared even when the node has no params element, so parameters from before the load don't
  // survive it.
  FParameters.Clear();
  if (const TVexarisXmlElement* LParams = ANode->find("params")) FParameters.FromXml(LParams);
}

void TVexarisInventoryItem::Assign(const TPersistent* ASource) {
  const auto* LSource = dynamic_cast<const TVexarisInventoryItem*>(ASource);
  if (!LSource || typeid(*LSource) != typeid(*this)) return TPersistent::Assign(ASource);
  if (LSource == this) return;
  // Goes through the setter so the parameters change under this item's inventory lock.
  SetParameters(&LSource->FParameters);
  TVexarisInventoryCustomItem::Assign(ASource);
}

// --- Templates -----------------------------------------------------------------------------

void TVexarisInventoryItemTemplate::SetDependency(const TVexarisInventoryDependencyList* AValue) {
  // The list's contents are copied, and null empties it; the caller keeps its own list.
  TEntryLock LLock(Inventory());
  FDependency.Assign(AValue);
}

// Collects one unit of this template and follows the same limits and dependencies as other
// collects. For a pooled template the result can be a stack that was already held, now one larger.
// Null covers both a refusal and a template outside an inventory.
TVexarisInventoryCollectable* TVexarisInventoryItemTemplate::Build() {
  TVexarisInventory* LInventory = Inventory();
  if (!LInventory) return nullptr;
  TVexarisInventoryCollectState LState;
  TVexarisInventoryCollectable* LResult = LInventory->Collect(this, 1, LState);
  return LState == TVexarisInventoryCollectState::Collected ? LResult : nullptr;
}

// An unknown id, or a template outside an inventory, adds nothing and returns null.
TVexarisInventoryIngredient* TVexarisInventoryItemTemplate::AddDependency(const std::string& ATemplateId,
                                                                          std::int32_t AQuantity) {
  TVexarisInventory* LInventory = Inventory();
  TVexarisInventoryItemTemplate* LTemplate = LInventory ? LInventory->FindItemTemplate(ATemplateId) : nullptr;
  return LTemplate ? AddDependency(LTemplate, AQuantity) : nullptr;
}

// The arguments are stored unchecked. An entry without a template counts as nothing held in
// IsCollectable, so with a positive quantity it keeps this template from being collected.
TVexarisInventoryIngredient* TVexarisInventoryItemTemplate::AddDependency(TVexarisInventoryItemTemplate* ATemplate,
                                                                          std::int32_t AQuantity) {
  TEntryLock LLock(Inventory());
  return FDependency.Add(ATemplate, AQuantity);
}

void TVexarisInventoryItemTemplate::RemoveDependency(const std::string& ATemplateId) {
  TVexarisInventory* LInventory = Inventory();
  if (TVexarisInventoryItemTemplate* LTemplate = LInventory ? LInventory->FindItemTemplate(ATemplateId) : nullptr)
    RemoveDependency(LTemplate);
}

void TVexarisInventoryItemTemplate::RemoveDependency(const TVexarisInventoryItemTemplate* ATemplate) {
  TEntryLock LLock(Inventory());
  FDependency.RemoveTemplate(ATemplate);
}

void TVexarisInventoryItemTemplate::ClearDependencies() {
  TEntryLock LLock(Inventory());
  FDependency.Clear();
}

// Group, upgrade and downgrade links are written as ids and left out when null, so they can be
// looked up again on loading.
TVexarisXmlElement* TVexarisInventoryItemTemplate::ToXml(TVexarisXmlElement* AParent) const {
  TVexarisXmlElement* LElement = TVexarisInventoryItem::ToXml(AParent);
  if (FGroup) LElement->addAttribute("group", FGroup->Id());
  LElement->addAttribute("max-quantity", FMaxQuantity);
  LElement->addAttribute("weight", FloatText(FWeight));
  LElement->addAttribute("max-weight", FloatText(FMaxWeight));
  LElement->addAttribute("is-pooled", FIsPooled);
  FDependency.ToXml("dependencies", LElement);
  if (FUpgradeItem) LElement->addAttribute("upgrade-item", FUpgradeItem->Id());
  if (FDowngradeItem) LElement->addAttribute("downgrade-item", FDowngradeItem->Id());
  LElement->addAttribute("image-index", FImageIndex);
  return LElement;
}

void TVexarisInventoryItemTemplate::FromXml(const TVexarisXmlElement* ANode, TVexarisInventoryLoadingCache* ACache) {
  TVexarisInventoryItem::FromXml(ANode, ACache);
  TVexarisInventory* LInventory = ACache->Inventory();
  // There is no cache for groups, so the groups section has to be loaded before the templates. A
  // group that isn't found is logged here and not tried again later.
  const std::string LGroup = ReadId(ANode, "group");
  if (!LGroup.empty()) {
    FGroup = LInventory->FindGroup(LGroup);
    if (!FGroup) Log::d("<WARNING> template \"%s\": group not found: %s", {Id(), LGroup});
  }
  ReadAttr(ANode, "image-index", FImageIndex, -1);
  // A template that gives no maximum is limited to ten units, and one that doesn't mention pooling
  // is pooled.
  ReadAttr(ANode, "max-quantity", FMaxQuantity, 10);
  ReadAttr(ANode, "is-pooled", FIsPooled, true);
  ReadAttr(ANode, "max-weight", FMaxWeight, 5.0f);
  ReadAttr(ANode, "weight", FWeight, 0.5f);
  FDependency.Clear();
  if (const TVexarisXmlElement* LDeps = ANode->find("dependencies")) FDependency.FromXml(LDeps, ACache);
  if (ANode->findAttribute("upgrade-item")) {
    // The target may come later in the file. If the first template upgrades to the second, the
    // lookup fails here, the pair goes into the cache and Resolve sets the link. A template naming
    // itself is found at once, as it is already in the collection with its id set.
    const std::string LId = ReadId(ANode, "upgrade-item");
    FUpgradeItem = LInventory->FindItemTemplate(LId);
    if (!FUpgradeItem) ACache->AddUpgrade(this, LId);
  }
  if (ANode->findAttribute("downgrade-item")) {
    // Handled like the upgrade link but kept in its own cache list, as Resolve has to know which
    // of the two links to set.
    const std::string LId = ReadId(ANode, "downgrade-item");
    FDowngradeItem = LInventory->FindItemTemplate(LId);
    if (!FDowngradeItem) ACache->AddDowngrade(this, LId);
  }
}

void TVexarisInventoryItemTemplate::Assign(const TPersistent* ASource) {
  const auto* LSource = dynamic_cast<const TVexarisInventoryItemTemplate*>(ASource);
  if (!LSource || typeid(*LSource) != typeid(*this)) return TPersistent::Assign(ASource);
  if (LSource == this) return;
  // The group, upgrade and downgrade links are plain pointers that this template doesn't own;
  // after the copy both templates point at the same objects.
  FGroup = LSource->FGroup;
  FMaxQuantity = LSource->FMaxQuantity;
  FWeight = LSource->FWeight;
  FMaxWeight = LSource->FMaxWeight;
  FIsPooled = LSource->FIsPooled;
  // The ingredient objects are rebuilt, so later changes to one template's dependencies don't
  // reach the other.
  FDependency.Assign(&LSource->FDependency);
  FUpgradeItem = LSource->FUpgradeItem;
  FDowngradeItem = LSource->FDowngradeItem;
  FImageIndex = LSource->FImageIndex;
  TVexarisInventoryItem::Assign(ASource);
}

// --- Collectables --------------------------------------------------------------------------

bool TVexarisInventoryCollectable::IsUpgradable() const {
  // Answers just whether an enabled target exists. Limits and quantities are not looked at here;
  // Convert leaves those to the manufacturer and to Collect.
  TEntryLock LLock(Inventory());
  return FTemplate && FTemplate->UpgradeItem() && FTemplate->UpgradeItem()->Enabled();
}

bool TVexarisInventoryCollectable::IsDowngradable() const {
  TEntryLock LLock(Inventory());
  return FTemplate && FTemplate->DowngradeItem() && FTemplate->DowngradeItem()->Enabled();
}

std::string TVexarisInventoryCollectable::GetCurrentName() const {
  std::string LName = TVexarisInventoryItem::GetCurrentName();
  // A name of its own wins, and the template's name in the current language fills in when there is
  // none.
  if (LName.empty() && FTemplate) LName = FTemplate->GetCurrentName();
  return LName;
}

// The weight is written through FloatText so it reads back as the same value.
TVexarisXmlElement* TVexarisInventoryCollectable::ToXml(TVexarisXmlElement* AParent) const {
  TVexarisXmlElement* LElement = TVexarisInventoryItem::ToXml(AParent);
  if (FTemplate) LElement->addAttribute("template", FTemplate->Id());
  LElement->addAttribute("quantity", FQuantity);
  LElement->addAttribute("weight", FloatText(FWeight));
  return LElement;
}

void TVexarisInventoryCollectable::FromXml(const TVexarisXmlElement* ANode, TVexarisInventoryLoadingCache* ACache) {
  TVexarisInventoryItem::FromXml(ANode, ACache);
  if (ANode->findAttribute("template")) {
    const std::string LId = ReadId(ANode, "template");
    // Templates are loaded before the collected items, so this normally succeeds; an id that isn't
    // there is passed to the cache, where Resolve logs it.
    FTemplate = ACache->Inventory()->FindItemTemplate(LId);
    if (!FTemplate) ACache->AddReference(this, LId);
  }
  // A stored collectable without a quantity stands for one unit.
  ReadAttr(ANode, "quantity", FQuantity, 1);
  ReadAttr(ANode, "weight", FWeight, 0.0f);
}

void TVexarisInventoryCollectable::Assign(const TPersistent* ASource) {
  const auto* LSource = dynamic_cast<const TVexarisInventoryCollectable*>(ASource);
  if (!LSource || typeid(*LSource) != typeid(*this)) return TPersistent::Assign(ASource);
  TVexarisInventoryItem::Assign(ASource);
}

// --- Groups --------------------------------------------------------------------------------

std::int32_t TVexarisInventoryGroup::CountCollectables() const {
  TVexarisInventory* LInventory = Inventory();
  if (!LInventory) return 0;
  TLockGuard LLock(LInventory->Lock());
  // Counts collectables, not units: two stacks of five in this group give 2.
  std::int32_t LCount = 0;
  const TVexarisInventoryCollectablesCollection* LItems = LInventory->CollectedItems();
  for (int i = 0; i < LItems->Count(); ++i) {
    const TVexarisInventoryItemTemplate* LTemplate = LItems->Items(i)->Template();
    if (LTemplate && LTemplate->Group() == this) ++LCount;
  }
  return LCount;
}

TVexarisXmlElement* TVexarisInventoryGroup::ToXml(TVexarisXmlElement* AParent) const {
  TVexarisXmlElement* LElement = TVexarisInventoryCustomItem::ToXml(AParent);
  LElement->addAttribute("max-quantity", FMaxQuantity);
  LElement->addAttribute("max-weight", FloatText(FMaxWeight));
  return LElement;
}

void TVexarisInventoryGroup::FromXml(const TVexarisXmlElement* ANode, TVexarisInventoryLoadingCache* ACache) {
  TVexarisInventoryCustomItem::FromXml(ANode, ACache);
  // Zero is also what CollectLimit reads as no group limit, so a group without this attribute
  // doesn't restrict its templates.
  ReadAttr(ANode, "max-quantity", FMaxQuantity, 0);
  ReadAttr(ANode, "max-weight", FMaxWeight, 0.0f);
}

void TVexarisInventoryGroup::Assign(const TPersistent* ASource) {
  const auto* LSource = dynamic_cast<const TVexarisInventoryGroup*>(ASource);
  if (!LSource || typeid(*LSource) != typeid(*this)) return TPersistent::Assign(ASource);
  FMaxQuantity = LSource->FMaxQuantity;
  FMaxWeight = LSource->FMaxWeight;
  TVexarisInventoryCustomItem::Assign(ASource);
}

// --- Manufacturers -------------------------------------------------------------------------

TVexarisInventoryManufacturer::TVexarisInventoryManufacturer(TCollection* ACollection)
    : TVexarisInventoryCustomItem(ACollection) {}

// The processes must go while the manufacturer is still whole, because their destructors may call
// its OnNotify handler and take the inventory's lock.
TVexarisInventoryManufacturer::~TVexarisInventoryManufacturer() { ClearProcesses(); }

void TVexarisInventoryManufacturer::ClearProcesses() {
  // Each process may notify while it goes; take them out one at a time so the list stays sound.
  while (!FProcesses.empty()) {
    // The process is held locally while its destructor runs. A handler that reaches RemoveProcess
    // from there no longer finds it in FProcesses, so it can't be destroyed a second time.
    std::unique_ptr<TVexarisInventoryManufacturingProcess> LProcess = std::move(FProcesses.back());
    FProcesses.pop_back();
    LProcess.reset();
  }
}

void TVexarisInventoryManufacturer::SetIngredients(const TVexarisInventoryIngredientList* AValue) {
  // Copies the entries under the lock, and null empties the list; the two setters below work the
  // same way.
  TEntryLock LLock(Inventory());
  FIngredients.Assign(AValue);
}

void TVexarisInventoryManufacturer::SetDependency(const TVexarisInventoryDependencyList* AValue) {
  TEntryLock LLock(Inventory());
  FDependency.Assign(AValue);
}

void TVexarisInventoryManufacturer::SetResultItems(const TVexarisInventoryResultItemList* AValue) {
  TEntryLock LLock(Inventory());
  FResultItems.Assign(AValue);
}

// Destroys a process, or puts that off while it is inside its own tick. The search compares
// addresses without using the process, so a pointer no longer in the list is ignored.
void TVexarisInventoryManufacturer::RemoveProcess(TVexarisInventoryManufacturingProcess* AProcess) {
  auto it = std::find_if(FProcesses.begin(), FProcesses.end(), [&](const auto& p) { return p.get() == AProcess; });
  if (it == FProcesses.end()) return;
  if (AProcess->FIsInTimer) {
    // Its timer is still inside its tick: release both once the tick has returned.
    if (!AProcess->FRemovalQueued) {
      // Set once so that repeated requests during one tick queue a single removal.
      AProcess->FRemovalQueued = true;
      // The process is the key of the queued call, which lets its destructor withdraw the call if
      // the process is destroyed by another route first.
      TThread::ForceQueue(AProcess, [this, AProcess] { RemoveProcess(AProcess); });
    }
    return;
  }
  // Taken out of the list before it is destroyed, so the list is consistent when the destructor
  // notifies.
  std::unique_ptr<TVexarisInventoryManufacturingProcess> LProcess = std::move(*it);
  FProcesses.erase(it);
  LProcess.reset();
}

// Dependencies have to be held but are not consumed. Each entry is checked by itself: entries of 3
// and 4 for the same template are both met by 4 units, whereas ingredients are added up.
bool TVexarisInventoryManufacturer::CheckDependency() const {
  TVexarisInventory* LInventory = Inventory();
  TEntryLock LLock(LInventory);
  for (const auto& LEntry : FDependency) {
    // The sum is 64-bit so that several large stacks can't overflow it. An entry without a
    // template keeps a sum of zero and fails as soon as it asks for a positive quantity.
    std::int64_t LHeld = 0;
    if (LInventory && LEntry->Template())
      for (TVexarisInventoryCollectable* LItem : LInventory->FindCollectedItems(LEntry->Template()))
        LHeld += LItem->Quantity();
    if (LHeld < LEntry->Quantity()) return false;
  }
  return true;
}

namespace {

// Sums per template id.
using TTotals = std::unordered_map<std::string, std::int64_t>;

// Entries for the same template are merged, so 2 and 3 units of one template become a need of 5.
// Entries without a template are left out.
TTotals IngredientTotals(const TVexarisInventoryIngredientList& AList) {
  TTotals LTotals;
  for (const auto& LEntry : AList)
    if (LEntry->Template()) LTotals[LEntry->Template()->Id()] += LEntry->Quantity();
  return LTotals;
}

}  // namespace

// Decides whether the given collectables can start this manufacturer: the dependencies must be
// held and the offered stacks must cover the summed ingredients. It changes nothing, so it can
// also be used to search for a suitable manufacturer.
bool TVexarisInventoryManufacturer::Verify(const TVexarisInventoryCollectableArray& AItemList) const {
  if (!CheckDependency()) return false;
  TVexarisInventory* LInventory = Inventory();
  TEntryLock LLock(LInventory);
  const TTotals LNeeds = IngredientTotals(FIngredients);
  // A manufacturer with no usable ingredients never verifies, so it can't produce something from
  // nothing.
  if (LNeeds.empty()) return false;
  // Only what this inventory holds counts, and each collectable once.
  TTotals LHave;
  for (TVexarisInventoryCollectable* LItem : Distinct(AItemList)) {
    // Collectables from another inventory, or ones already moved into a process, don't count.
    // Consume applies the same test, and the two must stay alike.
    if (!LItem->Template() || !LInventory || LItem->Collection() != LInventory->CollectedItems()) continue;
    LHave[LItem->Template()->Id()] += LItem->Quantity();
  }
  if (LHave.empty()) return false;
  for (const auto& [LId, LNeed] : LNeeds) {
    auto it = LHave.find(LId);
    // Stacks add up: with a need of 5, offered stacks of 3 and 4 give 7 and pass, while 3 and 1
    // give 4 and fail. Quantities beyond the need do no harm.
    if (it == LHave.end() || LNeed > it->second) return false;
  }
  return true;
}

// An unknown id becomes a null template, which the other overload ignores.
void TVexarisInventoryManufacturer::AddIngredient(const std::string& ATemplateId, std::int32_t AQuantity) {
  TVexarisInventory* LInventory = Inventory();
  AddIngredient(LInventory ? LInventory->FindItemTemplate(ATemplateId) : nullptr, AQuantity);
}

void TVexarisInventoryManufacturer::AddIngredient(TVexarisInventoryItemTemplate* ATemplate, std::int32_t AQuantity) {
  TEntryLock LLock(Inventory());
  // Zero and negative quantities are refused, because a negative one would reduce the summed need
  // in IngredientTotals.
  if (ATemplate && AQuantity > 0) FIngredients.Add(ATemplate, AQuantity);
}

void TVexarisInventoryManufacturer::RemoveIngredient(const std::string& ATemplateId) {
  TVexarisInventory* LInventory = Inventory();
  if (auto* LTemplate = LInventory ? LInventory->FindItemTemplate(ATemplateId) : nullptr) RemoveIngredient(LTemplate);
}

// Takes out each entry for the template; RemoveItemTemplate calls this on each manufacturer before
// it retires a template.
void TVexarisInventoryManufacturer::RemoveIngredient(const TVexarisInventoryItemTemplate* ATemplate) {
  TEntryLock LLock(Inventory());
  FIngredients.RemoveTemplate(ATemplate);
}

void TVexarisInventoryManufacturer::AddDependency(const std::string& ATemplateId, std::int32_t AQuantity) {
  TVexarisInventory* LInventory = Inventory();
  AddDependency(LInventory ? LInventory->FindItemTemplate(ATemplateId) : nullptr, AQuantity);
}

void TVexarisInventoryManufacturer::AddDependency(TVexarisInventoryItemTemplate* ATemplate, std::int32_t AQuantity) {
  TEntryLock LLock(Inventory());
  // Null templates and quantities below one are silently ignored.
  if (ATemplate && AQuantity > 0) FDependency.Add(ATemplate, AQuantity);
}

void TVexarisInventoryManufacturer::RemoveDependency(const std::string& ATemplateId) {
  TVexarisInventory* LInventory = Inventory();
  if (auto* LTemplate = LInventory ? LInventory->FindItemTemplate(ATemplateId) : nullptr) RemoveDependency(LTemplate);
}

void TVexarisInventoryManufacturer::RemoveDependency(const TVexarisInventoryItemTemplate* ATemplate) {
  TEntryLock LLock(Inventory());
  FDependency.RemoveTemplate(ATemplate);
}

void TVexarisInventoryManufacturer::AddResultItem(const std::string& ATemplateId, std::int32_t AQuantity) {
  TVexarisInventory* LInventory = Inventory();
  AddResultItem(LInventory ? LInventory->FindItemTemplate(ATemplateId) : nullptr, AQuantity);
}

void TVexarisInventoryManufacturer::AddResultItem(TVexarisInventoryItemTemplate* ATemplate, std::int32_t AQuantity) {
  TEntryLock LLock(Inventory());
  // Produce also skips entries like these, but lists read from XML don't pass through this test,
  // so both checks are needed.
  if (ATemplate && AQuantity > 0) FResultItems.Add(ATemplate, AQuantity);
}

void TVexarisInventoryManufacturer::RemoveResultItem(const std::string& ATemplateId) {
  TVexarisInventory* LInventory = Inventory();
  if (auto* LTemplate = LInventory ? LInventory->FindItemTemplate(ATemplateId) : nullptr) RemoveResultItem(LTemplate);
}

void TVexarisInventoryManufacturer::RemoveResultItem(const TVexarisInventoryItemTemplate* ATemplate) {
  TEntryLock LLock(Inventory());
  FResultItems.RemoveTemplate(ATemplate);
}

void TVexarisInventoryManufacturer::ClearIngredients() {
  TEntryLock LLock(Inventory());
  FIngredients.Clear();
}

void TVexarisInventoryManufacturer::ClearDependencies() {
  TEntryLock LLock(Inventory());
  FDependency.Clear();
}

void TVexarisInventoryManufacturer::ClearResultItems() {
  TEntryLock LLock(Inventory());
  FResultItems.Clear();
}

// Collects the result items into the inventory and returns those that were accepted. An entry
// refused by a limit, a disabled template or a missing dependency is passed over and the rest
// still go ahead, so the result can be shorter than the result list or empty. A pooled template
// listed twice can put the same collectable in twice.
TVexarisInventoryCollectableArray TVexarisInventoryManufacturer::Produce() {
  TVexarisInventoryCollectableArray LProducts;
  TVexarisInventory* LInventory = Inventory();
  if (!LInventory) return LProducts;
  TLockGuard LLock(LInventory->Lock());
  for (const auto& LEntry : FResultItems) {
    // A positive quantity is also what makes the cast to unsigned below correct; a negative one
    // would turn into a huge count.
    if (!LEntry->Template() || LEntry->Quantity() <= 0) continue;
    // The whole quantity goes through the collect rules, so no product passes a limit.
    TVexarisInventoryCollectState LState;
    TVexarisInventoryCollectable* LItem =
        LInventory->Collect(LEntry->Template(), std::uint32_t(LEntry->Quantity()), LState);
    if (LItem && LState == TVexarisInventoryCollectState::Collected) LProducts.push_back(LItem);
  }
  return LProducts;
}

// Creates a process for this manufacturer and starts it with the given collectables. Null means
// there is no inventory or Verify refused. The process belongs to the manufacturer, so the caller
// must not delete it.
TVexarisInventoryManufacturingProcess* TVexarisInventoryManufacturer::Start(
    const TVexarisInventoryCollectableArray& AItemList) {
  TVexarisInventory* LInventory = Inventory();
  if (!LInventory) return nullptr;
  TLockGuard LLock(LInventory->Lock());
  // Checked before anything is created, so a refused start leaves no process behind and sends no
  // notification.
  if (!Verify(AItemList)) return nullptr;
  FProcesses.push_back(std::make_unique<TVexarisInventoryManufacturingProcess>(this, FKind));
  TVexarisInventoryManufacturingProcess* LProcess = FProcesses.back().get();
  // The handler sees the process before it starts, while nothing has been consumed yet. It can
  // change the inventory, which is why the process verifies the items again.
  if (LInventory->OnAddManufacturing()) LInventory->OnAddManufacturing()(LInventory, LProcess);
  LProcess->Start(AItemList);
  return LProcess;
}

// Builds one readable line, for example "forge: wood(2) + iron(1) => (sword(1))". An entry without
// a template shows just its quantity in brackets.
std::string TVexarisInventoryManufacturer::GetDescriptionString() const {
  TEntryLock LLock(Inventory());
  auto LJoin = [](const TVexarisInventoryCustomIngredientList& AList) {
    std::string LText;
    for (const auto& LEntry : AList) {
      if (!LText.empty()) LText += " + ";
      LText += (LEntry->Template() ? LEntry->Template()->Id() : std::string()) + "(" + IntToStr(LEntry->Quantity()) + ")";
    }
    return LText;
  };
  return Id() + ": " + LJoin(FIngredients) + " => (" + LJoin(FResultItems) + ")";
}

TVexarisXmlElement* TVexarisInventoryManufacturer::ToXml(TVexarisXmlElement* AParent) const {
  TVexarisXmlElement* LElement = TVexarisInventoryCustomItem::ToXml(AParent);
  LElement->addAttribute("time-needed", FTimeNeeded);
  // The kind is stored as text, so reordering the enumeration doesn't change the meaning of saved
  // files.
  LElement->addAttribute("kind", KindToString(FKind));
  FResultItems.ToXml("results", LElement);
  FDependency.ToXml("dependencies", LElement);
  FIngredients.ToXml("ingredients", LElement);
  return LElement;
}

void TVexarisInventoryManufacturer::FromXml(const TVexarisXmlElement* ANode, TVexarisInventoryLoadingCache* ACache) {
  TVexarisInventoryCustomItem::FromXml(ANode, ACache);
  ReadAttr(ANode, "time-needed", FTimeNeeded, 3000);
  FKind = StringToKind(ANode->getAttribute("kind"));
  // The lists are cleared here because their own FromXml appends.
  FResultItems.Clear();
  FDependency.Clear();
  FIngredients.Clear();
  // A single result element holding one ingredient is read as well as the results list. If both
  // are there, their entries add up.
  if (const TVexarisXmlElement* LResult = ANode->find("result")) {
    if (const TVexarisXmlElement* LIn = LResult->find("in")) FResultItems.Add(nullptr, 1)->FromXml(LIn, ACache);
  }
  if (const TVexarisXmlElement* LNode = ANode->find("results")) FResultItems.FromXml(LNode, ACache);
  if (const TVexarisXmlElement* LNode = ANode->find("dependencies")) FDependency.FromXml(LNode, ACache);
  if (const TVexarisXmlElement* LNode = ANode->find("ingredients")) FIngredients.FromXml(LNode, ACache);
}

// Copies the definition and the handlers but none of the source's processes, and ends the
// processes this manufacturer had.
void TVexarisInventoryManufacturer::Assign(const TPersistent* ASource) {
  const auto* LSource = dynamic_cast<const TVexarisInventoryManufacturer*>(ASource);
  if (!LSource || typeid(*LSource) != typeid(*this)) return TPersistent::Assign(ASource);
  if (LSource == this) return;
  FIngredients.Assign(&LSource->FIngredients);
  FDependency.Assign(&LSource->FDependency);
  FResultItems.Assign(&LSource->FResultItems);
  FKind = LSource->FKind;
  FTimeNeeded = LSource->FTimeNeeded;
  // Runs before the handlers are replaced, so the aborted notifications still go to the handler
  // that was set when those processes started.
  ClearProcesses();
  FOnNotify = LSource->FOnNotify;
  FOnProduced = LSource->FOnProduced;
  TVexarisInventoryCustomItem::Assign(ASource);
}

// --- Manufacturing processes ---------------------------------------------------------------

TVexarisInventoryManufacturingProcess::TVexarisInventoryManufacturingProcess(
    TVexarisInventoryManufacturer* AManufacturer, TManufacturingProcessKind AKind)
    : FManufacturer(AManufacturer),
      FInventory(AManufacturer->Inventory()),
      FKind(AKind),
      FCollectables(std::make_unique<TVexarisInventoryCollectablesCollection>(
          FInventory, TCollection::ItemClassOf<TVexarisInventoryCollectable>())) {}

TVexarisInventoryManufacturingProcess::~TVexarisInventoryManufacturingProcess() {
  // Comes first so that a removal queued from a tick can't run on a destroyed process. The Abort
  // below gets false because the process is already being destroyed and must not ask for its
  // removal again.
  TThread::RemoveQueuedEvents(this);
  // A process that completed or was aborted already said so.
  if (!FFinished && !FAborted) Abort(false);
  StopTimer();
  // Destroys the collectables that Consume moved into this process.
  FCollectables.reset();
}

// Gives the time elapsed, not the time left: with 3000 needed and 2800 remaining it returns 200. A
// process that hasn't started, was aborted or has completed returns 0, as its remaining time is
// not positive.
std::int32_t TVexarisInventoryManufacturingProcess::Progress() const {
  TEntryLock LLock(FInventory);
  if (FManufacturingProgress <= 0) return 0;
  return FManufacturer->TimeNeeded() - FManufacturingProgress;
}

// A paused process keeps its timer but has it disabled, so it counts as not running.
bool TVexarisInventoryManufacturingProcess::IsRunning() const {
  return FManufacturingTimer && FManufacturingTimer->Enabled();
}

// The callers hold the inventory lock at this point, so the manufacturer's handler runs inside it
// and should be brief.
void TVexarisInventoryManufacturingProcess::Notify(TManufacturingNotificationType AType) {
  if (FManufacturer->OnNotify()) FManufacturer->OnNotify()(FManufacturer, this, AType);
}

void TVexarisInventoryManufacturingProcess::StopTimer() {
  // The timer is only disabled here; it goes with the process, never inside its own tick.
  if (FManufacturingTimer) {
    FManufacturingTimer->SetEnabled(false);
    FManufacturingTimer->SetOnTimer(nullptr);
  }
}

// Verifies the items again, consumes them and starts the countdown. A call on a running process,
// or with items that no longer suffice, does nothing. The caller sees the outcome through the
// notifications or IsRunning, as there is no result.
void TVexarisInventoryManufacturingProcess::Start(const TVexarisInventoryCollectableArray& AItemList) {
  TEntryLock LLock(FInventory);
  if (IsRunning()) return;
  if (!FManufacturer->Verify(AItemList)) return;
  // Both flags are reset so a process used again can be paused, and so its destructor reports an
  // abort if it is cut short.
  FFinished = false;
  FAborted = false;
  // With no time needed the process completes within this call: no timer is made, and the
  // completed notification comes without a started one.
  if (FManufacturer->TimeNeeded() <= 0) {
    Consume(AItemList);
    Complete();
    return;
  }
  FManufacturingProgress = FManufacturer->TimeNeeded();
  // The timer is made once and kept for later starts; StopTimer removes its handler, so the
  // handler is set again each time.
  if (!FManufacturingTimer) {
    FManufacturingTimer = std::make_unique<TTimer>(nullptr);
    // Kept disabled until the ingredients are consumed, so no tick can come while the process is
    // half set up.
    FManufacturingTimer->SetEnabled(false);
    FManufacturingTimer->SetInterval(TickInterval);
  }
  FManufacturingTimer->SetOnTimer([this](TObject*) { Tick(); });
  // The ingredients leave the inventory before the started notification, so its handler already
  // sees the reduced stacks.
  Consume(AItemList);
  FManufacturingTimer->SetEnabled(true);
  Notify(TManufacturingNotificationType::mntStarted);
}

// Takes the needed quantities from the offered stacks in list order. With a need of 5 and stacks
// of 3 and 4, the first is used up and leaves a need of 2, then the second is reduced to 2.
// Callers must have verified the items under the same lock, because a shortfall isn't reported
// here.
void TVexarisInventoryManufacturingProcess::Consume(const TVexarisInventoryCollectableArray& AItemList) {
  TTotals LNeeds = IngredientTotals(FManufacturer->Ingredients());
  for (TVexarisInventoryCollectable* LItem : Distinct(AItemList)) {
    if (!LItem->Template() || LItem->Collection() != FInventory->CollectedItems()) continue;
    auto it = LNeeds.find(LItem->Template()->Id());
    // Stacks of a template that isn't needed, or whose need is already met, are left alone, so
    // offering too much costs nothing.
    if (it == LNeeds.end() || it->second <= 0) continue;
    // Quantities are what Verify counted, so they are what is consumed.
    const std::int64_t LHave = LItem->Quantity();
    // The comparison is strict, so a stack that matches the need exactly takes the other branch
    // and leaves the inventory instead of staying with quantity zero.
    if (it->second < LHave) {
      LItem->SetQuantity(std::int32_t(LHave - it->second));
      it->second = 0;
      FInventory->NotifyItem(LItem, TListNotification::cnExtracted);
    } else {
      it->second -= LHave;
      FInventory->NotifyItem(LItem, TListNotification::cnRemoved);
      // A used-up stack is not deleted but moves to the process's own collection, where it lives
      // as long as the process. The test skips the move if the stack is no longer among the
      // collected items after the notification.
      if (LItem->Collection() == FInventory->CollectedItems()) LItem->SetCollection(FCollectables.get());
    }
  }
}

void TVexarisInventoryManufacturingProcess::Tick() {
  // A notification handler that lets timer events run could bring a second tick in here before the
  // first has ended.
  if (FIsInTimer) return;
  bool LFinished = false;
  {
    TEntryLock LLock(FInventory);
    FIsInTimer = true;
    // The test comes before the subtraction, so the process completes one tick after the time has
    // run out. Starting from 250, the ticks see 250, 150 and 50 and report processing; the fourth
    // sees -50 and completes.
    if (FManufacturingProgress <= 0) {
      Complete();
      LFinished = true;
    } else {
      Notify(TManufacturingNotificationType::mntProcessing);
    }
    // After completion this takes the value below zero, which Progress reports as 0.
    FManufacturingProgress -= TickInterval;
    // Still inside the tick, so the removal waits until the tick has returned.
    if (LFinished) FManufacturer->RemoveProcess(this);
    // Cleared last, so RemoveProcess above still sees the tick in progress and queues the removal
    // instead of destroying this object under its own timer.
    FIsInTimer = false;
  }
}

// Works as a switch: it pauses a running process and resumes a paused one. The remaining time
// isn't touched, so a resumed process goes on where it stopped. One that never had a timer, has
// finished or was aborted is ignored.
void TVexarisInventoryManufacturingProcess::Pause() {
  TEntryLock LLock(FInventory);
  if (!FManufacturingTimer || FFinished || FAborted) return;
  const bool LResume = !FManufacturingTimer->Enabled();
  FManufacturingTimer->SetEnabled(LResume);
  Notify(LResume ? TManufacturingNotificationType::mntStarted : TManufacturingNotificationType::mntPaused);
}

// Ends the process without products. Ingredients already consumed stay with the process and are
// not put back into the inventory.
void TVexarisInventoryManufacturingProcess::Abort(bool ADestroyOnFinish) {
  {
    TEntryLock LLock(FInventory);
    StopTimer();
    FManufacturingProgress = 0;
    // Set before the notification, so the handler and the destructor both find the process already
    // marked as aborted and the abort isn't sent again.
    FAborted = true;
    Notify(TManufacturingNotificationType::mntAborted);
  }
  // Done after the lock is released and as the last step, because the process may be destroyed in
  // this call and no member may be used afterwards.
  if (ADestroyOnFinish) FManufacturer->RemoveProcess(this);
}

// Finishes the process: stops the timer, collects the products and then informs the handlers. It
// doesn't remove the process; Tick asks for that.
void TVexarisInventoryManufacturingProcess::Complete() {
  TEntryLock LLock(FInventory);
  StopTimer();
  FManufacturingProgress = 0;
  // Set before the handlers run, so a process destroyed after this point doesn't report an abort
  // as well.
  FFinished = true;
  // The products are in the inventory before the completed notification goes out, so its handler
  // can already find them.
  const TVexarisInventoryCollectableArray LProducts = FManufacturer->Produce();
  Notify(TManufacturingNotificationType::mntCompleted);
  // Called once for each product that was accepted, and not at all if Collect refused them all.
  if (FManufacturer->OnProduced())
    for (TVexarisInventoryCollectable* LItem : LProducts) FManufacturer->OnProduced()(FManufacturer, this, LItem);
}

// --- Visual items --------------------------------------------------------------------------

std::string TVexarisInventoryVisualItem::GetResource(int AIndex) const {
  // Indexes 0 to 2 are the images by level of detail and 3 is the model file, in the order of the
  // tags in ToXml.
  if (AIndex < 0 || AIndex > 3) throw EArgumentOutOfRangeException("resource index " + IntToStr(AIndex));
  return FResources[std::size_t(AIndex)];
}

void TVexarisInventoryVisualItem::SetResource(int AIndex, const std::string& AValue) {
  if (AIndex < 0 || AIndex > 3) throw EArgumentOutOfRangeException("resource index " + IntToStr(AIndex));
  FResources[std::size_t(AIndex)] = AValue;
}

TVexarisXmlElement* TVexarisInventoryVisualItem::ToXml(TVexarisXmlElement* AParent) const {
  TVexarisXmlElement* LElement = AddElement(AParent, "view");
  LElement->addAttribute("id", FName);
  // The position of a tag is the resource index, so this order must match the same table in
  // FromXml; otherwise saved resources would come back in the wrong slots.
  static const char* const Tags[4] = {"image_lod_0", "image_lod_1", "image_lod_2", "model_file"};
  for (std::size_t i = 0; i < 4; ++i) AddElement(LElement, Tags[i])->setRawValue(FResources[i]);
  return LElement;
}

void TVexarisInventoryVisualItem::FromXml(const TVexarisXmlElement* ANode) {
  FName = ANode->getAttribute("id");
  static const char* const Tags[4] = {"image_lod_0", "image_lod_1", "image_lod_2", "model_file"};
  for (std::size_t i = 0; i < 4; ++i) {
    const TVexarisXmlElement* LChild = ANode->find(Tags[i]);
    // A missing element clears its slot, so a value from before the load doesn't remain.
    FResources[i] = LChild ? LChild->getRawValue() : std::string();
  }
}

void TVexarisInventoryVisualItem::Assign(const TPersistent* ASource) {
  const auto* LSource = dynamic_cast<const TVexarisInventoryVisualItem*>(ASource);
  // There is no exact type test here, so a source of a derived class is accepted too.
  if (!LSource) return TPersistent::Assign(ASource);
  FName = LSource->FName;
  FResources = LSource->FResources;
}

TPoint TVexarisInventoryVisualItemCollection::GetImageLODSize(int AIndex) const {
  static const TPoint Defaults[3] = {TPoint(24, 24), TPoint(64, 64), TPoint(128, 128)};
  if (AIndex < 0 || AIndex > 2) throw EArgumentOutOfRangeException("LOD index " + IntToStr(AIndex));
  const TPoint& LSize = FImageLODSizes[std::size_t(AIndex)];
  // A zero point means that no size was set and gives the default: 24, 64 or 128 pixels square by
  // level. Setting a zero size therefore brings the default back.
  return LSize.IsZero() ? Defaults[AIndex] : LSize;
}

void TVexarisInventoryVisualItemCollection::SetImageLODSize(int AIndex, const TPoint& AValue) {
  if (AIndex < 0 || AIndex > 2) throw EArgumentOutOfRangeException("LOD index " + IntToStr(AIndex));
  FImageLODSizes[std::size_t(AIndex)] = AValue;
}

void TVexarisInventoryVisualItemCollection::ToXml(TVexarisXmlElement* AParent) const {
  for (int i = 0; i < Count(); ++i) Items(i)->ToXml(AParent);
}

void TVexarisInventoryVisualItemCollection::FromXml(const TVexarisXmlElement* ANode) {
  Clear();
  for (const TVexarisXmlElement* LChild : ANode->nodes()) {
    if (LChild->kind() != xkDefault) continue;
    static_cast<TVexarisInventoryVisualItem*>(Add())->FromXml(LChild);
  }
}

// Swaps two items whichever way round the indexes are given.
void TVexarisInventoryVisualItemCollection::Exchange(int AIdx1, int AIdx2) {
  if (AIdx1 == AIdx2) return;
  TCollectionItem* LFirst = Items(std::min(AIdx1, AIdx2));
  TCollectionItem* LSecond = Items(std::max(AIdx1, AIdx2));
  const int LLow = LFirst->Index();
  const int LHigh = LSecond->Index();
  // The higher item moves first. In A B C D, exchanging 1 and 3 puts D at 1, giving A D B C; B has
  // slid to 2 and then moves to 3, giving A D C B. The positions are read beforehand because the
  // first move shifts the other item.
  LSecond->SetIndex(LLow);
  LFirst->SetIndex(LHigh);
}

// --- Loading cache -------------------------------------------------------------------------

void TVexarisInventoryLoadingCache::Resolve() {
  // Runs once all sections are loaded, when a template still missing is really absent from the
  // file. Such a reference keeps its null template and is logged, and the load goes on.
  for (const auto& LPending : FReferences) {
    TVexarisInventoryItemTemplate* LTemplate = FInventory->FindItemTemplate(LPending.Id);
    if (!LTemplate) {
      Log::d("<WARNING> unresolved template reference: %s", {LPending.Id});
      continue;
    }
    // Collectables and ingredients share this pending list, so the object's actual type decides
    // which setter is called.
    if (auto* LCollectable = dynamic_cast<TVexarisInventoryCollectable*>(LPending.Object))
      LCollectable->SetTemplate(LTemplate);
    else if (auto* LIngredient = dynamic_cast<TVexarisInventoryIngredient*>(LPending.Object))
      LIngredient->SetTemplate(LTemplate);
  }
  // Links that can't be resolved stay unset, so IsUpgradable answers false for collectables of
  // that template.
  for (const auto& LPending : FUpgrade) {
    TVexarisInventoryItemTemplate* LTemplate = FInventory->FindItemTemplate(LPending.Id);
    if (LTemplate)
      LPending.Object->SetUpgradeItem(LTemplate);
    else
      Log::d("<WARNING> unresolved upgrade item: %s", {LPending.Id});
  }
  for (const auto& LPending : FDowngrade) {
    TVexarisInventoryItemTemplate* LTemplate = FInventory->FindItemTemplate(LPending.Id);
    if (LTemplate)
      LPending.Object->SetDowngradeItem(LTemplate);
    else
      Log::d("<WARNING> unresolved downgrade item: %s", {LPending.Id});
  }
}

// --- The inventory -------------------------------------------------------------------------

TVexarisInventory::TVexarisInventory(TComponent* AOwner)
    : TComponent(AOwner),
      FGroups(std::make_unique<TVexarisInventoryGroupCollection>(
          this, TCollection::ItemClassOf<TVexarisInventoryGroup>())),
      FItemTemplates(std::make_unique<TVexarisInventoryItemCollection>(
          this, TCollection::ItemClassOf<TVexarisInventoryItemTemplate>())),
      FManufacturers(std::make_unique<TVexarisInventoryManufacturerCollection>(
          this, TCollection::ItemClassOf<TVexarisInventoryManufacturer>())),
      FCollectedItems(std::make_unique<TVexarisInventoryCollectablesCollection>(
          this, TCollection::ItemClassOf<TVexarisInventoryCollectable>())),
      FVisualItems(std::make_unique<TVexarisInventoryVisualItemCollection>(this)) {}

TVexarisInventory::~TVexarisInventory() {
  TLockGuard LLock(FLock);
  // Manufacturers first: their processes still point at templates and collectables.
  FManufacturers.reset();
  // Retired manufacturers may hold processes too, so they go at the same stage as the live ones.
  // The other retired entries stay until the collectables and templates that may point at them are
  // gone.
  for (auto& LItem : FRetired)
    if (dynamic_cast<TVexarisInventoryManufacturer*>(LItem.get())) LItem.reset();
  // From here on the order follows the pointers: collectables refer to templates, and templates
  // refer to groups.
  FCollectedItems.reset();
  FItemTemplates.reset();
  FGroups.reset();
  FRetired.clear();
  FVisualItems.reset();
  for (auto& LList : FImageLists) LList.reset();
}

// Takes an entry out of its collection without destroying it, and takes ownership of it. Upgrade
// links, processes and callers may still hold plain pointers to it, and these stay valid until
// Clear or the destructor. Once detached, its Inventory returns null.
void TVexarisInventory::Retire(TCollectionItem* AItem) {
  AItem->SetCollection(nullptr);
  FRetired.emplace_back(AItem);
}

void TVexarisInventory::NotifyItem(TVexarisInventoryCollectable* AItem, TListNotification AAction) {
  if (FOnItemNotify) FOnItemNotify(this, AItem, AAction);
}

void TVexarisInventory::RemoveCollectable(TVexarisInventoryCollectable* AItem) {
  // Sent before the deletion, so the handler can still read the collectable.
  NotifyItem(AItem, TListNotification::cnRemoved);
  // The handler may have dropped it already.
  if (AItem->Collection() == FCollectedItems.get()) delete AItem;
}

void TVexarisInventory::SetVisualItems(const TVexarisInventoryVisualItemCollection* AValue) {
  SetImageListsModified();
  FVisualItems->Assign(AValue);
}

// Copies by saving to memory and loading into a new inventory, so only what the XML holds is
// carried over; event handlers and the current language are not. The clone goes to this
// inventory's owner if there is one, otherwise the caller must free it.
TVexarisInventory* TVexarisInventory::Clone() {
  TLockGuard LLock(FLock);
  // Held by a smart pointer until the end, so the clone is freed if saving or loading throws.
  auto LClone = std::make_unique<TVexarisInventory>(nullptr);
  TMemoryStream LStream;
  SaveToStream(&LStream);
  // Saving leaves the position at the end of the stream, so it must be rewound before reading.
  LStream.SetPosition(0);
  LClone->LoadFromStream(&LStream);
  if (Owner()) Owner()->InsertComponent(LClone.get());
  return LClone.release();
}

// Empties the content, retired entries included, so pointers to entries from before are invalid
// afterwards. Handlers, the language and the file name stay.
void TVexarisInventory::Clear() {
  TLockGuard LLock(FLock);
  // First, because processes notify as they are destroyed and still refer to templates and
  // collectables.
  FManufacturers->Clear();
  FCollectedItems->Clear();
  FItemTemplates->Clear();
  FGroups->Clear();
  FRetired.clear();
  SetImageListsModified();
  FVisualItems->Clear();
}

std::string TVexarisInventory::GetCurrentLanguageName() const {
  TLockGuard LLock(FLock);
  return LanguageIndexToCode(FLanguage);
}

// Adds a visual item and marks the image lists for rebuilding. The name isn't checked for
// duplicates, and a search by name returns the first match.
TVexarisInventoryVisualItem* TVexarisInventory::AddVisualItem(int AIndex, const std::string& AName,
                                                              const std::string& ALOD0, const std::string& ALOD1,
                                                              const std::string& ALOD2, const std::string& AModelFile) {
  TLockGuard LLock(FLock);
  SetImageListsModified();
  auto* LItem = static_cast<TVexarisInventoryVisualItem*>(FVisualItems->Add());
  LItem->SetDisplayName(AName);
  LItem->SetResource(0, ALOD0);
  LItem->SetResource(1, ALOD1);
  LItem->SetResource(2, ALOD2);
  LItem->SetResource(3, AModelFile);
  // A negative index leaves the item at the end, and one past the end is cut back: with three
  // items after the add, index 10 becomes 2.
  if (AIndex >= 0) LItem->SetIndex(std::min(AIndex, FVisualItems->Count() - 1));
  return LItem;
}

void TVexarisInventory::RemoveVisualItem(const std::string& AName) {
  TLockGuard LLock(FLock);
  SetImageListsModified();
  // Deletes the first item with that name. An unknown name gives null, and deleting null does
  // nothing.
  delete GetVisualItemByName(AName);
}

void TVexarisInventory::ClearVisualItems() {
  TLockGuard LLock(FLock);
  SetImageListsModified();
  FVisualItems->Clear();
}

TVexarisInventoryVisualItem* TVexarisInventory::GetVisualItemByName(const std::string& AName) const {
  TLockGuard LLock(FLock);
  for (int i = 0; i < FVisualItems->Count(); ++i)
    if (FVisualItems->Items(i)->DisplayName() == AName) return FVisualItems->Items(i);
  return nullptr;
}

// Lists are not rebuilt at once; the marks make GetImageList do it when each level is next asked
// for.
void TVexarisInventory::SetImageListsModified() { FImageListsModified.fill(true); }
void TVexarisInventory::UnsetImageListsModified() { FImageListsModified.fill(false); }

void TVexarisInventory::SetImageListModified(int AIndex) {
  // An index outside the three levels is ignored here, whereas GetImageList throws for it.
  if (AIndex >= 0 && AIndex <= 2) FImageListsModified[std::size_t(AIndex)] = true;
}

void TVexarisInventory::UnsetImageListModified(int AIndex) {
  if (AIndex >= 0 && AIndex <= 2) FImageListsModified[std::size_t(AIndex)] = false;
}

bool TVexarisInventory::ImageListModified(int AIndex) const {
  return AIndex >= 0 && AIndex <= 2 && FImageListsModified[std::size_t(AIndex)];
}

namespace {

// Names from the inventory file must not climb out of the folders they are looked up in.
bool IsSafeResourceName(const std::string& AName) {
  // Compares whole path components, so "a/../b.png" is refused while "a..b.png" is accepted.
  for (const auto& LPart : std::filesystem::path(AName))
    if (LPart == "..") return false;
  return !AName.empty();
}

// Returns false just when there is no regular file by that name, which tells the caller to look
// elsewhere. A file that exists but can't be loaded counts as found: the error is logged and the
// bitmap gets the expected size.
bool LoadImage(TBitmap* ABitmap, const std::string& AFileName, const TPoint& ASize) {
  // The overload with an error code keeps file system errors from throwing, so they count as not
  // found.
  std::error_code LError;
  if (!std::filesystem::is_regular_file(AFileName, LError)) return false;
  try {
    ABitmap->LoadFromFile(AFileName);
  } catch (const Exception& E) {
    Log::d("<ERROR> image \"%s\" not loaded: %s", {AFileName, E.Message()});
    ABitmap->SetSize(ASize.X, ASize.Y);
    return true;
  }
  ResizeBitmap(ABitmap, ASize.X, ASize.Y);
  return true;
}

}  // namespace

// Returns the image list of one level, rebuilding it if it is missing or marked as modified. The
// inventory owns the list, and a rebuild destroys the earlier one, so callers should ask again
// rather than keep the pointer.
TImageList* TVexarisInventory::GetImageList(int AIndex) {
  if (AIndex < 0 || AIndex > 2) throw EArgumentOutOfRangeException("LOD index " + IntToStr(AIndex));
  std::unique_ptr<TImageList>& LList = FImageLists[std::size_t(AIndex)];
  if (LList && !FImageListsModified[std::size_t(AIndex)]) return LList.get();
  LList = std::make_unique<TImageList>(nullptr);
  for (int i = 0; i < FVisualItems->Count(); ++i) {
    TVexarisInventoryVisualItem* LItem = FVisualItems->Items(i);
    const TPoint LSize = FVisualItems->GetImageLODSize(AIndex);
    TCustomSourceItem* LSource = LList->AddSource();
    LSource->SetName(LItem->DisplayName());
    LSource->MultiResBitmap().SetWidth(LSize.X);
    LSource->MultiResBitmap().SetHeight(LSize.Y);
    TBitmap* LBitmap = LSource->MultiResBitmap().Add();
    const std::string LFile = LItem->GetResource(AIndex);
    // A handler replaces the file lookup completely: nothing is searched or logged after it.
    // Without one, the name is tried as it stands first and then relative to the inventory's
    // folder.
    if (FOnLoadResource) {
      FOnLoadResource(this, AIndex, LFile, LItem, LBitmap);
    } else if (IsSafeResourceName(LFile) && LoadImage(LBitmap, LFile, LSize)) {
    } else if (FFileName.empty() || !IsSafeResourceName(LFile)) {
      Log::d("<WARNING> [LOD #%d] visual item #%d - image not found: %s", {AIndex, i, LFile});
    } else {
      // With the file name "data/inv.xml", the resource "img/a.png" becomes "data/img/a.png". A
      // name that is just the folder "data/", as LoadFromStream can set it, gives the same result.
      const std::string LPath = (std::filesystem::path(FFileName).parent_path() / LFile).string();
      if (!LoadImage(LBitmap, LPath, LSize))
        Log::d("<WARNING> [LOD #%d] visual item #%d - image not found: %s", {AIndex, i, LPath});
    }
    // Added even when no image was found, so a position in the image list keeps matching the
    // position of the visual item.
    TLayer* LLayer = LList->AddDestination()->AddLayer();
    LLayer->SetName(LItem->DisplayName());
    LLayer->SetSourceRect(TRectF(0, 0, float(LSize.X), float(LSize.Y)));
  }
  // Cleared after the list is complete, so an exception on the way leaves the mark set and the
  // next call builds it again.
  FImageListsModified[std::size_t(AIndex)] = false;
  return LList.get();
}

// Existing ids are not checked; with a duplicate, FindItemTemplate goes on returning the first
// one.
TVexarisInventoryItemTemplate* TVexarisInventory::AddItemTemplate(const std::string& ATemplateId) {
  TLockGuard LLock(FLock);
  auto* LTemplate = static_cast<TVexarisInventoryItemTemplate*>(FItemTemplates->Add());
  LTemplate->SetId(ATemplateId);
  return LTemplate;
}

void TVexarisInventory::RemoveItemTemplate(const std::string& ATemplateId) {
  TLockGuard LLock(FLock);
  if (TVexarisInventoryItemTemplate* LTemplate = FindItemTemplate(ATemplateId)) RemoveItemTemplate(LTemplate);
}

// Removes the template and what depends on it: its collected items, its entries in the
// manufacturers' lists and its use as a dependency. A template from another inventory, or one
// already removed, is ignored.
void TVexarisInventory::RemoveItemTemplate(TVexarisInventoryItemTemplate* ATemplate) {
  TLockGuard LLock(FLock);
  if (!ATemplate || ATemplate->Collection() != FItemTemplates.get()) return;
  // Done while the template is still in place, so handlers notified of the dropped items can still
  // look it up.
  DropCollectedItem(ATemplate, true);
  for (int i = 0; i < FManufacturers->Count(); ++i) {
    TVexarisInventoryManufacturer* LMan = FManufacturers->Items(i);
    LMan->RemoveIngredient(ATemplate);
    LMan->RemoveResultItem(ATemplate);
    LMan->RemoveDependency(ATemplate);
  }
  for (int i = 0; i < FItemTemplates->Count(); ++i) FItemTemplates->Items(i)->RemoveDependency(ATemplate);
  // Retired rather than deleted, as other templates may still hold it as an upgrade or downgrade
  // link.
  Retire(ATemplate);
}

// A linear search by exact, case-sensitive id; the first match wins. The lock covers the search
// but not the use of the returned pointer afterwards.
TVexarisInventoryItemTemplate* TVexarisInventory::FindItemTemplate(const std::string& ATemplateId) const {
  TLockGuard LLock(FLock);
  for (int i = 0; i < FItemTemplates->Count(); ++i)
    if (FItemTemplates->Items(i)->Id() == ATemplateId) return FItemTemplates->Items(i);
  return nullptr;
}

// Compares the collectable's own id, which Collect sets to the template's id but which can be
// changed separately. The overload below compares the template pointer instead.
TVexarisInventoryCollectableArray TVexarisInventory::FindCollectedItems(const std::string& AId) const {
  TLockGuard LLock(FLock);
  TVexarisInventoryCollectableArray LResult;
  for (int i = 0; i < FCollectedItems->Count(); ++i)
    if (FCollectedItems->Items(i)->Id() == AId) LResult.push_back(FCollectedItems->Items(i));
  return LResult;
}

TVexarisInventoryCollectableArray TVexarisInventory::FindCollectedItems(
    const TVexarisInventoryItemTemplate* ATemplate) const {
  TLockGuard LLock(FLock);
  TVexarisInventoryCollectableArray LResult;
  for (int i = 0; i < FCollectedItems->Count(); ++i)
    if (FCollectedItems->Items(i)->Template() == ATemplate) LResult.push_back(FCollectedItems->Items(i));
  return LResult;
}

TVexarisInventoryCollectable* TVexarisInventory::FindFirstCollectedItem(const std::string& AId) const {
  TLockGuard LLock(FLock);
  for (int i = 0; i < FCollectedItems->Count(); ++i)
    if (FCollectedItems->Items(i)->Id() == AId) return FCollectedItems->Items(i);
  return nullptr;
}

TVexarisInventoryCollectable* TVexarisInventory::FindFirstCollectedItem(
    const TVexarisInventoryItemTemplate* ATemplate) const {
  TLockGuard LLock(FLock);
  for (int i = 0; i < FCollectedItems->Count(); ++i)
    if (FCollectedItems->Items(i)->Template() == ATemplate) return FCollectedItems->Items(i);
  return nullptr;
}

TVexarisInventoryGroup* TVexarisInventory::AddGroup(const std::string& AGroupId) {
  TLockGuard LLock(FLock);
  auto* LGroup = static_cast<TVexarisInventoryGroup*>(FGroups->Add());
  LGroup->SetId(AGroupId);
  return LGroup;
}

TVexarisInventoryGroup* TVexarisInventory::FindGroup(const std::string& AGroupId) const {
  TLockGuard LLock(FLock);
  for (int i = 0; i < FGroups->Count(); ++i)
    if (FGroups->Items(i)->Id() == AGroupId) return FGroups->Items(i);
  return nullptr;
}

void TVexarisInventory::RemoveGroup(const std::string& AGroupId) {
  TLockGuard LLock(FLock);
  if (TVexarisInventoryGroup* LGroup = FindGroup(AGroupId)) RemoveGroup(LGroup);
}

// The templates of the group stay and merely lose their group, so its limit and its enabled state
// no longer affect them.
void TVexarisInventory::RemoveGroup(TVexarisInventoryGroup* AGroup) {
  TLockGuard LLock(FLock);
  if (!AGroup || AGroup->Collection() != FGroups.get()) return;
  for (int i = 0; i < FItemTemplates->Count(); ++i)
    if (FItemTemplates->Items(i)->Group() == AGroup) FItemTemplates->Items(i)->SetGroup(nullptr);
  Retire(AGroup);
}

TVexarisInventoryManufacturer* TVexarisInventory::AddManufacturer(const std::string& AManId) {
  TLockGuard LLock(FLock);
  auto* LMan = static_cast<TVexarisInventoryManufacturer*>(FManufacturers->Add());
  LMan->SetId(AManId);
  return LMan;
}

TVexarisInventoryManufacturer* TVexarisInventory::FindManufacturer(const std::string& AId) const {
  TLockGuard LLock(FLock);
  for (int i = 0; i < FManufacturers->Count(); ++i)
    if (FManufacturers->Items(i)->Id() == AId) return FManufacturers->Items(i);
  return nullptr;
}

void TVexarisInventory::RemoveManufacturer(const std::string& AManId) {
  TLockGuard LLock(FLock);
  if (TVexarisInventoryManufacturer* LMan = FindManufacturer(AManId)) RemoveManufacturer(LMan);
}

void TVexarisInventory::RemoveManufacturer(TVexarisInventoryManufacturer* AMan) {
  TLockGuard LLock(FLock);
  if (!AMan || AMan->Collection() != FManufacturers.get()) return;
  // Kept alive because its processes hold a plain pointer to it and may still be running.
  Retire(AMan);
}

// --- Collecting and dropping ---------------------------------------------------------------

std::int64_t TVexarisInventory::HeldQuantity(const TVexarisInventoryItemTemplate* ATemplate) const {
  // Sums the stacks of one template in 64 bits. It takes no lock itself, so the caller must hold
  // it.
  std::int64_t LHeld = 0;
  for (int i = 0; i < FCollectedItems->Count(); ++i)
    if (FCollectedItems->Items(i)->Template() == ATemplate) LHeld += FCollectedItems->Items(i)->Quantity();
  return LHeld;
}

// A group limit of 0 means none; otherwise the smaller limit counts. Group 5 with template 10
// gives 5, group 20 with template 10 gives 10, and group 0 with template 10 gives 10. The group's
// limit is applied to each template by itself, not to the group's total.
std::int32_t TVexarisInventory::CollectLimit(const TVexarisInventoryItemTemplate* ATemplate) const {
  const std::int32_t LGroupLimit = ATemplate->Group() ? ATemplate->Group()->MaxQuantity() : 0;
  if (LGroupLimit != 0) return std::min(LGroupLimit, ATemplate->MaxQuantity());
  return ATemplate->MaxQuantity();
}

TVexarisInventoryCollectState TVexarisInventory::IsCollectable(const std::string& ATemplateId,
                                                               std::uint32_t ACount) const {
  TLockGuard LLock(FLock);
  return IsCollectable(FindItemTemplate(ATemplateId), ACount);
}

// Tests whether ACount more units may be collected, without changing anything. The order of the
// tests decides which state is reported when several apply: a disabled template that is also full
// comes back as Disabled.
TVexarisInventoryCollectState TVexarisInventory::IsCollectable(const TVexarisInventoryItemTemplate* ATemplate,
                                                               std::uint32_t ACount) const {
  using S = TVexarisInventoryCollectState;
  TLockGuard LLock(FLock);
  if (!ATemplate) return S::NotFound;
  if (!ATemplate->Enabled()) return S::Disabled;
  if (ATemplate->Group() && !ATemplate->Group()->Enabled()) return S::Disabled;
  // The count takes part: no collect may carry the held quantity past the limit, nor past
  // what one quantity can hold.
  const std::int64_t LHeld = HeldQuantity(ATemplate);
  // The unsigned count is widened before adding, so even its largest value can't wrap.
  const std::int64_t LAfter = LHeld + std::int64_t(ACount);
  // Applies to templates without a limit too, and lets Collect cast the count to a signed 32-bit
  // value without loss.
  if (LAfter > std::numeric_limits<std::int32_t>::max()) return S::QuantityExceeded;
  const std::int32_t LLimit = CollectLimit(ATemplate);
  // With a limit of 10 and 8 held, 2 more are allowed and 3 are not; a request is never filled in
  // part. The first comparison also refuses a count of zero when the limit is already reached.
  if (LLimit > 0 && (LHeld >= LLimit || LAfter > LLimit)) return S::QuantityExceeded;
  for (const auto& LEntry : ATemplate->Dependency()) {
    std::int64_t LHave = 0;
    if (LEntry->Template()) LHave = HeldQuantity(LEntry->Template());
    // Dependencies must be held at the moment of collecting, but they are not used up. An entry
    // without a template has nothing held and fails for a positive quantity.
    if (LHave < LEntry->Quantity()) return S::Missing;
  }
  return S::Allowed;
}

TVexarisInventoryCollectable* TVexarisInventory::Collect(const std::string& ATemplateId) {
  TLockGuard LLock(FLock);
  TVexarisInventoryCollectState LState;
  TVexarisInventoryCollectable* LResult = Collect(FindItemTemplate(ATemplateId), LState);
  return LState == TVexarisInventoryCollectState::Collected ? LResult : nullptr;
}

TVexarisInventoryCollectable* TVexarisInventory::Collect(TVexarisInventoryItemTemplate* ATemplate,
                                                         TVexarisInventoryCollectState& AState) {
  return Collect(ATemplate, 1, AState);
}

// The one place where units enter the collected list, used by the other overloads, Build and
// Produce. It returns the stack that holds the new units, or null with the reason in AState, which
// is set on each path.
TVexarisInventoryCollectable* TVexarisInventory::Collect(TVexarisInventoryItemTemplate* ATemplate,
                                                         std::uint32_t ACount, TVexarisInventoryCollectState& AState) {
  TLockGuard LLock(FLock);
  AState = TVexarisInventoryCollectState::None;
  if (!ATemplate) {
    AState = TVexarisInventoryCollectState::NotFound;
    return nullptr;
  }
  AState = IsCollectable(ATemplate, ACount);
  if (AState != TVexarisInventoryCollectState::Allowed) return nullptr;
  // Units of a pooled template join its first stack. For other templates each call makes a new
  // collectable, which takes the whole count: collecting 5 gives one collectable with quantity 5,
  // not five of them.
  TVexarisInventoryCollectable* LResult = ATemplate->IsPooled() ? FindFirstCollectedItem(ATemplate) : nullptr;
  if (LResult) {
    // The sum can't overflow, because IsCollectable has checked the total held quantity against
    // the 32-bit maximum.
    LResult->SetQuantity(LResult->Quantity() + std::int32_t(ACount));
  } else {
    LResult = static_cast<TVexarisInventoryCollectable*>(FCollectedItems->Add());
    LResult->SetTemplate(ATemplate);
    LResult->SetId(ATemplate->Id());
    LResult->SetQuantity(std::int32_t(ACount));
    LResult->SetWeight(ATemplate->Weight());
    // Sent after the fields are filled in, so the handler sees a complete collectable. A stack
    // that merely grows sends no notification.
    NotifyItem(LResult, TListNotification::cnAdded);
  }
  AState = TVexarisInventoryCollectState::Collected;
  return LResult;
}

void TVexarisInventory::DropCollectedItem(const std::string& AItem, bool ADropAll) {
  if (TVexarisInventoryItemTemplate* LTemplate = FindItemTemplate(AItem)) DropCollectedItem(LTemplate, ADropAll);
}

// Drops ACount units, or the whole collectable for -1. From a pooled stack of 5, dropping 2 leaves
// 3 and reports cnExtracted, while dropping 5 or more removes it. Collectables of templates that
// aren't pooled go as a whole whatever the count.
void TVexarisInventory::DropCollectedItem(TVexarisInventoryCollectable* AItem, std::int32_t ACount) {
  TLockGuard LLock(FLock);
  if (!AItem || AItem->Collection() != FCollectedItems.get()) return;
  // Counts below -1 have no meaning, and subtracting them would make the stack grow.
  if (ACount < -1) return;
  if (AItem->Template() && AItem->Template()->IsPooled() && ACount != -1) {
    AItem->SetQuantity(ACount >= AItem->Quantity() ? 0 : AItem->Quantity() - ACount);
    if (AItem->Quantity() > 0) {
      NotifyItem(AItem, TListNotification::cnExtracted);
      return;
    }
  }
  RemoveCollectable(AItem);
}

void TVexarisInventory::DropCollectedItem(const TVexarisInventoryItemTemplate* ATemplate, bool ADropAll) {
  TLockGuard LLock(FLock);
  // The items are gathered first, because removing them changes the collection that would
  // otherwise be walked.
  TVexarisInventoryCollectableArray LItems;
  if (ADropAll) {
    LItems = FindCollectedItems(ATemplate);
  } else if (TVexarisInventoryCollectable* LFirst = FindFirstCollectedItem(ATemplate)) {
    LItems.push_back(LFirst);
  }
  for (TVexarisInventoryCollectable* LItem : LItems)
    if (LItem->Collection() == FCollectedItems.get()) RemoveCollectable(LItem);
}

// --- Manufacturing -------------------------------------------------------------------------

TVexarisInventoryManufacturer* TVexarisInventory::GetSuitableManufacturer(
    const TVexarisInventoryCollectableArray& AItemList) const {
  TLockGuard LLock(FLock);
  for (int i = 0; i < FManufacturers->Count(); ++i) {
    TVexarisInventoryManufacturer* LMan = FManufacturers->Items(i);
    // The first enabled manufacturer in collection order wins, so that order sets the priority
    // when several would fit the items.
    if (LMan->Enabled() && LMan->Verify(AItemList)) return LMan;
  }
  return nullptr;
}

std::vector<TVexarisInventoryManufacturer*> TVexarisInventory::GetSuitableManufacturers(
    const TVexarisInventoryCollectableArray& AItemList) const {
  TLockGuard LLock(FLock);
  std::vector<TVexarisInventoryManufacturer*> LResult;
  for (int i = 0; i < FManufacturers->Count(); ++i) {
    TVexarisInventoryManufacturer* LMan = FManufacturers->Items(i);
    if (LMan->Enabled() && LMan->Verify(AItemList)) LResult.push_back(LMan);
  }
  return LResult;
}

TVexarisInventoryManufacturingProcess* TVexarisInventory::Manufacture(
    const TVexarisInventoryCollectableArray& AItemList) {
  // The lock is released between this search and the start, so the manufacturer may no longer fit
  // by then; Start verifies again and returns null in that case.
  TVexarisInventoryManufacturer* LMan = GetSuitableManufacturer(AItemList);
  return LMan ? DoManufacture(LMan, AItemList) : nullptr;
}

TVexarisInventoryManufacturingProcess* TVexarisInventory::Manufacture(
    TVexarisInventoryManufacturer* AManufacturer, const TVexarisInventoryCollectableArray& AItemList) {
  // The manufacturer's own Start doesn't look at the enabled state, so a manufacturer picked by
  // the caller has to be tested here. The other overload gets one that GetSuitableManufacturer has
  // already tested.
  if (!AManufacturer || AItemList.empty() || !AManufacturer->Enabled()) return nullptr;
  return AManufacturer->Start(AItemList);
}

TVexarisInventoryManufacturingProcess* TVexarisInventory::DoManufacture(
    TVexarisInventoryManufacturer* AManufacturer, const TVexarisInventoryCollectableArray& AItemList) {
  if (!AManufacturer || AItemList.empty()) return nullptr;
  return AManufacturer->Start(AItemList);
}

// Runs an upgrade or downgrade as ordinary manufacturing with one unit of the template as
// ingredient and one unit of the target as result. A stack of 5 is thus reduced to 4, and the
// product is subject to the usual limits.
TVexarisInventoryManufacturingProcess* TVexarisInventory::Convert(TVexarisInventoryCollectable* AItem, bool AUpgrade) {
  if (!AItem || !(AUpgrade ? AItem->IsUpgradable() : AItem->IsDowngradable())) return nullptr;
  TLockGuard LLock(FLock);
  TVexarisInventoryItemTemplate* LTemplate = AItem->Template();
  // The manufacturer is made on first use and then found again by this id, for example
  // "sword-Upgrade". One already loaded under the same id is used as it is.
  const std::string LId = LTemplate->Id() + (AUpgrade ? "-Upgrade" : "-Downgrade");
  TVexarisInventoryManufacturer* LMan = FindManufacturer(LId);
  if (!LMan) {
    LMan = AddManufacturer(LId);
    LMan->SetKind(AUpgrade ? TManufacturingProcessKind::Upgrading : TManufacturingProcessKind::Downgrading);
    LMan->AddIngredient(LTemplate, 1);
    LMan->AddResultItem(AUpgrade ? LTemplate->UpgradeItem() : LTemplate->DowngradeItem(), 1);
  }
  return LMan->Start({AItem});
}

TVexarisInventoryManufacturingProcess* TVexarisInventory::Upgrade(TVexarisInventoryCollectable* AItem) {
  return Convert(AItem, true);
}

TVexarisInventoryManufacturingProcess* TVexarisInventory::Downgrade(TVexarisInventoryCollectable* AItem) {
  return Convert(AItem, false);
}

// --- Files ---------------------------------------------------------------------------------

void TVexarisInventory::SaveToFile(const std::string& AFilename) {
  // The document is built in memory first, so an error while building it happens before any file
  // is touched.
  TMemoryStream LStream;
  SaveToStream(&LStream);
  // Written beside the target and then renamed over it, so a write that fails halfway leaves the
  // existing file intact.
  const std::string LTemp = AFilename + ".tmp";
  try {
    {
      // The inner block closes the file before the rename, which could otherwise fail on an open
      // file or miss buffered data.
      TFileStream LFile(LTemp, fmCreate);
      LFile.WriteBuffer(LStream.Memory(), LStream.Size());
    }
    std::filesystem::rename(LTemp, AFilename);
  } catch (...) {
    std::error_code LError;
    // The error code version doesn't throw, so a failed clean-up can't hide the exception that is
    // passed on below.
    std::filesystem::remove(LTemp, LError);
    throw;
  }
}

void TVexarisInventory::SaveToStream(TStream* AStream) {
  TLockGuard LLock(FLock);
  TVexarisXmlDocument LDocument;
  LDocument.setFormat(TFormatSettings::Create());
  // The XML declaration is the root node here, with the inventory element as its child.
  // LoadFromStream expects this shape and rejects a root of another kind.
  std::unique_ptr<TVexarisXmlElement> LRoot = TVexarisXmlElement::CreateDetached(&LDocument, nullptr, "", "xml");
  LRoot->setKind(xkDocument);
  LRoot->addAttribute("version", "1.0");
  LRoot->addAttribute("encoding", "UTF-8");
  // The pointer is taken before ownership moves to the document, as the smart pointer is empty
  // afterwards.
  TVexarisXmlElement* LDeclaration = LRoot.get();
  LDocument.setRoot(std::move(LRoot));

  TVexarisXmlElement* LInventory = AddElement(LDeclaration, "inventory");
  // Just the folder is stored, with its slash: "data/inv.xml" gives "data/", and a name without a
  // slash gives an empty path, which loading ignores.
  std::string LPath;
  if (const auto LSlash = FFileName.find_last_of('/'); LSlash != std::string::npos)
    LPath = FFileName.substr(0, LSlash + 1);
  LInventory->addAttribute("path", LPath);
  // The sections are found by name on loading, so their order in the file is free; it is the order
  // of reading that matters.
  FVisualItems->ToXml(AddElement(LInventory, "visual_items"));
  FGroups->ToXml(AddElement(LInventory, "groups"));
  FItemTemplates->ToXml(AddElement(LInventory, "templates"));
  FManufacturers->ToXml(AddElement(LInventory, "manufacturers"));
  FCollectedItems->ToXml(AddElement(LInventory, "items"));
  LDocument.saveToStream(AStream, true);
}

void TVexarisInventory::LoadFromFile(const std::string& AFilename) {
  TFileStream LFile(AFilename, fmOpenRead | fmShareDenyNone);
  const std::string LPrevious = FFileName;
  // Set before loading, because LoadFromStream uses it as the base for finding images unless the
  // file names a path of its own. If the load fails, the previous name is put back.
  FFileName = AFilename;
  try {
    LoadFromStream(&LFile);
  } catch (...) {
    FFileName = LPrevious;
    throw;
  }
}

void TVexarisInventory::LoadFromStream(TStream* AStream) {
  // Read into a fresh inventory first, so a bad file leaves this one as it was.
  TVexarisInventory LLoaded(nullptr);
  // The temporary inventory starts with the current name, so loading from a stream without a path
  // attribute keeps it.
  LLoaded.FFileName = FFileName;
  {
    TVexarisXmlDocument LDocument;
    LDocument.setFormat(TFormatSettings::Create());
    LDocument.loadFromStream(AStream);
    // Only a document with a declaration has a root to look in.
    const TVexarisXmlElement* LRoot = LDocument.root();
    const TVexarisXmlElement* LInventory = LRoot && LRoot->kind() == xkDocument ? LRoot->find("inventory") : nullptr;
    if (!LInventory) throw Exception("missing \"inventory\" tag in xml");
    // A stored path replaces the whole file name, not just its folder, so afterwards FFileName may
    // hold a folder alone.
    if (const std::string LPath = LInventory->getAttribute("path"); !LPath.empty()) LLoaded.FFileName = LPath;
    TVexarisInventoryLoadingCache LCache(&LLoaded);
    // The reading order matters from here: templates look up their groups at once and have no
    // second chance, and manufacturers and items look up templates. Template references that still
    // fail are left to the cache.
    if (const TVexarisXmlElement* LNode = LInventory->find("visual_items")) LLoaded.FVisualItems->FromXml(LNode);
    if (const TVexarisXmlElement* LNode = LInventory->find("groups")) LLoaded.FGroups->FromXml(LNode, &LCache);
    if (const TVexarisXmlElement* LNode = LInventory->find("templates")) LLoaded.FItemTemplates->FromXml(LNode, &LCache);
    if (const TVexarisXmlElement* LNode = LInventory->find("manufacturers"))
      LLoaded.FManufacturers->FromXml(LNode, &LCache);
    if (const TVexarisXmlElement* LNode = LInventory->find("items")) LLoaded.FCollectedItems->FromXml(LNode, &LCache);
    // Must come after all sections and before the content is moved, because the cache looks
    // templates up in the temporary inventory.
    LCache.Resolve();
  }
  // Reached only if nothing above threw, so this is the first step that changes the present
  // content.
  TakeContentOf(&LLoaded);
}

// Replaces the content with the source's and leaves the source's collections empty. The objects
// themselves move, so the pointers between collectables, templates, groups and manufacturers stay
// valid without another lookup.
void TVexarisInventory::TakeContentOf(TVexarisInventory* ASource) {
  TLockGuard LLock(FLock);
  Clear();
  // Changing an item's collection takes it out of the old one, so index 0 is always the next item
  // to move and the loop ends when none are left. Taking them from the front keeps their order,
  // which visual items need because they are addressed by position.
  auto LMove = [](TCollection* AFrom, TCollection* ATo) {
    while (AFrom->Count() > 0) AFrom->Items(0)->SetCollection(ATo);
  };
  LMove(ASource->FVisualItems.get(), FVisualItems.get());
  LMove(ASource->FGroups.get(), FGroups.get());
  LMove(ASource->FItemTemplates.get(), FItemTemplates.get());
  LMove(ASource->FManufacturers.get(), FManufacturers.get());
  LMove(ASource->FCollectedItems.get(), FCollectedItems.get());
  FFileName = ASource->FFileName;
  // The cached lists were built from the old visual items, so they have to be built again when
  // next asked for.
  SetImageListsModified();
}

}  // namespace Vexaris
