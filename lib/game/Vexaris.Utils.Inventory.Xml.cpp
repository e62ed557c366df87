/*
 * Writes the inventory to XML and reads it back, each entry type handling its own element and
 * calling its base type first. Links between entries are stored as ids, with a position added
 * where the id alone would find another entry. While reading, a link to a template is set at once
 * if its target is already known, and otherwise waits in the loading cache until Resolve runs
 * after the last collection. LoadFromStream fills a separate inventory this way and moves its
 * content over only when everything has been read.
 */
#include "game/Vexaris.Utils.Inventory.h"

// The inventory's XML file: every entry's element, the loading cache, saving and loading.
#include <charconv>
#include <cmath>
#include <filesystem>

#include "rtl/AtomicFile.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Log.h"
#include "rtl/Streams.h"
#include "game/Vexaris.Utils.GameFiles.h"
#include "game/Vexaris.Utils.Inventory.Internal.h"
#include "xml/Vexaris.Xml.Document.h"
#include "xml/Vexaris.Xml.Node.h"

namespace Vexaris {

using Detail::TInventoryCall;

namespace {

// Floats keep their full precision: the shortest en-US text that reads back as the same Single.
std::string FloatText(float AValue) { return FloatToStrExact(AValue); }

// The default branch covers NewItem, which is also what StringToKind makes of any text it does not
// know, so the two agree in both directions.
std::string KindToString(TManufacturingProcessKind AKind) {
  switch (AKind) {
    case TManufacturingProcessKind::Upgrading: return "Upgrading";
    case TManufacturingProcessKind::Downgrading: return "Downgrading";
    default: return "NewItem";
  }
}

TManufacturingProcessKind StringToKind(const std::string& AText) {
  if (AText == "Upgrading") return TManufacturingProcessKind::Upgrading;
  if (AText == "Downgrading") return TManufacturingProcessKind::Downgrading;
  return TManufacturingProcessKind::NewItem;
}

// Typed attribute reading that keeps the field's default when the attribute is absent.
template <class T>
void ReadAttr(const TVexarisXmlElement* ANode, std::string_view AName, T& AField, T ADefault) {
  // LValue is a separate variable so that a failed read cannot leave a half-set value in the
  // field.
  T LValue{};
  AField = ANode->getAttribute(AName, LValue) ? LValue : ADefault;
}

// Weights and limits: what FloatText writes, NaN and the infinities included, and any other
// text by the typed reading (which raises the conversion error for a word).
void ReadFloatAttr(const TVexarisXmlElement* ANode, std::string_view AName, float& AField, float ADefault) {
  // An absent attribute also ends up in ReadAttr, which then sets the default.
  const TVexarisXmlAttribute* LAttr = ANode->findAttribute(AName);
  if (!LAttr || !TryTextToSingle(LAttr->rawView(), AField)) ReadAttr(ANode, AName, AField, ADefault);
}

// Ids are text: read as stored, never converted to numbers or Booleans.
std::string ReadId(const TVexarisXmlElement* ANode, std::string_view AName) { return ANode->getAttribute(AName); }

// A link is stored as the target's id. Ids need not be unique: where the id would find an
// earlier entry of the same collection, the target's position there is stored as well
// ("<name>-index"); files without it link to the first entry of the id, as they always did.
std::string IndexAttribute(std::string_view AName) { return std::string(AName) + "-index"; }

// Stores a link so that LinkTarget can find the same entry again. If templates 2 and 5 both have
// the id "ammo", a link to 2 writes only "ammo", while a link to 5 also writes the position 5,
// because AFind would return 2. A null target writes nothing, which reads back as no link.
template <class T, class TFind>
void WriteLink(TVexarisXmlElement* AElement, std::string_view AName, const T* ATarget, TFind AFind) {
  if (!ATarget) return;
  AElement->addAttribute(AName, ATarget->Id());
  TVexarisInventory* LInventory = ATarget->Inventory();
  // The lookup needs the target's inventory; a target without one is stored by id alone.
  if (LInventory && AFind(LInventory, ATarget->Id()) != ATarget)
    AElement->addAttribute(IndexAttribute(AName), ATarget->Index());
}

void WriteGroupLink(TVexarisXmlElement* AElement, const TVexarisInventoryGroup* AGroup) {
  WriteLink(AElement, "group", AGroup,
            [](TVexarisInventory* AInventory, const std::string& AId) { return AInventory->FindGroup(AId); });
}

void WriteTemplateLink(TVexarisXmlElement* AElement, std::string_view AName,
                       const TVexarisInventoryItemTemplate* ATemplate) {
  WriteLink(AElement, AName, ATemplate,
            [](TVexarisInventory* AInventory, const std::string& AId) { return AInventory->FindItemTemplate(AId); });
}

// The stored position of a link, or -1 without one (or with one that is no number).
int ReadLinkIndex(const TVexarisXmlElement* ANode, std::string_view AName) {
  // For the link "template" this is the attribute "template-index".
  const TVexarisXmlAttribute* LAttr = ANode->findAttribute(IndexAttribute(AName));
  if (!LAttr) return -1;
  const std::string_view LText = LAttr->rawView();
  int LIndex = -1;
  const auto [LEnd, LError] = std::from_chars(LText.data(), LText.data() + LText.size(), LIndex);
  // The whole text has to be a number: "5" gives 5, while "5x", "-3" and an empty text give -1,
  // and so does a number too large for int.
  return LError == std::errc() && LEnd == LText.data() + LText.size() && LIndex >= 0 ? LIndex : -1;
}

// The entry a link names: the one at its stored position while that holds the id read with
// it, else the first of the id.
template <class TCollection, class TFind>
auto LinkTarget(const TCollection* ACollection, const std::string& AId, int AIndex, TFind AFind) {
  // The id is checked as well as the range, because positions shift when entries are added or
  // removed in the file by hand. A position that no longer fits falls back to the lookup by id.
  if (AIndex >= 0 && AIndex < ACollection->Count() && ACollection->Items(AIndex)->Id() == AId)
    return ACollection->Items(AIndex);
  return AFind(AId);
}

// The template that attribute AName names, when present: found among those read so far, or
// handed to ALater for the cache to link once the whole file has been read (always so for a
// link with a position, which may lie ahead).
template <class TLater>
void ReadTemplateRef(const TVexarisXmlElement* ANode, std::string_view AName, TVexarisInventoryLoadingCache* ACache,
                     TVexarisInventoryItemTemplate*& AField, TLater ALater) {
  // An absent attribute leaves the field as it was; a present one overwrites it, with null until
  // the cache has resolved the link.
  if (!ANode->findAttribute(AName)) return;
  const std::string LId = ReadId(ANode, AName);
  const int LIndex = ReadLinkIndex(ANode, AName);
  // Without a position the first entry of the id is wanted. Templates are appended in file order,
  // so a match among those already read stays the first one and can be used at once.
  AField = LIndex < 0 ? ACache->Inventory()->FindItemTemplate(LId) : nullptr;
  if (!AField) ALater(LId, LIndex);
}

}  // namespace

// --- Names and parameters ------------------------------------------------------------------

TVexarisXmlElement* TVexarisInventoryLanguageMap::ToXml(TVexarisXmlElement* AParent) const {
  return TVexarisLanguageMap::ToXml("name", true, AParent);
}

void TVexarisInventoryLanguageMap::FromXml(const TVexarisXmlElement* ANode) { TVexarisLanguageMap::FromXml(ANode); }

TVexarisXmlElement* TVexarisInventoryParameters::ToXml(TVexarisXmlElement* AParent) const {
  // The "params" element is written even without parameters.
  TVexarisXmlElement* LParams = AddElement(AParent, "params");
  for (const auto& [LName, LValue] : *this) {
    TVexarisXmlElement* LParam = AddElement(LParams, "param");
    LParam->addAttribute("id", LName);
    TypedValueToXml(LValue, LParam);
  }
  return LParams;
}

void TVexarisInventoryParameters::FromXml(const TVexarisXmlElement* ANode) {
  // Cleared before the null check, so a missing node results in an empty set.
  Clear();
  if (!ANode) return;
  for (const TVexarisXmlElement* LChild : ANode->nodes()) {
    // Skips nodes that are not plain elements, elements of other names, and parameters without an
    // id to store them under.
    if (LChild->kind() != xkDefault || LChild->name() != "param" || !LChild->findAttribute("id")) continue;
    // A repeated id replaces the earlier value, so the last one in the file counts.
    AddOrSetValue(LChild->getAttribute("id"), TypedValueFromXml(LChild));
  }
}
// --- Ingredients ---------------------------------------------------------------------------

TVexarisXmlElement* TVexarisInventoryIngredient::ToXml(TVexarisXmlElement* AParent) const {
  TVexarisXmlElement* LElement = AddElement(AParent, "in");
  WriteTemplateLink(LElement, "template", FTemplate);
  LElement->addAttribute("quantity", FQuantity);
  return LElement;
}

void TVexarisInventoryIngredient::FromXml(const TVexarisXmlElement* ANode, TVexarisInventoryLoadingCache* ACache) {
  // The cache keeps the address of this ingredient, so it must stay in its list until Resolve has
  // run.
  ReadTemplateRef(ANode, "template", ACache, FTemplate,
                  [&](const std::string& AId, int AIndex) { ACache->AddReference(this, AId, AIndex); });
  ReadAttr(ANode, "quantity", FQuantity, 1);
}

TVexarisXmlElement* TVexarisInventoryCustomIngredientList::ToXml(const std::string& ATagName,
                                                                TVexarisXmlElement* AParent) const {
  TVexarisXmlElement* LElement = AddElement(AParent, ATagName);
  for (const auto& LItem : FItems) LItem->ToXml(LElement);
  return LElement;
}

void TVexarisInventoryCustomIngredientList::FromXml(const TVexarisXmlElement* ANode,
                                                   TVexarisInventoryLoadingCache* ACache) {
  // Appends without clearing. Callers clear the list first, and the manufacturer relies on the
  // appending to combine "result" with "results".
  for (const TVexarisXmlElement* LChild : ANode->nodes()) {
    if (LChild->kind() != xkDefault) continue;
    // The null template and the 0 are placeholders: FromXml sets the quantity, to 1 if the file
    // gives none.
    Add(nullptr, 0)->FromXml(LChild, ACache);
  }
}

void TVexarisInventoryCustomCollection::ToXml(TVexarisXmlElement* AParent) const {
  // Entries are written in collection order, which is what the stored link positions refer to.
  for (int i = 0; i < Count(); ++i) ItemAs<TVexarisInventoryCustomItem>(i)->ToXml(AParent);
}

void TVexarisInventoryCustomCollection::FromXml(const TVexarisXmlElement* ANode, TVexarisInventoryLoadingCache* ACache) {
  // Each element becomes one entry in file order. Skipped nodes such as comments are not counted,
  // so the positions match those ToXml wrote.
  Clear();
  for (const TVexarisXmlElement* LChild : ANode->nodes()) {
    if (LChild->kind() != xkDefault) continue;
    // The entry joins the collection before it is read and takes its id first, so a template that
    // names itself is already found.
    static_cast<TVexarisInventoryCustomItem*>(Add())->FromXml(LChild, ACache);
  }
}

TVexarisXmlElement* TVexarisInventoryCustomItem::ToXml(TVexarisXmlElement* AParent) const {
  // The derived type's GetIdentifier supplies the tag. The element is returned so that the derived
  // ToXml methods can add to it.
  TVexarisXmlElement* LElement = AddElement(AParent, GetIdentifier());
  LElement->addAttribute("id", FId);
  LElement->addAttribute("enabled", FEnabled);
  FName.ToXml(LElement);
  return LElement;
}

void TVexarisInventoryCustomItem::FromXml(const TVexarisXmlElement* ANode, TVexarisInventoryLoadingCache*) {
  // The id is set before anything else because links read later in the same entry may look it up.
  FId = ReadId(ANode, "id");
  // The file format's own defaults, not those of an entry made in code: absent is disabled.
  ReadAttr(ANode, "enabled", FEnabled, false);
  if (const TVexarisXmlElement* LName = ANode->find("name")) FName.FromXml(LName);
}

TVexarisXmlElement* TVexarisInventoryItem::ToXml(TVexarisXmlElement* AParent) const {
  TVexarisXmlElement* LElement = TVexarisInventoryCustomItem::ToXml(AParent);
  FParameters.ToXml(LElement);
  return LElement;
}

void TVexarisInventoryItem::FromXml(const TVexarisXmlElement* ANode, TVexarisInventoryLoadingCache* ACache) {
  TVexarisInventoryCustomItem::FromXml(ANode, ACache);
  // Cleared here because FromXml of the parameters is not called when "params" is absent.
  FParameters.Clear();
  if (const TVexarisXmlElement* LParams = ANode->find("params")) FParameters.FromXml(LParams);
}

TVexarisXmlElement* TVexarisInventoryItemTemplate::ToXml(TVexarisXmlElement* AParent) const {
  TVexarisXmlElement* LElement = TVexarisInventoryItem::ToXml(AParent);
  WriteGroupLink(LElement, FGroup);
  LElement->addAttribute("max-quantity", FMaxQuantity);
  // Weights go through FloatText, the counterpart of ReadFloatAttr, so saving and loading again
  // does not change them.
  LElement->addAttribute("weight", FloatText(FWeight));
  LElement->addAttribute("max-weight", FloatText(FMaxWeight));
  LElement->addAttribute("is-pooled", FIsPooled);
  FDependency.ToXml("dependencies", LElement);
  WriteTemplateLink(LElement, "upgrade-item", FUpgradeItem);
  WriteTemplateLink(LElement, "downgrade-item", FDowngradeItem);
  LElement->addAttribute("image-index", FImageIndex);
  return LElement;
}

void TVexarisInventoryItemTemplate::FromXml(const TVexarisXmlElement* ANode, TVexarisInventoryLoadingCache* ACache) {
  TVexarisInventoryItem::FromXml(ANode, ACache);
  TVexarisInventory* LInventory = ACache->Inventory();
  // Written only for a linked group, so an empty id names a group whose id is empty.
  if (ANode->findAttribute("group")) {
    const std::string LGroup = ReadId(ANode, "group");
    // Looked up at once, without the cache, because LoadFromStream reads all groups before the
    // first template.
    FGroup = LinkTarget(LInventory->Groups(), LGroup, ReadLinkIndex(ANode, "group"),
                        [LInventory](const std::string& AId) { return LInventory->FindGroup(AId); });
    // A missing group is only logged; the template is kept without one.
    if (!FGroup) Log::d("<WARNING> template \"%s\": group not found: %s", {Id(), LGroup});
  }
  // An absent image index becomes -1, so that it differs from the first image, 0.
  ReadAttr(ANode, "image-index", FImageIndex, -1);
  // Absent limits and weights are 0 (no limit), as hand-written files rely on.
  ReadAttr(ANode, "max-quantity", FMaxQuantity, 0);
  ReadAttr(ANode, "is-pooled", FIsPooled, true);
  ReadFloatAttr(ANode, "max-weight", FMaxWeight, 0.0f);
  ReadFloatAttr(ANode, "weight", FWeight, 0.0f);
  // The list's own FromXml appends, so it has to be emptied here.
  FDependency.Clear();
  if (const TVexarisXmlElement* LDeps = ANode->find("dependencies")) FDependency.FromXml(LDeps, ACache);
  // An upgrade may name a template further down the file. The cache then remembers this template
  // and sets the link in Resolve; downgrades work the same way.
  ReadTemplateRef(ANode, "upgrade-item", ACache, FUpgradeItem,
                  [&](const std::string& AId, int AIndex) { ACache->AddUpgrade(this, AId, AIndex); });
  ReadTemplateRef(ANode, "downgrade-item", ACache, FDowngradeItem,
                  [&](const std::string& AId, int AIndex) { ACache->AddDowngrade(this, AId, AIndex); });
}

TVexarisXmlElement* TVexarisInventoryCollectable::ToXml(TVexarisXmlElement* AParent) const {
  TVexarisXmlElement* LElement = TVexarisInventoryItem::ToXml(AParent);
  WriteTemplateLink(LElement, "template", FTemplate);
  LElement->addAttribute("quantity", FQuantity);
  LElement->addAttribute("weight", FloatText(FWeight));
  return LElement;
}

void TVexarisInventoryCollectable::FromXml(const TVexarisXmlElement* ANode, TVexarisInventoryLoadingCache* ACache) {
  TVexarisInventoryItem::FromXml(ANode, ACache);
  // Templates are complete by the time items are read, so an id without a position is normally
  // found here. One with a position still goes through the cache, which checks it against the id.
  ReadTemplateRef(ANode, "template", ACache, FTemplate,
                  [&](const std::string& AId, int AIndex) { ACache->AddReference(this, AId, AIndex); });
  // An item without a quantity counts as one piece, unlike the limits of templates and groups,
  // which default to 0.
  ReadAttr(ANode, "quantity", FQuantity, 1);
  ReadFloatAttr(ANode, "weight", FWeight, 0.0f);
}

TVexarisXmlElement* TVexarisInventoryGroup::ToXml(TVexarisXmlElement* AParent) const {
  TVexarisXmlElement* LElement = TVexarisInventoryCustomItem::ToXml(AParent);
  LElement->addAttribute("max-quantity", FMaxQuantity);
  LElement->addAttribute("max-weight", FloatText(FMaxWeight));
  return LElement;
}

void TVexarisInventoryGroup::FromXml(const TVexarisXmlElement* ANode, TVexarisInventoryLoadingCache* ACache) {
  TVexarisInventoryCustomItem::FromXml(ANode, ACache);
  // Absent limits become 0, as they do for templates.
  ReadAttr(ANode, "max-quantity", FMaxQuantity, 0);
  ReadFloatAttr(ANode, "max-weight", FMaxWeight, 0.0f);
}

TVexarisXmlElement* TVexarisInventoryManufacturer::ToXml(TVexarisXmlElement* AParent) const {
  TVexarisXmlElement* LElement = TVexarisInventoryCustomItem::ToXml(AParent);
  LElement->addAttribute("time-needed", FTimeNeeded);
  LElement->addAttribute("kind", KindToString(FKind));
  // Results are written in the plural form only; the single "result" is understood when reading.
  FResultItems.ToXml("results", LElement);
  FDependency.ToXml("dependencies", LElement);
  FIngredients.ToXml("ingredients", LElement);
  return LElement;
}

void TVexarisInventoryManufacturer::FromXml(const TVexarisXmlElement* ANode, TVexarisInventoryLoadingCache* ACache) {
  TVexarisInventoryCustomItem::FromXml(ANode, ACache);
  // The 3000 applies only when the attribute is absent; a stored 0 stays 0.
  ReadAttr(ANode, "time-needed", FTimeNeeded, 3000);
  FKind = StringToKind(ANode->getAttribute("kind"));
  // All three lists are emptied first, since the reads below only append and absent elements are
  // skipped.
  FResultItems.Clear();
  FDependency.Clear();
  FIngredients.Clear();
  // The single form holds one "in" element. It becomes the first result, and entries under
  // "results" follow it.
  if (const TVexarisXmlElement* LResult = ANode->find("result")) {
    if (const TVexarisXmlElement* LIn = LResult->find("in")) FResultItems.Add(nullptr, 1)->FromXml(LIn, ACache);
  }
  if (const TVexarisXmlElement* LNode = ANode->find("results")) FResultItems.FromXml(LNode, ACache);
  if (const TVexarisXmlElement* LNode = ANode->find("dependencies")) FDependency.FromXml(LNode, ACache);
  if (const TVexarisXmlElement* LNode = ANode->find("ingredients")) FIngredients.FromXml(LNode, ACache);
}

TVexarisXmlElement* TVexarisInventoryVisualItem::ToXml(TVexarisXmlElement* AParent) const {
  TVexarisXmlElement* LElement = AddElement(AParent, "view");
  LElement->addAttribute("id", FName);
  static const char* const Tags[4] = {"image_lod_0", "image_lod_1", "image_lod_2", "model_file"};
  // The tags stand in slot order, so slot 3 is "model_file". The array in FromXml has to keep the
  // same order, or files would land in the wrong slots.
  for (std::size_t i = 0; i < 4; ++i) AddElement(LElement, Tags[i])->setRawValue(FResources[i]);
  return LElement;
}

void TVexarisInventoryVisualItem::FromXml(const TVexarisXmlElement* ANode) {
  FName = ANode->getAttribute("id");
  static const char* const Tags[4] = {"image_lod_0", "image_lod_1", "image_lod_2", "model_file"};
  for (std::size_t i = 0; i < 4; ++i) {
    const TVexarisXmlElement* LChild = ANode->find(Tags[i]);
    // Read as raw text to match setRawValue above. A missing tag empties its slot instead of
    // keeping an old name.
    FResources[i] = LChild ? std::string(LChild->rawView()) : std::string();
  }
}

void TVexarisInventoryVisualItemCollection::ToXml(TVexarisXmlElement* AParent) const {
  for (int i = 0; i < Count(); ++i) Items(i)->ToXml(AParent);
}

void TVexarisInventoryVisualItemCollection::FromXml(const TVexarisXmlElement* ANode) {
  // Visual items take part in no links, so they are read without the cache.
  Clear();
  for (const TVexarisXmlElement* LChild : ANode->nodes()) {
    if (LChild->kind() != xkDefault) continue;
    static_cast<TVexarisInventoryVisualItem*>(Add())->FromXml(LChild);
  }
}

// --- Loading cache -------------------------------------------------------------------------

TVexarisInventoryItemTemplate* TVexarisInventoryLoadingCache::Target(const std::string& AId, int AIndex) const {
  // Applies the same rule as a direct link, but against the full list of templates, so positions
  // further down the file can be reached.
  return LinkTarget(FInventory->ItemTemplates(), AId, AIndex,
                    [this](const std::string& AFind) { return FInventory->FindItemTemplate(AFind); });
}

// Sets the links that had to wait. It must run once all collections are read and while the entries
// recorded in the cache still exist. A target that cannot be found is logged, its link stays null,
// and the remaining links are still processed.
void TVexarisInventoryLoadingCache::Resolve() {
  for (const auto& LPending : FReferences) {
    TVexarisInventoryItemTemplate* LTemplate = Target(LPending.Id, LPending.Index);
    if (!LTemplate) {
      Log::d("<WARNING> unresolved template reference: %s", {LPending.Id});
      continue;
    }
    // Collectables and ingredients share one list, so the actual type of the object decides which
    // setter is called.
    if (auto* LCollectable = dynamic_cast<TVexarisInventoryCollectable*>(LPending.Object))
      LCollectable->SetTemplate(LTemplate);
    else if (auto* LIngredient = dynamic_cast<TVexarisInventoryIngredient*>(LPending.Object))
      LIngredient->SetTemplate(LTemplate);
  }
  for (const auto& LPending : FUpgrade) {
    TVexarisInventoryItemTemplate* LTemplate = Target(LPending.Id, LPending.Index);
    if (LTemplate)
      LPending.Object->SetUpgradeItem(LTemplate);
    else
      Log::d("<WARNING> unresolved upgrade item: %s", {LPending.Id});
  }
  for (const auto& LPending : FDowngrade) {
    TVexarisInventoryItemTemplate* LTemplate = Target(LPending.Id, LPending.Index);
    if (LTemplate)
      LPending.Object->SetDowngradeItem(LTemplate);
    else
      Log::d("<WARNING> unresolved downgrade item: %s", {LPending.Id});
  }
}

// --- Files ---------------------------------------------------------------------------------

void TVexarisInventory::SaveToFile(const std::string& AFilename) {
  // FFileName is not changed by saving, so the stored path follows the file the inventory has on
  // record and not AFilename.
  SaveFileAtomically(AFilename, [this](TStream& AStream) { SaveToStream(&AStream); });
}

void TVexarisInventory::SaveToStream(TStream* AStream) {
  TInventoryCall LCall(this);
  TVexarisXmlDocument LDocument;
  // LoadFromStream uses the same settings, so typed attributes are read in the format they were
  // written in.
  LDocument.setFormat(TFormatSettings::Create());
  TVexarisXmlElement* LDeclaration = CreateDeclaration(LDocument, false);
  TVexarisXmlElement* LInventory = AddElement(LDeclaration, "inventory");
  std::string LPath;
  // Keeps the folder with its closing slash: "data/inv.xml" gives "data/". After loading, this
  // text becomes FFileName, and the slash makes parent_path in GetImageList return "data" again. A
  // name without a slash gives an empty path.
  if (const auto LSlash = FFileName.find_last_of('/'); LSlash != std::string::npos)
    LPath = FFileName.substr(0, LSlash + 1);
  LInventory->addAttribute("path", LPath);
  FVisualItems->ToXml(AddElement(LInventory, "visual_items"));
  FGroups->ToXml(AddElement(LInventory, "groups"));
  FItemTemplates->ToXml(AddElement(LInventory, "templates"));
  FManufacturers->ToXml(AddElement(LInventory, "manufacturers"));
  FCollectedItems->ToXml(AddElement(LInventory, "items"));
  LDocument.saveToStream(AStream, true);
}

void TVexarisInventory::LoadFromFile(const std::string& AFilename) {
  // The file is opened before FFileName changes, so a failure to open leaves the name alone.
  TFileStream LFile(AFilename, fmOpenRead | fmShareDenyNone);
  const std::string LPrevious = FFileName;
  // Set before reading because LoadFromStream hands it to the fresh inventory as the fallback for
  // a file without a path. The handler below puts the former name back if reading fails.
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
  LLoaded.FFileName = FFileName;
  {
    // The inner block ends the document and the cache, with its pointers to entries, before the
    // content is moved.
    TVexarisXmlDocument LDocument;
    LDocument.setFormat(TFormatSettings::Create());
    // Without a declaration there is no root to look in.
    const bool LDeclared = LoadDeclaredDocument(LDocument, AStream);
    const TVexarisXmlElement* LInventory = LDeclared ? LDocument.root()->find("inventory") : nullptr;
    if (!LInventory) throw Exception("missing \"inventory\" tag in xml");
    // A path given in the file replaces the name; an empty or absent one keeps it.
    if (const std::string LPath = LInventory->getAttribute("path"); !LPath.empty()) LLoaded.FFileName = LPath;
    TVexarisInventoryLoadingCache LCache(&LLoaded);
    if (const TVexarisXmlElement* LNode = LInventory->find("visual_items")) LLoaded.FVisualItems->FromXml(LNode);
    // Groups have to come before templates, whose group link is resolved immediately. The elements
    // are found by name, so their order in the file does not matter.
    if (const TVexarisXmlElement* LNode = LInventory->find("groups")) LLoaded.FGroups->FromXml(LNode, &LCache);
    if (const TVexarisXmlElement* LNode = LInventory->find("templates")) LLoaded.FItemTemplates->FromXml(LNode, &LCache);
    if (const TVexarisXmlElement* LNode = LInventory->find("manufacturers"))
      LLoaded.FManufacturers->FromXml(LNode, &LCache);
    if (const TVexarisXmlElement* LNode = LInventory->find("items")) LLoaded.FCollectedItems->FromXml(LNode, &LCache);
    // Runs after the last collection, as manufacturers and items can add pending links too.
    LCache.Resolve();
  }
  // Reached only when nothing above has thrown; until here this inventory has not been touched.
  TakeContentOf(&LLoaded);
}

// Replaces the content of this inventory with the source's five collections and its file name.
// Language and event handlers are not taken from the source. Entries point to each other directly,
// so the links depend on the entries themselves being moved and not copied.
void TVexarisInventory::TakeContentOf(TVexarisInventory* ASource) {
  TInventoryCall LCall(this);
  Clear();
  MoveCollectionItems(*ASource->FVisualItems, *FVisualItems);
  MoveCollectionItems(*ASource->FGroups, *FGroups);
  MoveCollectionItems(*ASource->FItemTemplates, *FItemTemplates);
  MoveCollectionItems(*ASource->FManufacturers, *FManufacturers);
  MoveCollectionItems(*ASource->FCollectedItems, *FCollectedItems);
  FFileName = ASource->FFileName;
  // Image lists built earlier show the former visual items, so all of them are marked for
  // rebuilding.
  SetImageListsModified();
}

}  // namespace Vexaris
