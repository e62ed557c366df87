/*
 * Keeps the visual items, each a display name with three image files and a model file, and builds
 * one image list per LOD from them. Adding, removing or clearing items marks all three lists as
 * modified, and GetImageList rebuilds a marked list on the next request and otherwise returns the
 * one it holds. Images come from the OnLoadResource handler if one is set, else from the file as
 * named, else from the folder of the inventory's file.
 */
#include "game/Vexaris.Utils.Inventory.h"

// The inventory's visual items and the image lists built from them.
#include <algorithm>
#include <filesystem>

#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Log.h"
#include "ui/Bitmap.h"
#include "ui/ImageList.h"
#include "game/Vexaris.Utils.Inventory.Internal.h"

namespace Vexaris {

using Detail::TInventoryCall;

// --- Visual items --------------------------------------------------------------------------

std::string TVexarisInventoryVisualItem::GetResource(int AIndex) const {
  if (AIndex < 0 || AIndex > 3) throw EArgumentOutOfRangeException("resource index " + IntToStr(AIndex));
  return FResources[std::size_t(AIndex)];
}

void TVexarisInventoryVisualItem::SetResource(int AIndex, const std::string& AValue) {
  if (AIndex < 0 || AIndex > 3) throw EArgumentOutOfRangeException("resource index " + IntToStr(AIndex));
  FResources[std::size_t(AIndex)] = AValue;
}

// Copies the name and the four resources but not the position. A null source or one of another
// type goes to the base class.
void TVexarisInventoryVisualItem::Assign(const TPersistent* ASource) {
  const auto* LSource = dynamic_cast<const TVexarisInventoryVisualItem*>(ASource);
  if (!LSource) return TPersistent::Assign(ASource);
  FName = LSource->FName;
  FResources = LSource->FResources;
}

TPoint TVexarisInventoryVisualItemCollection::GetImageLODSize(int AIndex) const {
  static const TPoint Defaults[3] = {TPoint(24, 24), TPoint(64, 64), TPoint(128, 128)};
  if (AIndex < 0 || AIndex > 2) throw EArgumentOutOfRangeException("LOD index " + IntToStr(AIndex));
  const TPoint& LSize = FImageLODSizes[std::size_t(AIndex)];
  // A zero size stands for "not set": with nothing stored, index 1 gives 64 by 64.
  return LSize.IsZero() ? Defaults[AIndex] : LSize;
}

// A new size shows when GetImageList next rebuilds that list; the modified flags are not touched
// here.
void TVexarisInventoryVisualItemCollection::SetImageLODSize(int AIndex, const TPoint& AValue) {
  if (AIndex < 0 || AIndex > 2) throw EArgumentOutOfRangeException("LOD index " + IntToStr(AIndex));
  FImageLODSizes[std::size_t(AIndex)] = AValue;
}

void TVexarisInventoryVisualItemCollection::Exchange(int AIdx1, int AIdx2) {
  if (AIdx1 == AIdx2) return;
  TCollectionItem* LFirst = Items(std::min(AIdx1, AIdx2));
  TCollectionItem* LSecond = Items(std::max(AIdx1, AIdx2));
  // Both positions are read before the first move, because each move shifts the entries between
  // them. Exchanging 1 and 3 in A B C D E first gives A D B C E, then moving B to 3 gives A D C B
  // E.
  const int LLow = LFirst->Index();
  const int LHigh = LSecond->Index();
  LSecond->SetIndex(LLow);
  LFirst->SetIndex(LHigh);
}

// --- The inventory's visual items and image lists -------------------------------------------

TVexarisInventoryVisualItem* TVexarisInventory::AddVisualItem(int AIndex, const std::string& AName,
                                                              const std::string& ALOD0, const std::string& ALOD1,
                                                              const std::string& ALOD2, const std::string& AModelFile) {
  TInventoryCall LCall(this);
  SetImageListsModified();
  auto* LItem = static_cast<TVexarisInventoryVisualItem*>(FVisualItems->Add());
  LItem->SetDisplayName(AName);
  LItem->SetResource(0, ALOD0);
  LItem->SetResource(1, ALOD1);
  LItem->SetResource(2, ALOD2);
  LItem->SetResource(3, AModelFile);
  // Add has put the item at the end, where a negative index leaves it. Larger values are capped:
  // with three items present, 10 becomes 2.
  if (AIndex >= 0) LItem->SetIndex(std::min(AIndex, FVisualItems->Count() - 1));
  return LItem;
}

void TVexarisInventory::RemoveVisualItem(const std::string& AName) {
  TInventoryCall LCall(this);
  SetImageListsModified();
  // Removes the first item of that name. An unknown name yields null, and deleting null does
  // nothing.
  delete GetVisualItemByName(AName);
}

void TVexarisInventory::ClearVisualItems() {
  TInventoryCall LCall(this);
  SetImageListsModified();
  FVisualItems->Clear();
}

TVexarisInventoryVisualItem* TVexarisInventory::GetVisualItemByName(const std::string& AName) const {
  TInventoryCall LCall(this);
  for (int i = 0; i < FVisualItems->Count(); ++i)
    if (FVisualItems->Items(i)->DisplayName() == AName) return FVisualItems->Items(i);
  return nullptr;
}

void TVexarisInventory::SetImageListsModified() { FImageListsModified.fill(true); }
void TVexarisInventory::UnsetImageListsModified() { FImageListsModified.fill(false); }

// An index outside 0 to 2 is ignored here and in the two methods below, while GetImageList throws
// for it.
void TVexarisInventory::SetImageListModified(int AIndex) {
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
  // Whole path parts are compared, so "icons/../a.png" is refused but "a..b.png" is accepted. An
  // empty name is refused too.
  for (const auto& LPart : std::filesystem::path(AName))
    if (LPart == "..") return false;
  return !AName.empty();
}

// Returns false only when there is no regular file of that name, which tells the caller to look
// elsewhere. A file that fails to load counts as handled: it is logged and leaves a bitmap of the
// wanted size.
bool LoadImage(TBitmap* ABitmap, const std::string& AFileName, const TPoint& ASize) {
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

// The inventory owns the list. A rebuild destroys the former one, so a pointer returned earlier
// must not be kept across changes.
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
    // A handler replaces the file lookup entirely; no file is tried after it.
    if (FOnLoadResource) {
      FOnLoadResource(this, AIndex, LFile, LItem, LBitmap);
    } else if (IsSafeResourceName(LFile) && LoadImage(LBitmap, LFile, LSize)) {
    } else if (FFileName.empty() || !IsSafeResourceName(LFile)) {
      Log::d("<WARNING> [LOD #%d] visual item #%d - image not found: %s", {AIndex, i, LFile});
    } else {
      // With the inventory at "data/inv.xml", the name "img/a.png" becomes "data/img/a.png".
      const std::string LPath = (std::filesystem::path(FFileName).parent_path() / LFile).string();
      if (!LoadImage(LBitmap, LPath, LSize))
        Log::d("<WARNING> [LOD #%d] visual item #%d - image not found: %s", {AIndex, i, LPath});
    }
    // Source and destination are added even when the image was not found, so positions in the list
    // match those of the visual items.
    TLayer* LLayer = LList->AddDestination()->AddLayer();
    LLayer->SetName(LItem->DisplayName());
    LLayer->SetSourceRect(TRectF(0, 0, float(LSize.X), float(LSize.Y)));
  }
  // Cleared only after the loop, so an exception on the way leaves the flag set and the next call
  // builds the list again.
  FImageListsModified[std::size_t(AIndex)] = false;
  return LList.get();
}

}  // namespace Vexaris
