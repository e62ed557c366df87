/*
 * Keeps a texture's size and settings in step with its GPU object, which the default context class
 * makes, fills and frees. Refresh copies the source bitmap's settings, makes the object and
 * uploads the pixels, then skips that work while neither the handle nor the source's change count
 * differs from the last fill. Fills made outside Refresh are recorded the same way through
 * FilledByHand.
 */
#include "gfx/Texture.h"

#include "gfx/Context3D.h"
#include "rtl/Log.h"
#include "rtl/TryFinally.h"
#include "ui/Bitmap.h"

namespace Vexaris {

TTexture::TTexture() = default;

TTexture::~TTexture() {
  if (Handle() == 0) return;
  // An exception that leaves a destructor ends the program, so a failure to free is logged
  // instead.
  try {
    Finalize();
  } catch (const std::exception& E) {
    Log::d(std::string("TTexture: ") + E.what());
  }
}

void TTexture::SetSize(int AWidth, int AHeight) {
  if (AWidth == FWidth && AHeight == FHeight) return;
  // Freed before the fields change, so the context class still sees the size the object was made
  // with.
  Finalize();
  FWidth = AWidth < 0 ? 0 : AWidth;
  FHeight = AHeight < 0 ? 0 : AHeight;
}

void TTexture::Initialize() {
  if (TContextClass C = TContextManager::DefaultContextClass()) C->InitializeTexture(this);
  FilledByHand();
}

void TTexture::Finalize() {
  if (Handle() == 0) return;
  if (TContextClass C = TContextManager::DefaultContextClass()) C->FinalizeTexture(this);
}

void TTexture::UpdateTexture(const void* ABits, int APitch) {
  if (TContextClass C = TContextManager::DefaultContextClass()) C->UpdateTexture(this, ABits, APitch);
  FilledByHand();
}

void TTexture::SetSource(TBitmap* ASource) {
  FSource = ASource;
  // Another bitmap may have the same change count, so forgetting the handle forces the next
  // Refresh to fill.
  FFilledHandle = 0;
}

void TTexture::Refresh() {
  // A render target holds what is drawn into it, never its bitmap's pixels.
  if (!FSource || FSource->IsEmpty() || FStyle.Contains(TTextureStyle::RenderTarget) || !ShowsSourcePixels(FSource))
    return;
  const std::uint64_t Count = FSource->ChangeCount();
  if (Handle() != 0 && Handle() == FFilledHandle && Count == FFilledCount) return;
  // Initialize and UpdateTexture both end in FilledByHand, which must not record anything during a
  // refresh.
  FRefreshing = true;
  TryFinally(
      [&] {
        // The source's size and settings (a texture bitmap's formats, wraps, filters and styles).
        Assign(FSource);
        // Makes the object, or gives the one there is storage of the current size and format.
        Initialize();
        if (Handle() == 0) return;
        FFilledHandle = Handle();
        FFilledCount = Count;
        TBitmapData Data;
        if (!FSource->Map(TMapAccess::Read, Data)) return;
        TryFinally([&] { UpdateTexture(Data.Data, Data.Pitch); }, [&] { FSource->Unmap(Data); });
      },
      [&] { FRefreshing = false; });
}

void TTexture::FilledByHand() {
  if (FRefreshing || !FSource) return;
  FFilledHandle = Handle();
  FFilledCount = FSource->ChangeCount();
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
  // A bitmap leaves style and filters as they were.
  if (const auto* B = dynamic_cast<const TBitmap*>(ASource)) {
    SetSize(B->Width(), B->Height());
    FPixelFormat = B->PixelFormat();
    FTextureScale = B->BitmapScale();
    return;
  }
  TPersistent::Assign(ASource);
}

}  // namespace Vexaris
