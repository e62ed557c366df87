// Bitmap decoding (PNG, JPEG, BMP, GIF, TIFF): any input loads or fails with EBitmapLoadingFailed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ui/Bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  Vexaris::TBitmap B;
  try {
    B.LoadFromBytes(std::vector<std::uint8_t>(AData, AData + ASize));
    Vexaris::TBitmapData D;
    if (B.Map(Vexaris::TMapAccess::Read, D)) {
      volatile std::uint32_t Sink = D.GetPixel(B.Width() - 1, B.Height() - 1);
      (void)Sink;
      B.Unmap(D);
    }
  } catch (const Vexaris::Exception&) {
  }
  return 0;
}
