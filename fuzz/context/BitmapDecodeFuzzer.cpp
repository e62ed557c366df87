// Bitmap decoding (PNG, JPEG, BMP, GIF, TIFF): any input loads or fails with EBitmapLoadingFailed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ui/Bitmap.h"
#include "ui/ImageReadLimits.h"

// A run-length BMP or a JPEG of a few bytes decodes to as many pixels as the read limit allows:
// 16 Mi pixels a run instead of the default keeps each run short and both sides of the limit
// within the fuzzer's reach.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Vexaris::TImageReadLimits Limits;
  Limits.Pixels = std::uint64_t(1) << 24;
  Vexaris::SetImageReadLimits(Limits);
  return 0;
}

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
