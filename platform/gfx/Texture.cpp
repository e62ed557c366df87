#include "gfx/Texture.h"

#include "gfx/Context3D.h"
#include "rtl/Log.h"
#include "ui/Bitmap.h"

namespace Vexaris {

TTexture::TTexture() = default;

TTexture::~TTexture() {
  if (Handle() == 0) return;
  try {
    Finalize();
  } catch (const std::exception& E) {
    Log::d(std::string("TTexture: ") + E.what());
  }
}

void TTexture::SetSize(int AWidth, int AHeight) {
  if (AWidth == FWidth && AHeight == FHeight) return;
  Finalize();
  FWidth = AWidth < 0 ? 0 : AWidth;
  FHeight = AHeight < 0 ? 0 : AHeight;
}

void TTexture::Initialize() {
  if (TContextClass C = TContextManager::DefaultContextClass()) C->InitializeTexture(this);
}

void TTexture::Finalize() {
  if (Handle() == 0) return;
  if (TContextClass C = TContextManager::DefaultContextClass()) C->FinalizeTexture(this);
}

void TTexture::UpdateTexture(const void* ABits, int APitch) {
  if (TContextClass C = TContextManager::DefaultContextClass()) C->UpdateTexture(this, ABits, APitch);
}

void TTexture::Assign(const TPersistent* ASource) {
  if (!ASource || ASource == this) return;
  if (const auto* T = dynamic_cast<const TTexture*>(ASource)) {
    SetSize(T->FWidth, T->FHeight);
    FPixelFormat = T->FPixelFormat;
    FStyle = T->FStyle;
    FMinFilter = T->FMinFilter;
    FMagFilter = T->FMagFilter;
    FTextureScale = T->FTextureScale;
    return;
  }
  if (const auto* B = dynamic_cast<const TBitmap*>(ASource)) {
    SetSize(B->Width(), B->Height());
    FPixelFormat = B->PixelFormat();
    FTextureScale = B->BitmapScale();
    return;
  }
  TPersistent::Assign(ASource);
}

}  // namespace Vexaris
