/*
 * Copies a library image into a platform bitmap through one common 32-bit layout. The image is
 * checked and, if needed, converted in a private copy; then the bitmap is resized, mapped and
 * filled row by row. A separate lookup names a platform pixel format for an image format and falls
 * back to RGBA.
 */
#include "Vexaris.Imaging.Import.h"

#include <cstring>

#include "Vexaris.Imaging.h"
#include "ui/Bitmap.h"

namespace Vexaris {

TPixelFormat ImageFormatToPixelFormat(TImageDataFormat AFormat) {
  switch (AFormat) {
    case TImageDataFormat::Index8: return TPixelFormat::BGR4;
    case TImageDataFormat::R5G6B5: return TPixelFormat::BGR5;
    case TImageDataFormat::R8G8B8: return TPixelFormat::RGB;
    default: return TPixelFormat::RGBA;
  }
}

void ImageDataToBitmap(const TImageData& AImage, TBitmap& ABitmap) {
  if (!IsImageDataValid(AImage)) RaiseImagingError("Image to copy into a bitmap is not valid.");
  const TPixelFormat Target = ABitmap.PixelFormat();
  if (Target != TPixelFormat::BGRA && Target != TPixelFormat::RGBA)
    RaiseImagingError("Bitmap has no 32-bit pixel format.");
  // Every format, 24-bit, 16-bit and indexed ones included, goes through A8R8G8B8: its bytes
  // B, G, R, A are the bitmap's own layout.
  TImageDataGuard Converted;
  const TImageData* Source = &AImage;
  // Conversion works in place, so it runs on a clone. It also comes before SetSize, so a failing
  // conversion leaves the bitmap untouched.
  if (AImage.Format != TImageDataFormat::A8R8G8B8) {
    CloneImageData(AImage, Converted.Image);
    ConvertImageData(Converted.Image, TImageDataFormat::A8R8G8B8);
    Source = &Converted.Image;
  }
  ABitmap.SetSize(Source->Width, Source->Height);
  TBitmapData Data;
  if (!ABitmap.Map(TMapAccess::ReadWrite, Data)) RaiseImagingError("Bitmap could not be mapped for writing.");
  const std::size_t Row = static_cast<std::size_t>(Source->Width) * 4;
  // Each target row is located through GetScanline, because mapped rows need not follow one
  // another without gaps.
  for (std::int32_t Y = 0; Y < Source->Height; ++Y) {
    auto From = static_cast<const std::uint8_t*>(Source->Bits) + Row * static_cast<std::size_t>(Y);
    std::uint8_t* To = Data.GetScanline(Y);
    std::memcpy(To, From, Row);
    if (Target == TPixelFormat::RGBA)
      for (std::size_t X = 0; X < Row; X += 4) std::swap(To[X], To[X + 2]);
  }
  ABitmap.Unmap(Data);
}

}  // namespace Vexaris
