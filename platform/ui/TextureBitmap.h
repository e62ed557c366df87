#pragma once
// Stands in for the platform's texture bitmap: a bitmap with a GPU texture made from it on first
// use (through the default 3D context class), filled with its pixels when a draw first samples it
// and again after every change, and dropped again by DestroyResources.
#include <memory>

#include "gfx/Texture.h"
#include "ui/Bitmap.h"

namespace Vexaris {

class TTextureBitmap : public TBitmap {
public:
  TTextureBitmap();
  TTextureBitmap(int AWidth, int AHeight);
  ~TTextureBitmap() override;

  // The texture of the bitmap, made on first use; it may be one the bitmap only refers to.
  TTexture* Texture();
  // The texture as it stands, without making one.
  TTexture* CurrentTexture() const { return FTexture; }

protected:
  // Frees the texture the bitmap owns (a referenced one is only forgotten).
  virtual void DestroyResources();
  // Stores a texture without freeing or initialising anything; AOwned says who frees it.
  void StoreTexture(TTexture* ATexture, bool AOwned);
  // Whether the stored texture is the bitmap's own (freed with it).
  bool OwnsTexture() const { return FTexture && FOwnsTexture; }
  // Size changes drop the texture so it is made again at the new size.
  void BitmapChanged() override;
  bool FDestroying = false;

private:
  TTexture* FTexture = nullptr;
  bool FOwnsTexture = false;
};

}  // namespace Vexaris
