/*
 * Finds the bitmap for an image index and rescales bitmaps in place. An index picks a destination,
 * whose first layer names a source, and that source's first bitmap is the result. Destinations and
 * sources are joined only by this name, looked up again on each call, so renaming a source changes
 * what an index finds.
 */
#include "ui/ImageList.h"

#include <algorithm>
#include <cmath>

#include "rtl/Format.h"

namespace Vexaris {

TBitmap* TFixedMultiResBitmap::Add() {
  // Negative sizes count as 0. The returned pointer stays valid as more bitmaps are added, since a
  // growing vector moves only the owning pointers.
  FItems.push_back(std::make_unique<TBitmap>(std::max(FWidth, 0), std::max(FHeight, 0)));
  return FItems.back().get();
}

TBitmap* TFixedMultiResBitmap::Items(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EListError("List index out of bounds (" + IntToStr(AIndex) + ")");
  return FItems[std::size_t(AIndex)].get();
}

TCustomDestinationItem::TCustomDestinationItem(TCollection* ACollection)
    : TCollectionItem(ACollection), FLayers(std::make_unique<TCollection>(TCollection::ItemClassOf<TLayer>())) {}

TImageList::TImageList(TComponent* AOwner)
    : TComponent(AOwner),
      FSource(std::make_unique<TCollection>(TCollection::ItemClassOf<TCustomSourceItem>())),
      FDestination(std::make_unique<TCollection>(TCollection::ItemClassOf<TCustomDestinationItem>())) {}

TImageList::~TImageList() {
  FDestination.reset();
  FSource.reset();
}

// Linear search: with duplicate names the lowest index wins.
TCustomSourceItem* TImageList::FindSource(const std::string& AName) const {
  for (int i = 0; i < FSource->Count(); ++i) {
    auto* LItem = FSource->ItemAs<TCustomSourceItem>(i);
    if (LItem->Name() == AName) return LItem;
  }
  return nullptr;
}

TBitmap* TImageList::Bitmap(int AIndex) const {
  if (AIndex < 0 || AIndex >= FDestination->Count()) return nullptr;
  auto* LDest = FDestination->ItemAs<TCustomDestinationItem>(AIndex);
  if (LDest->Layers()->Count() == 0) return nullptr;
  // Only layer 0 counts and its SourceRect is not applied: the caller gets the source's whole
  // bitmap, which the source still owns.
  TCustomSourceItem* LSource = FindSource(LDest->Layers()->ItemAs<TLayer>(0)->Name());
  if (!LSource || LSource->MultiResBitmap().Count() == 0) return nullptr;
  return LSource->MultiResBitmap().Items(0);
}

void ResizeBitmap(TBitmap* ABitmap, int AWidth, int AHeight) {
  if (!ABitmap) return;
  AWidth = std::max(AWidth, 0);
  AHeight = std::max(AHeight, 0);
  if (ABitmap->Width() == AWidth && ABitmap->Height() == AHeight) return;
  if (ABitmap->IsEmpty() || AWidth == 0 || AHeight == 0) {
    ABitmap->SetSize(AWidth, AHeight);
    return;
  }
  // The old pixels are read from this copy, because ABitmap itself is resized and overwritten.
  TBitmap LSource;
  LSource.Assign(ABitmap);
  ABitmap->SetSize(AWidth, AHeight);
  TBitmapData LIn, LOut;
  if (!LSource.Map(TMapAccess::Read, LIn)) return;
  if (!ABitmap->Map(TMapAccess::Write, LOut)) {
    LSource.Unmap(LIn);
    return;
  }
  const int LBpp = LIn.BytesPerPixel();
  const double LScaleX = double(LIn.Width) / AWidth;
  const double LScaleY = double(LIn.Height) / AHeight;
  for (int y = 0; y < AHeight; ++y) {
    // Pixel centres are mapped, hence the halves. Shrinking 4 rows to 2 puts row 0 at 0.5 * 2 -
    // 0.5 = 0.5, an even mix of rows 0 and 1; growing 2 to 4 gives -0.25, clamped to 0.
    const double LSy = std::clamp((y + 0.5) * LScaleY - 0.5, 0.0, double(LIn.Height - 1));
    const int y0 = int(LSy);
    const int y1 = std::min(y0 + 1, LIn.Height - 1);
    const double fy = LSy - y0;
    std::uint8_t* LDst = LOut.GetScanline(y);
    for (int x = 0; x < AWidth; ++x) {
      const double LSx = std::clamp((x + 0.5) * LScaleX - 0.5, 0.0, double(LIn.Width - 1));
      const int x0 = int(LSx);
      const int x1 = std::min(x0 + 1, LIn.Width - 1);
      const double fx = LSx - x0;
      for (int c = 0; c < LBpp; ++c) {
        const double a = LIn.GetScanline(y0)[x0 * LBpp + c] * (1 - fx) + LIn.GetScanline(y0)[x1 * LBpp + c] * fx;
        const double b = LIn.GetScanline(y1)[x0 * LBpp + c] * (1 - fx) + LIn.GetScanline(y1)[x1 * LBpp + c] * fx;
        LDst[x * LBpp + c] = std::uint8_t(std::lround(a * (1 - fy) + b * fy));
      }
    }
  }
  ABitmap->Unmap(LOut);
  LSource.Unmap(LIn);
}

}  // namespace Vexaris
