#pragma once
// Stands in for the platform's bitmap: a block of pixels in memory (32-bit BGRA unless a
// descendant chose another format), mapped for direct access, copied by Assign and read from and
// written to image files: PNG and JPEG both ways, BMP, GIF and TIFF read, BMP written.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "rtl/Colors.h"
#include "rtl/Components.h"
#include "rtl/Exceptions.h"
#include "ui/PixelFormat.h"

namespace Vexaris {

VEXARIS_DECLARE_EXCEPTION(EBitmapLoadingFailed, Exception);
VEXARIS_DECLARE_EXCEPTION(EBitmapSavingFailed, Exception);
VEXARIS_DECLARE_EXCEPTION(EBitmapSizeTooBig, Exception);

// Allocates without initialising: pixel storage is filled by whoever writes it, so a decode
// touches only the memory it has written when it fails half way.
template <class T>
struct TUninitializedAllocator {
  using value_type = T;
  TUninitializedAllocator() = default;
  template <class U>
  TUninitializedAllocator(const TUninitializedAllocator<U>&) noexcept {}
  T* allocate(std::size_t ACount) { return std::allocator<T>().allocate(ACount); }
  void deallocate(T* APointer, std::size_t ACount) noexcept { std::allocator<T>().deallocate(APointer, ACount); }
  template <class U>
  void construct([[maybe_unused]] U* APointer) noexcept {
    // Nothing to do for plain bytes, not even a sanitizer's check per byte.
    if constexpr (!std::is_trivially_default_constructible_v<U>) ::new (static_cast<void*>(APointer)) U;
  }
  template <class U, class... TArgs>
  void construct(U* APointer, TArgs&&... AArgs) {
    ::new (static_cast<void*>(APointer)) U(std::forward<TArgs>(AArgs)...);
  }
  friend bool operator==(const TUninitializedAllocator&, const TUninitializedAllocator&) { return true; }
};

// Pixel bytes of a bitmap; resize leaves new bytes as they were.
using TPixelBytes = std::vector<std::uint8_t, TUninitializedAllocator<std::uint8_t>>;

enum class TMapAccess : std::uint8_t { Read, Write, ReadWrite };

// The pixels of a mapped bitmap; valid until Unmap.
struct TBitmapData {
  void* Data = nullptr;
  int Pitch = 0;
  int Width = 0;
  int Height = 0;
  TPixelFormat PixelFormat = TPixelFormat::None;
  TMapAccess Access = TMapAccess::Read;

  int BytesPerPixel() const { return Vexaris::BytesPerPixel(PixelFormat); }
  std::uint8_t* GetScanline(int ARow) const {
    return static_cast<std::uint8_t*>(Data) + static_cast<std::ptrdiff_t>(ARow) * Pitch;
  }
  // 32-bit formats only (BGRA or RGBA); other formats read as 0 and ignore writes.
  TAlphaColor GetPixel(int AX, int AY) const;
  void SetPixel(int AX, int AY, TAlphaColor AColor);
};

class TBitmap : public TPersistent {
public:
  // Bitmaps larger than this in either direction are refused.
  static constexpr int MaxSize = 16384;

  TBitmap();
  TBitmap(int AWidth, int AHeight);
  ~TBitmap() override;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  void SetWidth(int AValue) { SetSize(AValue, FHeight); }
  void SetHeight(int AValue) { SetSize(FWidth, AValue); }
  // Resizing discards the pixels (the new ones are transparent black).
  virtual void SetSize(int AWidth, int AHeight);
  bool IsEmpty() const { return FWidth == 0 || FHeight == 0; }
  TPixelFormat PixelFormat() const { return FPixelFormat; }
  float BitmapScale() const { return FBitmapScale; }
  void SetBitmapScale(float AValue) { FBitmapScale = AValue; }
  std::size_t BytesPerLine() const { return std::size_t(FWidth) * Vexaris::BytesPerPixel(FPixelFormat); }

  // Map never fails for a non-empty bitmap; an empty one maps to no data and returns False.
  bool Map(TMapAccess AAccess, TBitmapData& AData);
  void Unmap(TBitmapData& AData);
  bool IsMapped() const { return FMapCount > 0; }

  // From another bitmap: copies size, format, scale and pixels; nothing when ASource is this
  // bitmap or nil. A texture assigns itself through its own AssignTo.
  void Assign(const TPersistent* ASource) override;

  void Clear(TAlphaColor AColor);
  void FlipVertical();
  void FlipHorizontal();

  // Loading recognises PNG, JPEG, BMP, GIF (its first frame) and TIFF (its first image) by their
  // bytes, and refuses a file whose header declares more pixels than ImageReadLimits() allows
  // (ui/ImageReadLimits.h) before making room for them; saving picks the codec by the file
  // extension: .png, .jpg/.jpeg and .bmp.
  // Saving writes beside the target and renames over it, so a failed save keeps the old file.
  void LoadFromFile(const std::string& AFileName);
  void SaveToFile(const std::string& AFileName) const;
  // Encodes to or decodes from memory; AExtension selects the codec like a file name would.
  void LoadFromBytes(const std::vector<std::uint8_t>& ABytes);
  std::vector<std::uint8_t> SaveToBytes(const std::string& AExtension) const;

  // 2D drawing into the bitmap brackets its scenes here; see IsSceneActive.
  void BeginCanvasScene() { ++FCanvasSceneCount; }
  void EndCanvasScene() { if (FCanvasSceneCount > 0) --FCanvasSceneCount; }
  bool IsSceneActive() const { return FCanvasSceneCount > 0; }

  // Called after the pixels or the size changed (after BitmapChanged); its owner hooks it.
  void SetOnChange(std::function<void()> AValue) { FOnChange = std::move(AValue); }
  // Counts the changes of pixels, size and layout: a texture filled from the bitmap compares it
  // with the count it was filled at.
  std::uint64_t ChangeCount() const { return FChangeCount; }

  // Raw access for codecs and texture uploads (FWidth x FHeight pixels, BytesPerLine() each).
  const std::uint8_t* Bits() const { return FBits.data(); }
  std::uint8_t* Bits() { return FBits.data(); }

protected:
  // Gives the image storage for a pixel format at the current size; FinalizeImage drops it.
  virtual void InitializeImage(TPixelFormat APixelFormat);
  virtual void FinalizeImage();
  // Called after the pixels or the size changed.
  virtual void BitmapChanged() {}
  // BitmapChanged, then the change event.
  void NotifyChanged();
  // A change a texture filled from the bitmap follows, without the change event.
  void MarkChanged() { ++FChangeCount; }

  int FWidth = 0;
  int FHeight = 0;
  TPixelFormat FPixelFormat = TPixelFormat::BGRA;

  void AssignBitmap(const TBitmap* ASource);

private:
  void Decode(const std::uint8_t* AData, std::size_t ASize, const std::string& AWhat);

  float FBitmapScale = 1.0f;
  TPixelBytes FBits;
  int FMapCount = 0;
  int FCanvasSceneCount = 0;
  std::uint64_t FChangeCount = 0;
  std::function<void()> FOnChange;
};

}  // namespace Vexaris
