// The inventory in component streams: published properties, the entries' text properties and
// the references read by id that are set once the whole inventory has been read.
#include <mutex>

#include "game/Vexaris.Utils.Inventory.h"
#include "game/Vexaris.Utils.Language.h"
#include "rtl/ClassRegistry.h"
#include "rtl/Json.h"
#include "rtl/Reflection.h"
#include "ui/Bitmap.h"
#include "ui/FormStreaming.h"

namespace Vexaris {

namespace {

// Registration and unregistration share this constant, so the name taken out at the end is exactly
// the one that was put in.
constexpr const char* InventoryClassName = "Vexaris.Utils.Inventory.TVexarisInventory";

// The once flag lets InitializeVexarisInventory run again after a finalize without registering the
// properties a second time.
void RegisterInventoryProperties() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    using TCustom = TVexarisInventoryCustomItem;
    using TTemplate = TVexarisInventoryItemTemplate;
    using TCollectable = TVexarisInventoryCollectable;
    using TGroup = TVexarisInventoryGroup;
    using TMan = TVexarisInventoryManufacturer;
    using TVisual = TVexarisInventoryVisualItem;
    using TInv = TVexarisInventory;
    // Names, parameters and references travel in the text properties; Data not at all.
    TReflection::RegisterClass<TCustom>()
        .Published("Id", &TCustom::SetId, &TCustom::Id)
        .Published("Enabled", &TCustom::SetEnabled, &TCustom::Enabled);
    // Adds no published property of its own, but it is the parent named by templates and
    // collectables, which reach Id and Enabled through it.
    TReflection::RegisterClass<TVexarisInventoryItem, TCustom>();
    TReflection::RegisterClass<TTemplate, TVexarisInventoryItem>()
        .Published("MaxQuantity", &TTemplate::SetMaxQuantity, &TTemplate::MaxQuantity)
        .Published("Weight", &TTemplate::SetWeight, &TTemplate::Weight)
        .Published("MaxWeight", &TTemplate::SetMaxWeight, &TTemplate::MaxWeight)
        .Published("IsPooled", &TTemplate::SetIsPooled, &TTemplate::IsPooled)
        .Published("ImageIndex", &TTemplate::SetImageIndex, &TTemplate::ImageIndex);
    TReflection::RegisterClass<TCollectable, TVexarisInventoryItem>()
        .Published("Quantity", &TCollectable::SetQuantity, &TCollectable::Quantity)
        .Published("Weight", &TCollectable::SetWeight, &TCollectable::Weight);
    TReflection::RegisterClass<TGroup, TCustom>()
        .Published("MaxQuantity", &TGroup::SetMaxQuantity, &TGroup::MaxQuantity)
        .Published("MaxWeight", &TGroup::SetMaxWeight, &TGroup::MaxWeight);
    TReflection::RegisterClass<TMan, TCustom>()
        .Published("Kind", &TMan::SetKind, &TMan::Kind)
        .Published("TimeNeeded", &TMan::SetTimeNeeded, &TMan::TimeNeeded)
        .Published("OnNotify", &TMan::SetOnNotify, &TMan::OnNotify)
        .Published("OnProduced", &TMan::SetOnProduced, &TMan::OnProduced);
    // AIndex is captured by value because the accessors are stored and run after this helper has
    // returned.
    const auto Resource = [](TRttiClass& AClass, const char* AName, int AIndex) {
      AClass.PublishedBy<TVisual>(
          AName, [AIndex](TVisual& V, const std::string& S) { V.SetResource(AIndex, S); },
          [AIndex](const TVisual& V) { return V.GetResource(AIndex); });
    };
    // Held as a reference so that the Resource calls below extend this same registration and not a
    // copy of it.
    TRttiClass& LVisual = TReflection::RegisterClass<TVisual>().PublishedBy<TVisual>(
        "DisplayName", [](TVisual& V, const std::string& S) { V.SetDisplayName(S); },
        [](const TVisual& V) { return V.DisplayName(); });
    // The numbers are the slots of GetResource: 0 to 2 hold the image for each LOD, 3 holds the
    // model file.
    Resource(LVisual, "ImageLOD0", 0);
    Resource(LVisual, "ImageLOD1", 1);
    Resource(LVisual, "ImageLOD2", 2);
    Resource(LVisual, "ModelFile", 3);
    // References between entries do not depend on the order of these collections, because ids are
    // looked up only in LateResolve.
    TReflection::RegisterClass<TInv>()
        .PublishedObject<TInv>("ItemTemplates", [](TInv& I) { return I.ItemTemplates(); })
        .PublishedObject<TInv>("Groups", [](TInv& I) { return I.Groups(); })
        .PublishedObject<TInv>("Manufacturers", [](TInv& I) { return I.Manufacturers(); })
        .PublishedObject<TInv>("CollectedItems", [](TInv& I) { return I.CollectedItems(); })
        .PublishedObject<TInv>("VisualItems", [](TInv& I) { return I.VisualItems(); })
        .Published("Language", &TInv::SetLanguage, &TInv::Language)
        .Published("OnItemNotify", &TInv::SetOnItemNotify, &TInv::OnItemNotify)
        .Published("OnAddManufacturing", &TInv::SetOnAddManufacturing, &TInv::OnAddManufacturing)
        .Published("OnLoadResource", &TInv::SetOnLoadResource, &TInv::OnLoadResource);
  });
}

// An id property: written when the reference is set, read into the late-resolve list.
void DefineIdProperty(TFiler& AFiler, TVexarisInventoryCustomItem* AEntry, const char* AName,
                      TVexarisInventory::TLateResolveField AField, const TVexarisInventoryCustomItem* AReference) {
  // The last argument leaves the property out for a null reference, which also keeps the writing
  // lambda from dereferencing null.
  AFiler.DefineProperty(
      AName,
      [AEntry, AField](TReader& AReader) {
        const std::string LId = AReader.ReadString();
        // An id read by an entry that belongs to no inventory is dropped, as there is no list to
        // put it in.
        if (TVexarisInventory* LInventory = AEntry->Inventory()) LInventory->AddToLateResolve(AEntry, AField, LId);
      },
      [AReference](TWriter& AWriter) { AWriter.WriteString(AReference->Id()); }, AReference != nullptr);
}

}  // namespace

void TVexarisInventoryCustomItem::DefineProperties(TFiler& AFiler) {
  TCollectionItem::DefineProperties(AFiler);
  FName.DefineMapProperty(AFiler, "NameMap");
}

void TVexarisInventoryItem::DefineProperties(TFiler& AFiler) {
  TVexarisInventoryCustomItem::DefineProperties(AFiler);
  // The closing true writes the property even for an empty parameter set, so reading it back also
  // empties the set.
  AFiler.DefineProperty(
      "ParameterMap",
      [this](TReader& AReader) {
        // Parsing comes before Clear, so the present parameters survive if the text makes the
        // parser throw.
        const std::unique_ptr<TJSONObject> LObject = ParseJSONObject(AReader.ReadString());
        FParameters.Clear();
        FParameters.FromJSON(LObject.get());
      },
      [this](TWriter& AWriter) { AWriter.WriteString(FParameters.ToJSON()->ToJSON()); }, true);
}

void TVexarisInventoryItemTemplate::DefineProperties(TFiler& AFiler) {
  TVexarisInventoryItem::DefineProperties(AFiler);
  using F = TVexarisInventory::TLateResolveField;
  // A template in the group "ammo" writes GroupID "ammo". On reading, that becomes a record of the
  // template's collection, its ID, the field Group and the text "ammo", which LateResolve turns
  // back into a pointer.
  DefineIdProperty(AFiler, this, "GroupID", F::Group, FGroup);
  DefineIdProperty(AFiler, this, "UpgradeItemID", F::UpgradeItem, FUpgradeItem);
  DefineIdProperty(AFiler, this, "DowngradeItemID", F::DowngradeItem, FDowngradeItem);
}

void TVexarisInventoryCollectable::DefineProperties(TFiler& AFiler) {
  TVexarisInventoryItem::DefineProperties(AFiler);
  DefineIdProperty(AFiler, this, "TemplateID", TVexarisInventory::TLateResolveField::Template, FTemplate);
}

// Queues one reference for LateResolve. Entries outside a collection cannot be found again later,
// and an empty id names no target here, so neither is queued.
void TVexarisInventory::AddToLateResolve(TVexarisInventoryCustomItem* AEntry, TLateResolveField AField,
                                         const std::string& AId) {
  if (!AEntry || AId.empty() || !AEntry->Collection()) return;
  std::lock_guard LGuard(Lock());
  // ID() is the entry's number within its collection and serves to find the entry again; AId is
  // the text id of the target it should point to.
  FLateResolve.push_back(TLateResolve{AEntry->Collection(), AEntry->ID(), AField, AId});
}

void TVexarisInventory::LateResolve() {
  std::lock_guard LGuard(Lock());
  // Records name entries by their collection and ID, not by address: an entry deleted since
  // (a collection read twice, an entry removed in a handler) is skipped instead of written to.
  std::vector<TLateResolve> LRecords = std::move(FLateResolve);
  // A moved-from vector is valid but its content is unspecified, so it is cleared to make sure no
  // record is handled twice.
  FLateResolve.clear();
  for (const TLateResolve& R : LRecords) {
    // The stored pointer is only compared until it matches a collection of this inventory, so a
    // collection that no longer exists is never dereferenced. Only templates and collected items
    // queue references.
    if (R.Collection != FItemTemplates.get() && R.Collection != FCollectedItems.get()) continue;
    TCollectionItem* LEntry = R.Collection->FindItemID(R.ItemID);
    if (!LEntry) continue;
    // The casts confirm that the entry has the type its field belongs to. A target id that is not
    // found leaves the reference as it is, without a message.
    switch (R.Field) {
      case TLateResolveField::Group:
        if (auto* T = dynamic_cast<TVexarisInventoryItemTemplate*>(LEntry))
          if (TVexarisInventoryGroup* G = FindGroup(R.Id)) T->SetGroup(G);
        break;
      case TLateResolveField::UpgradeItem:
        if (auto* T = dynamic_cast<TVexarisInventoryItemTemplate*>(LEntry))
          if (TVexarisInventoryItemTemplate* U = FindItemTemplate(R.Id)) T->SetUpgradeItem(U);
        break;
      case TLateResolveField::DowngradeItem:
        if (auto* T = dynamic_cast<TVexarisInventoryItemTemplate*>(LEntry))
          if (TVexarisInventoryItemTemplate* D = FindItemTemplate(R.Id)) T->SetDowngradeItem(D);
        break;
      case TLateResolveField::Template:
        if (auto* C = dynamic_cast<TVexarisInventoryCollectable*>(LEntry))
          if (TVexarisInventoryItemTemplate* T = FindItemTemplate(R.Id)) C->SetTemplate(T);
        break;
    }
  }
}

void TVexarisInventory::Loaded() {
  TComponent::Loaded();
  // By now the collections are filled, so a template may refer to one that came later in the
  // stream.
  LateResolve();
}

void InitializeVexarisInventory() {
  // The properties are described before the class can be found by name, so whoever looks it up
  // finds them in place.
  RegisterInventoryProperties();
  TClassRegistry::RegisterClass<TVexarisInventory>(InventoryClassName);
}

// Takes back the class name only; the property registrations stay, which fits the once flag above.
void FinalizeVexarisInventory() { TClassRegistry::UnRegisterClass(InventoryClassName); }

}  // namespace Vexaris
