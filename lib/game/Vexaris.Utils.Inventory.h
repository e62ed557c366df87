#pragma once
// The inventory: item templates (what can be collected, with limits, pooling and
// dependencies), groups of templates, the collected items, manufacturers (recipes that run as
// timed processes on the main thread) and visual items (names with image and model files),
// stored as one XML file.
//
// All entries are collection items owned by their collection. Ids are not unique; every
// look-up returns the first match. One re-entrant lock per inventory guards the inventory and
// everything in it, so there is no second lock whose order could be got wrong; the component
// is driven from the main thread, where the manufacturing timers tick too.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "rtl/Collections.h"
#include "rtl/Components.h"
#include "rtl/Locks.h"
#include "rtl/Types.h"
#include "rtl/Value.h"
#include "game/Vexaris.Utils.Language.h"
#include "game/Vexaris.Utils.Parameters.h"

namespace Vexaris {

class TBitmap;
class TImageList;
class TStream;
class TTimer;
class TVexarisXmlElement;
class TVexarisInventory;
class TVexarisInventoryGroup;
class TVexarisInventoryItemTemplate;
class TVexarisInventoryCollectable;
class TVexarisInventoryManufacturer;
class TVexarisInventoryManufacturingProcess;
class TVexarisInventoryVisualItem;
class TVexarisInventoryLoadingCache;

namespace Detail {
struct TInventoryState;
class TInventoryCall;
}  // namespace Detail

// The run-time library's notification kinds of generic lists; the inventory sends cnAdded,
// cnExtracted and cnRemoved.
enum class TListNotification : std::uint8_t { cnAdding, cnAdded, cnExtracting, cnExtracted, cnDeleting, cnRemoved };

enum class TVexarisInventoryCollectState : std::uint8_t {
  None,
  Allowed,
  Collected,
  QuantityExceeded,
  Disabled,
  NotFound,
  Missing
};

enum class TManufacturingProcessKind : std::uint8_t { NewItem, Upgrading, Downgrading };
// A manufacturer's Kind is stored in forms by name.
VEXARIS_ENUM_NAMES(TManufacturingProcessKind, "NewItem", "Upgrading", "Downgrading");
enum class TManufacturingNotificationType : std::uint8_t { mntStarted, mntPaused, mntAborted, mntCompleted, mntProcessing };

using TVexarisInventoryCollectableArray = std::vector<TVexarisInventoryCollectable*>;

using TOnInventoryItemNotify =
    std::function<void(TVexarisInventory* AInventory, TVexarisInventoryCollectable* AItem, TListNotification AAction)>;
using TOnInventoryAddManufacturing =
    std::function<void(TVexarisInventory* AInventory, TVexarisInventoryManufacturingProcess* AProcess)>;
using TOnInventoryLoadResource =
    std::function<void(TVexarisInventory* AInventory, std::int32_t AResIdx, const std::string& AResource,
                       TVexarisInventoryVisualItem* AItem, TBitmap* ADestBitmap)>;
using TOnManufacturingNotify = std::function<void(TVexarisInventoryManufacturer* AManufacturer,
                                                  TVexarisInventoryManufacturingProcess* AProcess,
                                                  TManufacturingNotificationType AType)>;
using TOnManufacturingProduced =
    std::function<void(TVexarisInventoryManufacturer* AManufacturer, TVexarisInventoryManufacturingProcess* AProcess,
                       TVexarisInventoryCollectable* AItem)>;

// ---------------------------------------------------------------------------------------------
// Names and parameters with their XML forms

class TVexarisInventoryLanguageMap : public TVexarisLanguageMap {
public:
  using TVexarisLanguageMap::ToXml;
  // A "name" element with one "lang" element (CDATA text) per entry.
  virtual TVexarisXmlElement* ToXml(TVexarisXmlElement* AParent) const;
  void FromXml(const TVexarisXmlElement* ANode) override;
};

class TVexarisInventoryParameters : public TVexarisParametersMap {
public:
  // A "params" element with one "param" (attribute "id", value as text) per entry.
  virtual TVexarisXmlElement* ToXml(TVexarisXmlElement* AParent) const;
  // Replaces the contents with the "param" children that carry an "id".
  virtual void FromXml(const TVexarisXmlElement* ANode);
};

// ---------------------------------------------------------------------------------------------
// Ingredients

class TVexarisInventoryIngredient : public TObject {
public:
  TVexarisInventoryIngredient(TVexarisInventoryItemTemplate* ATemplate, std::int32_t AQuantity)
      : FTemplate(ATemplate), FQuantity(AQuantity) {}
  TVexarisInventoryItemTemplate* Template() const { return FTemplate; }
  void SetTemplate(TVexarisInventoryItemTemplate* AValue) { FTemplate = AValue; }
  std::int32_t Quantity() const { return FQuantity; }
  void SetQuantity(std::int32_t AValue) { FQuantity = AValue; }

  // An "in" element.
  virtual TVexarisXmlElement* ToXml(TVexarisXmlElement* AParent) const;
  virtual void FromXml(const TVexarisXmlElement* ANode, TVexarisInventoryLoadingCache* ACache);

private:
  TVexarisInventoryItemTemplate* FTemplate;
  std::int32_t FQuantity;
};

class TVexarisInventoryCustomIngredientList {
public:
  virtual ~TVexarisInventoryCustomIngredientList() = default;
  TVexarisInventoryCustomIngredientList() = default;
  TVexarisInventoryCustomIngredientList(const TVexarisInventoryCustomIngredientList&) = delete;
  TVexarisInventoryCustomIngredientList& operator=(const TVexarisInventoryCustomIngredientList&) = delete;

  int Count() const { return int(FItems.size()); }
  TVexarisInventoryIngredient* Items(int AIndex) const { return FItems.at(std::size_t(AIndex)).get(); }
  TVexarisInventoryIngredient* Add(TVexarisInventoryItemTemplate* ATemplate, std::int32_t AQuantity);
  // Deletes every entry of that template.
  void RemoveTemplate(const TVexarisInventoryItemTemplate* ATemplate);
  void Clear() { FItems.clear(); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

  // Copies of ASource's entries; nullptr leaves the list empty.
  virtual void Assign(const TVexarisInventoryCustomIngredientList* ASource);
  // An element ATagName with one "in" per entry.
  virtual TVexarisXmlElement* ToXml(const std::string& ATagName, TVexarisXmlElement* AParent) const;
  // Appends one entry per element child, whatever its name.
  virtual void FromXml(const TVexarisXmlElement* ANode, TVexarisInventoryLoadingCache* ACache);

private:
  std::vector<std::unique_ptr<TVexarisInventoryIngredient>> FItems;
};

class TVexarisInventoryIngredientList : public TVexarisInventoryCustomIngredientList {};
class TVexarisInventoryDependencyList : public TVexarisInventoryCustomIngredientList {};
class TVexarisInventoryResultItemList : public TVexarisInventoryCustomIngredientList {};

// ---------------------------------------------------------------------------------------------
// Collections

class TVexarisInventoryCustomCollection : public TOwnedCollection {
public:
  TVexarisInventoryCustomCollection(TPersistent* AOwner, TItemClass AItemClass)
      : TOwnedCollection(AOwner, std::move(AItemClass)) {}
  // The owner; raises EInvalidCast when it is not an inventory.
  virtual TVexarisInventory* GetInventory() const;
  // One element per entry under AParent.
  virtual void ToXml(TVexarisXmlElement* AParent) const;
  // Empties the collection, then reads one entry per element child.
  virtual void FromXml(const TVexarisXmlElement* ANode, TVexarisInventoryLoadingCache* ACache);
};

class TVexarisInventoryItemCollection : public TVexarisInventoryCustomCollection {
public:
  using TVexarisInventoryCustomCollection::TVexarisInventoryCustomCollection;
  TVexarisInventoryItemTemplate* Items(int AIndex) const;
};

class TVexarisInventoryCollectablesCollection : public TVexarisInventoryItemCollection {
public:
  using TVexarisInventoryItemCollection::TVexarisInventoryItemCollection;
  TVexarisInventoryCollectable* Items(int AIndex) const;
  TVexarisInventoryCollectableArray ToArray() const;
};

class TVexarisInventoryGroupCollection : public TVexarisInventoryCustomCollection {
public:
  using TVexarisInventoryCustomCollection::TVexarisInventoryCustomCollection;
  TVexarisInventoryGroup* Items(int AIndex) const;
};

class TVexarisInventoryManufacturerCollection : public TVexarisInventoryCustomCollection {
public:
  using TVexarisInventoryCustomCollection::TVexarisInventoryCustomCollection;
  TVexarisInventoryManufacturer* Items(int AIndex) const;
};

// ---------------------------------------------------------------------------------------------
// Entries

class TVexarisInventoryCustomItem : public TCollectionItem {
public:
  explicit TVexarisInventoryCustomItem(TCollection* ACollection);

  const std::string& Id() const { return FId; }
  void SetId(const std::string& AValue) { FId = AValue; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue) { FEnabled = AValue; }
  const TValue& Data() const { return FData; }
  void SetData(const TValue& AValue) { FData = AValue; }
  TVexarisInventoryLanguageMap& Name() { return FName; }
  const TVexarisInventoryLanguageMap& Name() const { return FName; }
  // The inventory of the collection the entry is in; nullptr when detached.
  TVexarisInventory* Inventory() const;

  // The entry's XML element name.
  virtual std::string GetIdentifier() const = 0;
  // The name in the inventory's current language; empty when there is none.
  virtual std::string GetCurrentName() const;
  virtual TVexarisXmlElement* ToXml(TVexarisXmlElement* AParent) const;
  virtual void FromXml(const TVexarisXmlElement* ANode, TVexarisInventoryLoadingCache* ACache);

  // From an entry of the same class; anything else raises EConvertError.
  void Assign(const TPersistent* ASource) override;
  // Streams "NameMap" (always).
  void DefineProperties(TFiler& AFiler) override;

private:
  std::string FId;
  TVexarisInventoryLanguageMap FName;
  bool FEnabled = true;
  TValue FData;
};

class TVexarisInventoryItem : public TVexarisInventoryCustomItem {
public:
  using TVexarisInventoryCustomItem::TVexarisInventoryCustomItem;

  TVexarisInventoryParameters& Parameters() { return FParameters; }
  const TVexarisInventoryParameters& Parameters() const { return FParameters; }
  virtual void SetParameters(const TVexarisInventoryParameters* AValue);

  std::string GetIdentifier() const override { return "item"; }
  TVexarisXmlElement* ToXml(TVexarisXmlElement* AParent) const override;
  void FromXml(const TVexarisXmlElement* ANode, TVexarisInventoryLoadingCache* ACache) override;
  void Assign(const TPersistent* ASource) override;
  // Streams "ParameterMap" (always) after the inherited properties.
  void DefineProperties(TFiler& AFiler) override;

private:
  TVexarisInventoryParameters FParameters;
};

class TVexarisInventoryItemTemplate : public TVexarisInventoryItem {
public:
  using TVexarisInventoryItem::TVexarisInventoryItem;

  virtual TVexarisInventoryGroup* GetGroup() const { return FGroup; }
  virtual void SetGroup(TVexarisInventoryGroup* AValue) { FGroup = AValue; }
  virtual TVexarisInventoryItemTemplate* GetUpgradeItem() const { return FUpgradeItem; }
  virtual void SetUpgradeItem(TVexarisInventoryItemTemplate* AValue) { FUpgradeItem = AValue; }
  virtual TVexarisInventoryItemTemplate* GetDowngradeItem() const { return FDowngradeItem; }
  virtual void SetDowngradeItem(TVexarisInventoryItemTemplate* AValue) { FDowngradeItem = AValue; }
  TVexarisInventoryGroup* Group() const { return GetGroup(); }
  TVexarisInventoryItemTemplate* UpgradeItem() const { return GetUpgradeItem(); }
  TVexarisInventoryItemTemplate* DowngradeItem() const { return GetDowngradeItem(); }

  std::int32_t MaxQuantity() const { return FMaxQuantity; }
  void SetMaxQuantity(std::int32_t AValue) { FMaxQuantity = AValue; }
  float Weight() const { return FWeight; }
  void SetWeight(float AValue) { FWeight = AValue; }
  float MaxWeight() const { return FMaxWeight; }
  void SetMaxWeight(float AValue) { FMaxWeight = AValue; }
  bool IsPooled() const { return FIsPooled; }
  void SetIsPooled(bool AValue) { FIsPooled = AValue; }
  std::int32_t ImageIndex() const { return FImageIndex; }
  void SetImageIndex(std::int32_t AValue) { FImageIndex = AValue; }
  const TVexarisInventoryDependencyList& Dependency() const { return FDependency; }
  virtual void SetDependency(const TVexarisInventoryDependencyList* AValue);

  // Collects one of this template; the collectable, or nullptr when refused.
  virtual TVexarisInventoryCollectable* Build();
  // nullptr when no template has the id.
  virtual TVexarisInventoryIngredient* AddDependency(const std::string& ATemplateId, std::int32_t AQuantity);
  virtual TVexarisInventoryIngredient* AddDependency(TVexarisInventoryItemTemplate* ATemplate, std::int32_t AQuantity);
  virtual void RemoveDependency(const std::string& ATemplateId);
  virtual void RemoveDependency(const TVexarisInventoryItemTemplate* ATemplate);
  virtual void ClearDependencies();

  std::string GetIdentifier() const override { return "template"; }
  TVexarisXmlElement* ToXml(TVexarisXmlElement* AParent) const override;
  void FromXml(const TVexarisXmlElement* ANode, TVexarisInventoryLoadingCache* ACache) override;
  void Assign(const TPersistent* ASource) override;
  // Streams "GroupID", "UpgradeItemID" and "DowngradeItemID" (each when set); read ids are
  // resolved when the inventory has been read (TVexarisInventory::LateResolve).
  void DefineProperties(TFiler& AFiler) override;

private:
  TVexarisInventoryGroup* FGroup = nullptr;
  std::int32_t FMaxQuantity = 10;
  float FWeight = 0.5f;
  float FMaxWeight = 5.0f;
  bool FIsPooled = true;
  TVexarisInventoryDependencyList FDependency;
  TVexarisInventoryItemTemplate* FUpgradeItem = nullptr;
  TVexarisInventoryItemTemplate* FDowngradeItem = nullptr;
  std::int32_t FImageIndex = -1;
};

class TVexarisInventoryCollectable : public TVexarisInventoryItem {
public:
  using TVexarisInventoryItem::TVexarisInventoryItem;

  TVexarisInventoryItemTemplate* Template() const { return FTemplate; }
  void SetTemplate(TVexarisInventoryItemTemplate* AValue) { FTemplate = AValue; }
  std::int32_t Quantity() const { return FQuantity; }
  void SetQuantity(std::int32_t AValue) { FQuantity = AValue; }
  float Weight() const { return FWeight; }
  void SetWeight(float AValue) { FWeight = AValue; }

  virtual bool IsUpgradable() const;
  virtual bool IsDowngradable() const;

  // Its own name, else its template's.
  std::string GetCurrentName() const override;
  std::string GetIdentifier() const override { return "collectable"; }
  TVexarisXmlElement* ToXml(TVexarisXmlElement* AParent) const override;
  void FromXml(const TVexarisXmlElement* ANode, TVexarisInventoryLoadingCache* ACache) override;
  // Template, Quantity and Weight stay the target's own.
  void Assign(const TPersistent* ASource) override;
  // Streams "TemplateID" (when set), resolved like a template's ids.
  void DefineProperties(TFiler& AFiler) override;

private:
  TVexarisInventoryItemTemplate* FTemplate = nullptr;
  std::int32_t FQuantity = 1;
  float FWeight = 0;
};

class TVexarisInventoryGroup : public TVexarisInventoryCustomItem {
public:
  using TVexarisInventoryCustomItem::TVexarisInventoryCustomItem;

  std::int32_t MaxQuantity() const { return FMaxQuantity; }
  void SetMaxQuantity(std::int32_t AValue) { FMaxQuantity = AValue; }
  float MaxWeight() const { return FMaxWeight; }
  void SetMaxWeight(float AValue) { FMaxWeight = AValue; }
  // Collectables (entries, not quantities) whose template is in this group.
  virtual std::int32_t CountCollectables() const;

  std::string GetIdentifier() const override { return "group"; }
  TVexarisXmlElement* ToXml(TVexarisXmlElement* AParent) const override;
  void FromXml(const TVexarisXmlElement* ANode, TVexarisInventoryLoadingCache* ACache) override;
  void Assign(const TPersistent* ASource) override;

private:
  std::int32_t FMaxQuantity = 0;
  float FMaxWeight = 0;
};

class TVexarisInventoryManufacturer : public TVexarisInventoryCustomItem {
public:
  explicit TVexarisInventoryManufacturer(TCollection* ACollection);
  ~TVexarisInventoryManufacturer() override;

  const TVexarisInventoryIngredientList& Ingredients() const { return FIngredients; }
  const TVexarisInventoryDependencyList& Dependency() const { return FDependency; }
  const TVexarisInventoryResultItemList& ResultItems() const { return FResultItems; }
  TManufacturingProcessKind Kind() const { return FKind; }
  void SetKind(TManufacturingProcessKind AValue) { FKind = AValue; }
  std::int32_t TimeNeeded() const { return FTimeNeeded; }
  void SetTimeNeeded(std::int32_t AValue) { FTimeNeeded = AValue; }
  int ProcessCount() const { return int(FProcesses.size()); }
  TVexarisInventoryManufacturingProcess* Processes(int AIndex) const { return FProcesses.at(std::size_t(AIndex)).get(); }
  const TOnManufacturingNotify& OnNotify() const { return FOnNotify; }
  void SetOnNotify(TOnManufacturingNotify AValue) { FOnNotify = std::move(AValue); }
  const TOnManufacturingProduced& OnProduced() const { return FOnProduced; }
  void SetOnProduced(TOnManufacturingProduced AValue) { FOnProduced = std::move(AValue); }

  virtual void SetIngredients(const TVexarisInventoryIngredientList* AValue);
  virtual void SetDependency(const TVexarisInventoryDependencyList* AValue);
  virtual void SetResultItems(const TVexarisInventoryResultItemList* AValue);
  // Takes the process out of the list and destroys it; while a call of the inventory is on the
  // stack (the process's own tick among them) the destruction waits until that call has returned.
  virtual void RemoveProcess(TVexarisInventoryManufacturingProcess* AProcess);
  virtual bool CheckDependency() const;
  virtual bool Verify(const TVexarisInventoryCollectableArray& AItemList) const;
  virtual void AddIngredient(const std::string& ATemplateId, std::int32_t AQuantity);
  virtual void AddIngredient(TVexarisInventoryItemTemplate* ATemplate, std::int32_t AQuantity);
  virtual void RemoveIngredient(const std::string& ATemplateId);
  virtual void RemoveIngredient(const TVexarisInventoryItemTemplate* ATemplate);
  virtual void AddDependency(const std::string& ATemplateId, std::int32_t AQuantity);
  virtual void AddDependency(TVexarisInventoryItemTemplate* ATemplate, std::int32_t AQuantity);
  virtual void RemoveDependency(const std::string& ATemplateId);
  virtual void RemoveDependency(const TVexarisInventoryItemTemplate* ATemplate);
  virtual void AddResultItem(const std::string& ATemplateId, std::int32_t AQuantity);
  virtual void AddResultItem(TVexarisInventoryItemTemplate* ATemplate, std::int32_t AQuantity);
  virtual void RemoveResultItem(const std::string& ATemplateId);
  virtual void RemoveResultItem(const TVexarisInventoryItemTemplate* ATemplate);
  virtual void ClearIngredients();
  virtual void ClearDependencies();
  virtual void ClearResultItems();
  // Collects every result entry, as much of each as its collect limit lets in; the collectables
  // that received products.
  virtual TVexarisInventoryCollectableArray Produce();
  // A new process working on AItemList, or nullptr when Verify refuses the list.
  virtual TVexarisInventoryManufacturingProcess* Start(const TVexarisInventoryCollectableArray& AItemList);
  // "id: a(2) + b(1) => (c(1))"
  virtual std::string GetDescriptionString() const;

  std::string GetIdentifier() const override { return "manufacturer"; }
  TVexarisXmlElement* ToXml(TVexarisXmlElement* AParent) const override;
  void FromXml(const TVexarisXmlElement* ANode, TVexarisInventoryLoadingCache* ACache) override;
  void Assign(const TPersistent* ASource) override;

private:
  friend class TVexarisInventory;
  friend class TVexarisInventoryManufacturingProcess;
  void ClearProcesses();
  // Stops every process's countdown; used when the manufacturer waits to be destroyed.
  void StopProcessTimers();
  // Produce into AInventory: a process keeps producing into the inventory it was started in
  // when its manufacturer has been taken out of it since.
  TVexarisInventoryCollectableArray ProduceInto(TVexarisInventory* AInventory);

  TVexarisInventoryIngredientList FIngredients;
  TVexarisInventoryDependencyList FDependency;
  TVexarisInventoryResultItemList FResultItems;
  TManufacturingProcessKind FKind = TManufacturingProcessKind::NewItem;
  std::int32_t FTimeNeeded = 3000;
  std::vector<std::unique_ptr<TVexarisInventoryManufacturingProcess>> FProcesses;
  TOnManufacturingNotify FOnNotify;
  TOnManufacturingProduced FOnProduced;
};

// ---------------------------------------------------------------------------------------------
// Manufacturing processes

class TVexarisInventoryManufacturingProcess : public TObject {
public:
  TVexarisInventoryManufacturingProcess(TVexarisInventoryManufacturer* AManufacturer, TManufacturingProcessKind AKind);
  ~TVexarisInventoryManufacturingProcess() override;
  TVexarisInventoryManufacturingProcess(const TVexarisInventoryManufacturingProcess&) = delete;
  TVexarisInventoryManufacturingProcess& operator=(const TVexarisInventoryManufacturingProcess&) = delete;

  TVexarisInventoryManufacturer* Manufacturer() const { return FManufacturer; }
  TManufacturingProcessKind Kind() const { return FKind; }
  // Milliseconds worked so far; 0 once finished.
  std::int32_t Progress() const;
  bool IsRunning() const;
  bool IsFinished() const { return FFinished; }
  // The collectables consumed as ingredients.
  const TVexarisInventoryCollectablesCollection* Collectables() const { return FCollectables.get(); }

  void Start(const TVexarisInventoryCollectableArray& AItemList);
  // Pauses a running process, resumes a paused one.
  virtual void Pause();
  virtual void Abort(bool ADestroyOnFinish);
  virtual void Complete();

private:
  friend class TVexarisInventory;
  friend class TVexarisInventoryManufacturer;
  void Consume(const TVexarisInventoryCollectableArray& AItemList);
  void Tick();
  void Notify(TManufacturingNotificationType AType);
  void StopTimer();

  TVexarisInventoryManufacturer* FManufacturer;
  TVexarisInventory* FInventory;
  TManufacturingProcessKind FKind;
  bool FIsInTimer = false;
  bool FFinished = false;
  bool FAborted = false;
  std::int32_t FManufacturingProgress = 0;
  // The inventory's lock and liveness, which outlive it while this process is still running code.
  std::shared_ptr<Detail::TInventoryState> FState;
  std::unique_ptr<TTimer> FManufacturingTimer;
  std::unique_ptr<TVexarisInventoryCollectablesCollection> FCollectables;
};

// ---------------------------------------------------------------------------------------------
// Visual items

class TVexarisInventoryVisualItem : public TCollectionItem {
public:
  explicit TVexarisInventoryVisualItem(TCollection* ACollection) : TCollectionItem(ACollection) {}

  // AIndex 0 to 2: the image of that level of detail; 3: the model file.
  virtual std::string GetResource(int AIndex) const;
  virtual void SetResource(int AIndex, const std::string& AValue);
  std::string ImageLOD0() const { return GetResource(0); }
  std::string ImageLOD1() const { return GetResource(1); }
  std::string ImageLOD2() const { return GetResource(2); }
  std::string ModelFile() const { return GetResource(3); }

  virtual TVexarisXmlElement* ToXml(TVexarisXmlElement* AParent) const;
  virtual void FromXml(const TVexarisXmlElement* ANode);
  void Assign(const TPersistent* ASource) override;

protected:
  std::string GetDisplayName() const override { return FName; }
  void DoSetDisplayName(const std::string& AValue) override { FName = AValue; }

private:
  std::string FName;
  std::array<std::string, 4> FResources;
};

class TVexarisInventoryVisualItemCollection : public TOwnedCollection {
public:
  TVexarisInventoryVisualItemCollection(TPersistent* AOwner)
      : TOwnedCollection(AOwner, ItemClassOf<TVexarisInventoryVisualItem>()) {}
  TVexarisInventoryVisualItem* Items(int AIndex) const { return ItemAs<TVexarisInventoryVisualItem>(AIndex); }

  // Pixel size of the images of level AIndex (0 to 2); 24, 64 and 128 square unless set.
  virtual TPoint GetImageLODSize(int AIndex) const;
  virtual void SetImageLODSize(int AIndex, const TPoint& AValue);
  TPoint ImageLOD0Size() const { return GetImageLODSize(0); }
  TPoint ImageLOD1Size() const { return GetImageLODSize(1); }
  TPoint ImageLOD2Size() const { return GetImageLODSize(2); }
  virtual void ToXml(TVexarisXmlElement* AParent) const;
  // Empties the collection, then reads one item per element child.
  virtual void FromXml(const TVexarisXmlElement* ANode);
  void Exchange(int AIdx1, int AIdx2);

private:
  // An unset size reads as its default, whichever sizes were set before it.
  std::array<TPoint, 3> FImageLODSizes{};
};

// ---------------------------------------------------------------------------------------------
// Loading

// References to templates that were not known yet when their holder was read.
class TVexarisInventoryLoadingCache : public TObject {
public:
  explicit TVexarisInventoryLoadingCache(TVexarisInventory* AInventory) : FInventory(AInventory) {}
  TVexarisInventory* Inventory() const { return FInventory; }
  // AIndex: the template's stored position, taken while the template there has the id; -1
  // for none (the first template of the id).
  void AddReference(TObject* AObject, const std::string& AId, int AIndex = -1) {
    FReferences.push_back({AObject, AId, AIndex});
  }
  void AddUpgrade(TVexarisInventoryItemTemplate* AObject, const std::string& AId, int AIndex = -1) {
    FUpgrade.push_back({AObject, AId, AIndex});
  }
  void AddDowngrade(TVexarisInventoryItemTemplate* AObject, const std::string& AId, int AIndex = -1) {
    FDowngrade.push_back({AObject, AId, AIndex});
  }
  // Links what can be linked now; writes a warning for every id that matches no template.
  virtual void Resolve();

private:
  template <class T>
  struct TPending {
    T* Object;
    std::string Id;
    int Index;
  };
  TVexarisInventoryItemTemplate* Target(const std::string& AId, int AIndex) const;
  TVexarisInventory* FInventory;
  std::vector<TPending<TObject>> FReferences;
  std::vector<TPending<TVexarisInventoryItemTemplate>> FUpgrade;
  std::vector<TPending<TVexarisInventoryItemTemplate>> FDowngrade;
};

// The unit's start and end: registers the inventory for streaming and its published
// properties (the class registry's entry is removed at the end).
void InitializeVexarisInventory();
void FinalizeVexarisInventory();

// ---------------------------------------------------------------------------------------------
// The inventory

class TVexarisInventory : public TComponent {
public:
  explicit TVexarisInventory(TComponent* AOwner);
  ~TVexarisInventory() override;

  TVexarisInventoryItemCollection* ItemTemplates() const { return FItemTemplates.get(); }
  TVexarisInventoryGroupCollection* Groups() const { return FGroups.get(); }
  TVexarisInventoryManufacturerCollection* Manufacturers() const { return FManufacturers.get(); }
  TVexarisInventoryCollectablesCollection* CollectedItems() const { return FCollectedItems.get(); }
  TVexarisInventoryVisualItemCollection* VisualItems() const { return FVisualItems.get(); }
  // Replaced templates and groups stay alive (retired), replaced manufacturers and collectables
  // go once the call has returned; every reference to a template or group is pointed at the
  // new entry with the same id, or at nothing.
  void SetItemTemplates(const TVexarisInventoryItemCollection* AValue);
  void SetGroups(const TVexarisInventoryGroupCollection* AValue);
  void SetManufacturers(const TVexarisInventoryManufacturerCollection* AValue);
  void SetCollectedItems(const TVexarisInventoryCollectablesCollection* AValue);
  void SetVisualItems(const TVexarisInventoryVisualItemCollection* AValue);
  const std::string& FileName() const { return FFileName; }
  std::int32_t Language() const { return FLanguage; }
  void SetLanguage(std::int32_t AValue) { FLanguage = AValue; }
  const TOnInventoryItemNotify& OnItemNotify() const { return FOnItemNotify; }
  void SetOnItemNotify(TOnInventoryItemNotify AValue) { FOnItemNotify = std::move(AValue); }
  const TOnInventoryAddManufacturing& OnAddManufacturing() const { return FOnAddManufacturing; }
  void SetOnAddManufacturing(TOnInventoryAddManufacturing AValue) { FOnAddManufacturing = std::move(AValue); }
  const TOnInventoryLoadResource& OnLoadResource() const { return FOnLoadResource; }
  void SetOnLoadResource(TOnInventoryLoadResource AValue) { FOnLoadResource = std::move(AValue); }
  TImageList* ImageListLOD0() { return GetImageList(0); }
  TImageList* ImageListLOD1() { return GetImageList(1); }
  TImageList* ImageListLOD2() { return GetImageList(2); }
  // The lock that guards the inventory and everything in it.
  TCriticalSection& Lock() const;

  // The image list of level AIndex (0 to 2), rebuilt when marked modified. Main thread only.
  virtual TImageList* GetImageList(int AIndex);
  virtual TVexarisInventoryManufacturingProcess* DoManufacture(TVexarisInventoryManufacturer* AManufacturer,
                                                               const TVexarisInventoryCollectableArray& AItemList);
  // A copy made through the XML form, with the same owner.
  virtual TVexarisInventory* Clone();
  virtual void Clear();
  virtual std::string GetCurrentLanguageName() const;

  TVexarisInventoryVisualItem* AddVisualItem(int AIndex, const std::string& AName, const std::string& ALOD0,
                                             const std::string& ALOD1, const std::string& ALOD2,
                                             const std::string& AModelFile);
  virtual void RemoveVisualItem(const std::string& AName);
  virtual void ClearVisualItems();
  virtual TVexarisInventoryVisualItem* GetVisualItemByName(const std::string& AName) const;

  virtual TVexarisInventoryItemTemplate* AddItemTemplate(const std::string& ATemplateId);
  virtual void RemoveItemTemplate(const std::string& ATemplateId);
  virtual void RemoveItemTemplate(TVexarisInventoryItemTemplate* ATemplate);
  virtual TVexarisInventoryItemTemplate* FindItemTemplate(const std::string& ATemplateId) const;
  virtual TVexarisInventoryCollectableArray FindCollectedItems(const std::string& AId) const;
  virtual TVexarisInventoryCollectableArray FindCollectedItems(const TVexarisInventoryItemTemplate* ATemplate) const;
  virtual TVexarisInventoryCollectable* FindFirstCollectedItem(const std::string& AId) const;
  virtual TVexarisInventoryCollectable* FindFirstCollectedItem(const TVexarisInventoryItemTemplate* ATemplate) const;
  TVexarisInventoryGroup* AddGroup(const std::string& AGroupId);
  TVexarisInventoryGroup* FindGroup(const std::string& AGroupId) const;
  virtual void RemoveGroup(const std::string& AGroupId);
  virtual void RemoveGroup(TVexarisInventoryGroup* AGroup);
  TVexarisInventoryManufacturer* AddManufacturer(const std::string& AManId);
  TVexarisInventoryManufacturer* FindManufacturer(const std::string& AId) const;
  virtual void RemoveManufacturer(const std::string& AManId);
  virtual void RemoveManufacturer(TVexarisInventoryManufacturer* AMan);

  TVexarisInventoryCollectState IsCollectable(const std::string& ATemplateId, std::uint32_t ACount) const;
  TVexarisInventoryCollectState IsCollectable(const TVexarisInventoryItemTemplate* ATemplate, std::uint32_t ACount) const;
  virtual TVexarisInventoryCollectable* Collect(const std::string& ATemplateId);
  virtual TVexarisInventoryCollectable* Collect(TVexarisInventoryItemTemplate* ATemplate,
                                                TVexarisInventoryCollectState& AState);
  virtual TVexarisInventoryCollectable* Collect(TVexarisInventoryItemTemplate* ATemplate, std::uint32_t ACount,
                                                TVexarisInventoryCollectState& AState);
  virtual void DropCollectedItem(const std::string& AItem, bool ADropAll);
  // ACount -1 removes the collectable whole; other negative counts are refused.
  virtual void DropCollectedItem(TVexarisInventoryCollectable* AItem, std::int32_t ACount);
  virtual void DropCollectedItem(const TVexarisInventoryItemTemplate* ATemplate, bool ADropAll);

  virtual TVexarisInventoryManufacturer* GetSuitableManufacturer(const TVexarisInventoryCollectableArray& AItemList) const;
  virtual std::vector<TVexarisInventoryManufacturer*> GetSuitableManufacturers(
      const TVexarisInventoryCollectableArray& AItemList) const;
  virtual TVexarisInventoryManufacturingProcess* Manufacture(const TVexarisInventoryCollectableArray& AItemList);
  virtual TVexarisInventoryManufacturingProcess* Manufacture(TVexarisInventoryManufacturer* AManufacturer,
                                                             const TVexarisInventoryCollectableArray& AItemList);
  virtual TVexarisInventoryManufacturingProcess* Upgrade(TVexarisInventoryCollectable* AItem);
  virtual TVexarisInventoryManufacturingProcess* Downgrade(TVexarisInventoryCollectable* AItem);

  // Writes a temporary file beside the target and renames it over the target.
  virtual void SaveToFile(const std::string& AFilename);
  virtual void SaveToStream(TStream* AStream);
  // Replace the whole content; on any failure the inventory is left as it was.
  virtual void LoadFromFile(const std::string& AFilename);
  virtual void LoadFromStream(TStream* AStream);

  void SetImageListsModified();
  void UnsetImageListsModified();
  void SetImageListModified(int AIndex);
  void UnsetImageListModified(int AIndex);
  bool ImageListModified(int AIndex) const;

  // Sends OnItemNotify.
  void NotifyItem(TVexarisInventoryCollectable* AItem, TListNotification AAction);

  // A reference read by id from a component stream, set once the whole inventory is read.
  enum class TLateResolveField : std::uint8_t { Group, UpgradeItem, DowngradeItem, Template };
  // Under the lock; an entry that is in no inventory or an empty id is ignored.
  void AddToLateResolve(TVexarisInventoryCustomItem* AEntry, TLateResolveField AField, const std::string& AId);
  // Sets every recorded reference whose entry still exists and whose id names a group or
  // template (an unknown id leaves the field as it is), then forgets the records.
  void LateResolve();

protected:
  // Resolves the references read by id.
  void Loaded() override;

private:
  friend class TVexarisInventoryManufacturer;
  friend class TVexarisInventoryManufacturingProcess;
  friend class Detail::TInventoryCall;
  // Detached templates, groups and manufacturers stay alive (other entries and running
  // processes may still point at them) until the inventory goes.
  void Retire(TCollectionItem* AItem);
  // Notifies cnRemoved, takes the collectable out and destroys it.
  void RemoveCollectable(TVexarisInventoryCollectable* AItem);
  // The quantity of the template held, over all its collectables.
  std::int64_t HeldQuantity(const TVexarisInventoryItemTemplate* ATemplate) const;
  std::int32_t CollectLimit(const TVexarisInventoryItemTemplate* ATemplate) const;
  // How many more of the template may be collected before its limit (or the largest quantity).
  std::int64_t CollectRoom(const TVexarisInventoryItemTemplate* ATemplate) const;
  TVexarisInventoryManufacturingProcess* Convert(TVexarisInventoryCollectable* AItem, bool AUpgrade);
  void TakeContentOf(TVexarisInventory* ASource);

  // Moves every manufacturer, collectable, template and group, retired ones included, into the
  // graveyard, to be destroyed once no call of the inventory is on the stack any more.
  void BuryContent();
  // Points every reference to a template or group that is not one of this inventory's own at
  // its first own entry with the same id, or at nothing: entries copied in from elsewhere, or
  // left behind by a collection assignment, must not point at what this inventory does not own.
  void RelinkReferences();

  struct TLateResolve {
    TCollection* Collection;  // where the entry was when its id was read
    int ItemID;               // its collection ID: an entry deleted meanwhile is not found
    TLateResolveField Field;
    std::string Id;
  };
  std::shared_ptr<Detail::TInventoryState> FState;
  std::vector<TLateResolve> FLateResolve;
  std::unique_ptr<TVexarisInventoryGroupCollection> FGroups;
  std::unique_ptr<TVexarisInventoryItemCollection> FItemTemplates;
  std::unique_ptr<TVexarisInventoryManufacturerCollection> FManufacturers;
  std::unique_ptr<TVexarisInventoryCollectablesCollection> FCollectedItems;
  std::unique_ptr<TVexarisInventoryVisualItemCollection> FVisualItems;
  std::vector<std::unique_ptr<TCollectionItem>> FRetired;
  std::string FFileName;
  std::int32_t FLanguage = 0;
  std::array<std::unique_ptr<TImageList>, 3> FImageLists;
  std::array<bool, 3> FImageListsModified{true, true, true};
  TOnInventoryItemNotify FOnItemNotify;
  TOnInventoryAddManufacturing FOnAddManufacturing;
  TOnInventoryLoadResource FOnLoadResource;
};

}  // namespace Vexaris
