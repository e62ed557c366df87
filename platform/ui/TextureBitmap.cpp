/*
 * Gives a bitmap a texture on demand and tracks in one flag whether the bitmap must free it.
 * Texture makes an owned one, StoreTexture may place a borrowed one, and freeing and resizing
 * touch only an owned one.
 */
#include "ui/TextureBitmap.h"

#include "gfx/Context3D.h"

namespace Vexaris {

TTextureBitmap::TTextureBitmap() = default;

TTextureBitmap::TTextureBitmap(int AWidth, int AHeight) { SetSize(AWidth, AHeight); }

TTextureBitmap::~TTextureBitmap() {
  FDestroying = true;
  if (FOwnsTexture) delete FTexture;
  FTexture = nullptr;
}

TTexture* TTextureBitmap::Texture() {
  if (!FTexture) {
    std::unique_ptr<TTexture> T;
    if (TContextClass C = TContextManager::DefaultContextClass()) T = C->BitmapToTexture(this);
    // Without a context class, or when it returns nothing, a plain texture is made from the
    // bitmap.
    if (!T) {
      T = std::make_unique<TTexture>();
      T->Assign(this);
    }
    FTexture = T.release();
    FOwnsTexture = true;
    // Filled from these pixels when a draw first samples it, and again after every change.
    FTexture->SetSource(this);
  }
  return FTexture;
}

void TTextureBitmap::DestroyResources() {
  if (FOwnsTexture) delete FTexture;
  FTexture = nullptr;
  FOwnsTexture = false;
}

void TTextureBitmap::StoreTexture(TTexture* ATexture, bool AOwned) {
  FTexture = ATexture;
  FOwnsTexture = ATexture && AOwned;
}

void TTextureBitmap::BitmapChanged() {
  // A borrowed texture keeps its own size.
  if (FTexture && FOwnsTexture && (FTexture->Width() != Width() || FTexture->Height() != Height()))
    FTexture->SetSize(Width(), Height());
}

}  // namespace Vexaris
