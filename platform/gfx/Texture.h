#pragma once
// Stands in for the platform's GPU texture: size, pixel format, styles and filters on the CPU
// side; the GPU object behind Handle is made, filled and freed by the default 3D context class.
#include <cstdint>

#include "gfx/Context3DTypes.h"
#include "gfx/ContextShader.h"
#include "rtl/Components.h"
#include "ui/PixelFormat.h"

namespace Vexaris {

class TBitmap;

class TTexture : public TPersistent {
public:
  TTexture();
  // Frees the GPU object through the default context class when there is one.
  ~TTexture() override;
  TTexture(const TTexture&) = delete;
  TTexture& operator=(const TTexture&) = delete;

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  void SetWidth(int AValue) { SetSize(AValue, FHeight); }
  void SetHeight(int AValue) { SetSize(FWidth, AValue); }
  // A new size drops the GPU object, which is made again by the next Initialize.
  void SetSize(int AWidth, int AHeight);
  bool IsEmpty() const { return FWidth == 0 || FHeight == 0; }
  TPixelFormat PixelFormat() const { return FPixelFormat; }
  void SetPixelFormat(TPixelFormat AValue) { FPixelFormat = AValue; }
  TTextureStyles Style() const { return FStyle; }
  void SetStyle(TTextureStyles AValue) { FStyle = AValue; }
  TTextureFilter MinFilter() const { return FMinFilter; }
  void SetMinFilter(TTextureFilter AValue) { FMinFilter = AValue; }
  TTextureFilter MagFilter() const { return FMagFilter; }
  void SetMagFilter(TTextureFilter AValue) { FMagFilter = AValue; }
  float TextureScale() const { return FTextureScale; }
  void SetTextureScale(float AValue) { FTextureScale = AValue; }

  // The platform's name of the GPU object, 0 while there is none.
  THandle Handle() const { return FHandle.Handle(); }
  // Texture access for the platform: only the context class sets the handle.
  void SetHandle(THandle AValue) { FHandle.Set(AValue, 0); }
  // AOwner tells which opening of the platform context made the handle.
  void SetHandle(THandle AValue, std::uint64_t AOwner) { FHandle.Set(AValue, AOwner); }
  std::uint64_t HandleOwner() const { return FHandle.Owner(); }

  // Creates the GPU object through the default context class (nothing without one). Called from
  // outside Refresh, it and UpdateTexture count as filling the texture by hand: Refresh leaves it
  // until its source changes.
  void Initialize();
  // Frees it (nothing when there is none).
  void Finalize();
  // Uploads pixels of this texture's size and format; APitch is the bytes of one source row.
  void UpdateTexture(const void* ABits, int APitch);

  // From a texture: size, format, styles, filters and scale (not the GPU object).
  // From a bitmap: its size, pixel format and scale.
  void Assign(const TPersistent* ASource) override;

  // The bitmap whose pixels fill the texture (a texture bitmap names itself for the texture it
  // owns); nil for textures filled otherwise (render targets, uploads by hand).
  TBitmap* Source() const { return FSource; }
  void SetSource(TBitmap* ASource);
  // Called before a draw samples the texture: with a source, makes the GPU object and fills it
  // with the source's pixels when there is none yet or the source changed since it was filled
  // (new pixels, size or settings). Nothing without a source or a usable context.
  void Refresh();

protected:
  // Whether the source's pixels are what the texture shows (not so for textures whose faces or
  // slices the program uploads itself).
  virtual bool ShowsSourcePixels(TBitmap*) const { return true; }

private:
  int FWidth = 0;
  int FHeight = 0;
  TPixelFormat FPixelFormat = TPixelFormat::None;
  TTextureStyles FStyle{TTextureStyle::MipMaps, TTextureStyle::Dynamic};
  TTextureFilter FMinFilter = TTextureFilter::Linear;
  TTextureFilter FMagFilter = TTextureFilter::Linear;
  float FTextureScale = 1.0f;
  TPlatformHandle FHandle;
  TBitmap* FSource = nullptr;
  // The source's change count and the GPU object the last fill went to.
  std::uint64_t FFilledCount = 0;
  THandle FFilledHandle = 0;
  bool FRefreshing = false;
  void FilledByHand();
};

}  // namespace Vexaris
