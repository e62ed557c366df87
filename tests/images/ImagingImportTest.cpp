// Images carried into platform bitmaps.
#include <gtest/gtest.h>

#include <cstring>

#include "ImagingTestSupport.h"
#include "formats/Vexaris.Imaging.Import.h"
#include "ui/Bitmap.h"

using namespace Vexaris;
using namespace Vexaris::Testing;
using F = TImageDataFormat;

namespace {

// A bitmap whose storage uses another pixel layout.
class TLayoutBitmap : public TBitmap {
public:
  // The layout is set in the constructor, so it is already in place when ImageDataToBitmap looks
  // at the bitmap.
  explicit TLayoutBitmap(TPixelFormat AFormat) { FPixelFormat = AFormat; }
};

// Reads one pixel by mapping the bitmap for reading and copying four bytes out of the scanline. It
// checks no bounds, so X and Y must lie inside the bitmap, and its pixels must be 32 bits wide.
// Each call maps and unmaps again, so no mapping is left open between reads.
std::uint32_t BitmapPixel(TBitmap& ABitmap, int X, int Y) {
  TBitmapData D;
  EXPECT_TRUE(ABitmap.Map(TMapAccess::Read, D));
  std::uint32_t V;
  std::memcpy(&V, D.GetScanline(Y) + X * 4, 4);
  ABitmap.Unmap(D);
  return V;
}

}  // namespace

TEST(ImagingImport, PixelFormatMapping) {
  EXPECT_EQ(ImageFormatToPixelFormat(F::Index8), TPixelFormat::BGR4);
  EXPECT_EQ(ImageFormatToPixelFormat(F::R5G6B5), TPixelFormat::BGR5);
  EXPECT_EQ(ImageFormatToPixelFormat(F::R8G8B8), TPixelFormat::RGB);
  EXPECT_EQ(ImageFormatToPixelFormat(F::A8R8G8B8), TPixelFormat::RGBA);
  EXPECT_EQ(ImageFormatToPixelFormat(F::DXT5), TPixelFormat::RGBA);
}

TEST(ImagingImport, A8R8G8B8RowsAreCopied) {
  TOwnedImage I(4, 2, F::A8R8G8B8);
  FillPattern(I.D);
  TBitmap B;
  ImageDataToBitmap(I.D, B);
  ASSERT_EQ(B.Width(), 4);
  ASSERT_EQ(B.Height(), 2);
  // The source is indexed as one tightly packed block, four pixels to a row, while the bitmap is
  // addressed row by row through its scanlines.
  for (int Y = 0; Y < 2; ++Y)
    for (int X = 0; X < 4; ++X) EXPECT_EQ(BitmapPixel(B, X, Y), I.Pixels32()[Y * 4 + X]);
}

// Every format reaches the bitmap as 32-bit pixels, 24-bit, 16-bit and indexed ones included.
TEST(ImagingImport, EveryFormatIsConverted) {
  // Bytes are in memory order, lowest first, so 10 20 30 is blue, green, red and reads back as
  // 0xFF302010. The zero fourth byte of X8R8G8B8 must not become the alpha. For R5G6B5 the bytes
  // 00 F8 form 0xF800, full red.
  struct {
    F Format;
    std::vector<std::uint8_t> Bytes;
    std::uint32_t Expected;
  } Cases[] = {
      {F::R8G8B8, {0x10, 0x20, 0x30}, 0xFF302010},
      {F::X8R8G8B8, {0x10, 0x20, 0x30, 0x00}, 0xFF302010},
      {F::Gray8, {0x40}, 0xFF404040},
      {F::R5G6B5, {0x00, 0xF8}, 0xFFFF0000},
      {F::Index8, {3}, 0x80FF8000},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(GetFormatName(C.Format));
    TOwnedImage I(1, 1, C.Format);
    std::memcpy(I.D.Bits, C.Bytes.data(), C.Bytes.size());
    // Only the indexed case has a palette. Its pixel byte is 3, so entry 3 is the colour expected
    // back, alpha 0x80 included.
    if (I.D.Palette) I.D.Palette[3].Color = 0x80FF8000;
    TBitmap B;
    ImageDataToBitmap(I.D, B);
    EXPECT_EQ(BitmapPixel(B, 0, 0), C.Expected);
    EXPECT_EQ(I.D.Format, C.Format);  // the source keeps its format
  }
}

TEST(ImagingImport, BitmapLayouts) {
  TOwnedImage I(2, 1, F::A8R8G8B8);
  I.Pixels32()[0] = 0x11223344;
  TLayoutBitmap Rgba(TPixelFormat::RGBA);
  ImageDataToBitmap(I.D, Rgba);
  // Red 0x22 and blue 0x44 trade places for this layout, while alpha 0x11 and green 0x33 stay
  // where they were.
  EXPECT_EQ(BitmapPixel(Rgba, 0, 0), 0x11443322u);
  TLayoutBitmap Gray(TPixelFormat::L);
  EXPECT_THROW(ImageDataToBitmap(I.D, Gray), EImagingError);
  TImageData Invalid;
  TBitmap B;
  EXPECT_THROW(ImageDataToBitmap(Invalid, B), EImagingError);
}
