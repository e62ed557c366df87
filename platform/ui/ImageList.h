#pragma once
// Stands in for the UI framework's image list: named source images, each held as bitmaps of
// one size, and destinations that compose one or more layers cut out of the sources. Image i
// of a list is destination i.
#include <memory>
#include <string>
#include <vector>

#include "rtl/Collections.h"
#include "rtl/Components.h"
#include "rtl/Types.h"
#include "ui/Bitmap.h"

namespace Vexaris {

// The bitmaps of one source, all of the width and height set here.
class TFixedMultiResBitmap {
public:
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  void SetWidth(int AValue) { FWidth = AValue; }
  void SetHeight(int AValue) { FHeight = AValue; }
  // A new empty bitmap of the current size.
  TBitmap* Add();
  int Count() const { return int(FItems.size()); }
  // Raises EListError "List index out of bounds (<i>)" for a bad index.
  TBitmap* Items(int AIndex) const;

private:
  int FWidth = 0;
  int FHeight = 0;
  std::vector<std::unique_ptr<TBitmap>> FItems;
};

class TCustomSourceItem : public TCollectionItem {
public:
  explicit TCustomSourceItem(TCollection* ACollection) : TCollectionItem(ACollection) {}
  const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }
  TFixedMultiResBitmap& MultiResBitmap() { return FMultiResBitmap; }
  const TFixedMultiResBitmap& MultiResBitmap() const { return FMultiResBitmap; }

protected:
  std::string GetDisplayName() const override { return FName; }

private:
  std::string FName;
  TFixedMultiResBitmap FMultiResBitmap;
};

// One layer of a destination: the named source and the part of it that is shown.
class TLayer : public TCollectionItem {
public:
  explicit TLayer(TCollection* ACollection) : TCollectionItem(ACollection) {}
  const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }
  const TRectF& SourceRect() const { return FSourceRect; }
  void SetSourceRect(const TRectF& AValue) { FSourceRect = AValue; }

private:
  std::string FName;
  TRectF FSourceRect;
};

class TCustomDestinationItem : public TCollectionItem {
public:
  explicit TCustomDestinationItem(TCollection* ACollection);
  TCollection* Layers() const { return FLayers.get(); }
  TLayer* AddLayer() { return static_cast<TLayer*>(FLayers->Add()); }

private:
  std::unique_ptr<TCollection> FLayers;
};

class TImageList : public TComponent {
public:
  explicit TImageList(TComponent* AOwner);
  ~TImageList() override;

  TCollection* Source() const { return FSource.get(); }
  TCollection* Destination() const { return FDestination.get(); }
  TCustomSourceItem* AddSource() { return static_cast<TCustomSourceItem*>(FSource->Add()); }
  TCustomDestinationItem* AddDestination() { return static_cast<TCustomDestinationItem*>(FDestination->Add()); }
  // The number of images (destinations).
  int Count() const { return FDestination->Count(); }
  // The source of that name (exact match), or nullptr.
  TCustomSourceItem* FindSource(const std::string& AName) const;
  // The first bitmap of the first layer's source of image AIndex, or nullptr.
  TBitmap* Bitmap(int AIndex) const;

private:
  std::unique_ptr<TCollection> FSource;
  std::unique_ptr<TCollection> FDestination;
};

// Scales ABitmap to AWidth x AHeight (bilinear); an empty bitmap just takes the size.
void ResizeBitmap(TBitmap* ABitmap, int AWidth, int AHeight);

}  // namespace Vexaris
