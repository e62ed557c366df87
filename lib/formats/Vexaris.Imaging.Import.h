#pragma once
// Carries images of the image library into the platform's bitmaps.
#include "Vexaris.Imaging.Types.h"
#include "ui/PixelFormat.h"

namespace Vexaris {

class TBitmap;

TPixelFormat ImageFormatToPixelFormat(TImageDataFormat AFormat);
// Fills ABitmap with AImage's pixels, converted to the bitmap's 32-bit layout; AImage is not
// changed. Raises EImagingError when the bitmap cannot be mapped or has no 32-bit layout.
void ImageDataToBitmap(const TImageData& AImage, TBitmap& ABitmap);

}  // namespace Vexaris
