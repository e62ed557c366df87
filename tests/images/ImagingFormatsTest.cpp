// The format table, pixel access and conversion between formats.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "ImagingTestSupport.h"
#include "formats/Vexaris.Imaging.Formats.h"
#include "formats/Vexaris.Imaging.h"

using namespace Vexaris;
using namespace Vexaris::Testing;
using F = TImageDataFormat;

namespace {

// Each row states what the library must report for one format. DescribesEveryFormat compares rows
// with the library's records, and AllPairs takes its sources and destinations from the same rows,
// so a new row is covered by both.
struct TFormatRow {
  F Format;
  const char* Name;
  int Bytes, Channels;
  bool Gray, Alpha, Float, Packed, Swapped, Indexed, Compressed;
  // SwappedFormat links run both ways: R16G16B16 names B16G16R16 and the reverse. Decoded is set
  // only in the compressed rows: Gray8 for BTC and ATI1N, A8R8G8B8 for the others.
  F SwappedFormat, Decoded;
};

// value, name, bytes, channels, gray, alpha, float, packed, swapped, indexed, compressed
const TFormatRow Formats[] = {
    {F::Index8, "Index8", 1, 1, 0, 1, 0, 0, 0, 1, 0, F::Unknown, F::Unknown},
    {F::Gray8, "Gray8", 1, 1, 1, 0, 0, 0, 0, 0, 0, F::Unknown, F::Unknown},
    {F::A8Gray8, "A8Gray8", 2, 2, 1, 1, 0, 0, 0, 0, 0, F::Unknown, F::Unknown},
    {F::Gray16, "Gray16", 2, 1, 1, 0, 0, 0, 0, 0, 0, F::Unknown, F::Unknown},
    {F::Gray32, "Gray32", 4, 1, 1, 0, 0, 0, 0, 0, 0, F::Unknown, F::Unknown},
    {F::Gray64, "Gray64", 8, 1, 1, 0, 0, 0, 0, 0, 0, F::Unknown, F::Unknown},
    {F::A16Gray16, "A16Gray16", 4, 2, 1, 1, 0, 0, 0, 0, 0, F::Unknown, F::Unknown},
    {F::X5R1G1B1, "X5R1G1B1", 1, 3, 0, 0, 0, 1, 0, 0, 0, F::Unknown, F::Unknown},
    {F::R3G3B2, "R3G3B2", 1, 3, 0, 0, 0, 1, 0, 0, 0, F::Unknown, F::Unknown},
    {F::R5G6B5, "R5G6B5", 2, 3, 0, 0, 0, 1, 0, 0, 0, F::Unknown, F::Unknown},
    {F::A1R5G5B5, "A1R5G5B5", 2, 4, 0, 1, 0, 1, 0, 0, 0, F::Unknown, F::Unknown},
    {F::A4R4G4B4, "A4R4G4B4", 2, 4, 0, 1, 0, 1, 0, 0, 0, F::Unknown, F::Unknown},
    {F::X1R5G5B5, "X1R5G5B5", 2, 3, 0, 0, 0, 1, 0, 0, 0, F::Unknown, F::Unknown},
    {F::X4R4G4B4, "X4R4G4B4", 2, 3, 0, 0, 0, 1, 0, 0, 0, F::Unknown, F::Unknown},
    {F::R8G8B8, "R8G8B8", 3, 3, 0, 0, 0, 0, 0, 0, 0, F::Unknown, F::Unknown},
    {F::A8R8G8B8, "A8R8G8B8", 4, 4, 0, 1, 0, 0, 0, 0, 0, F::Unknown, F::Unknown},
    {F::X8R8G8B8, "X8R8G8B8", 4, 3, 0, 0, 0, 0, 0, 0, 0, F::Unknown, F::Unknown},
    {F::R16G16B16, "R16G16B16", 6, 3, 0, 0, 0, 0, 0, 0, 0, F::B16G16R16, F::Unknown},
    {F::A16R16G16B16, "A16R16G16B16", 8, 4, 0, 1, 0, 0, 0, 0, 0, F::A16B16G16R16, F::Unknown},
    {F::B16G16R16, "B16G16R16", 6, 3, 0, 0, 0, 0, 1, 0, 0, F::R16G16B16, F::Unknown},
    {F::A16B16G16R16, "A16B16G16R16", 8, 4, 0, 1, 0, 0, 1, 0, 0, F::A16R16G16B16, F::Unknown},
    {F::R32F, "R32F", 4, 1, 0, 0, 1, 0, 0, 0, 0, F::Unknown, F::Unknown},
    {F::A32R32G32B32F, "A32R32G32B32F", 16, 4, 0, 1, 1, 0, 0, 0, 0, F::A32B32G32R32F, F::Unknown},
    {F::A32B32G32R32F, "A32B32G32R32F", 16, 4, 0, 1, 1, 0, 1, 0, 0, F::A32R32G32B32F, F::Unknown},
    {F::R16F, "R16F", 2, 1, 0, 0, 1, 0, 0, 0, 0, F::Unknown, F::Unknown},
    {F::A16R16G16B16F, "A16R16G16B16F", 8, 4, 0, 1, 1, 0, 0, 0, 0, F::A16B16G16R16F, F::Unknown},
    {F::A16B16G16R16F, "A16B16G16R16F", 8, 4, 0, 1, 1, 0, 1, 0, 0, F::A16R16G16B16F, F::Unknown},
    {F::DXT1, "DXT1", 0, 4, 0, 1, 0, 0, 0, 0, 1, F::Unknown, F::A8R8G8B8},
    {F::DXT3, "DXT3", 0, 4, 0, 1, 0, 0, 0, 0, 1, F::Unknown, F::A8R8G8B8},
    {F::DXT5, "DXT5", 0, 4, 0, 1, 0, 0, 0, 0, 1, F::Unknown, F::A8R8G8B8},
    {F::BTC, "BTC", 0, 1, 0, 0, 0, 0, 0, 0, 1, F::Unknown, F::Gray8},
    {F::ATI1N, "ATI1N", 0, 1, 0, 0, 0, 0, 0, 0, 1, F::Unknown, F::Gray8},
    {F::ATI2N, "ATI2N", 0, 2, 0, 0, 0, 0, 0, 0, 1, F::Unknown, F::A8R8G8B8},
};

// The lookup result is used without a null check, so AFormat must have an entry in the library's
// table. AllPairs passes only formats from the rows above.
bool IsCompressedFormat(F AFormat) { return FindFormatInfo(AFormat)->IsCompressed; }

}  // namespace

TEST(ImagingFormatTable, DescribesEveryFormat) {
  for (const auto& R : Formats) {
    SCOPED_TRACE(R.Name);
    TImageDataFormatInfo I;
    ASSERT_TRUE(GetFormatInfo(R.Format, I));
    EXPECT_TRUE(IsFormatValid(R.Format));
    EXPECT_EQ(I.Format, R.Format);
    EXPECT_EQ(I.Name, R.Name);
    EXPECT_EQ(GetFormatName(R.Format), R.Name);
    EXPECT_EQ(I.BytesPerPixel, R.Bytes);
    EXPECT_EQ(I.ChannelCount, R.Channels);
    EXPECT_EQ(I.PaletteSize, R.Indexed ? 256 : 0);
    EXPECT_EQ(I.IsGray, R.Gray);
    EXPECT_EQ(I.HasAlpha, R.Alpha);
    EXPECT_EQ(I.IsFloat, R.Float);
    EXPECT_EQ(I.IsPacked, R.Packed);
    EXPECT_EQ(I.IsSwappedRB, R.Swapped);
    EXPECT_EQ(I.IsIndexed, R.Indexed);
    EXPECT_EQ(I.IsCompressed, R.Compressed);
    EXPECT_EQ(I.SwappedRBFormat, R.SwappedFormat);
    EXPECT_EQ(I.DecodedFormat, R.Decoded);
    EXPECT_EQ(I.Layout != nullptr, R.Packed);
    // Compressed data has no pixel that can be addressed alone, so its routine pointers are null
    // and must not be called. In the same way Layout is null for all but the packed formats.
    EXPECT_EQ(I.ReadPixel32 != nullptr, !R.Compressed);
    EXPECT_EQ(I.WritePixelFP != nullptr, !R.Compressed);
  }
}

TEST(ImagingFormatTable, ValuesWithoutEntry) {
  for (int V : {0, 2, 39, 226, 231, -1, 1000}) {
    SCOPED_TRACE(V);
    auto Format = static_cast<F>(V);
    EXPECT_FALSE(IsFormatValid(Format));
    TImageDataFormatInfo I;
    // The 99 is a marker: finding 0 after the failed call shows that GetFormatInfo cleared the
    // record and did not leave it as it was.
    I.BytesPerPixel = 99;
    EXPECT_FALSE(GetFormatInfo(Format, I));
    EXPECT_EQ(I.BytesPerPixel, 0);
    EXPECT_EQ(GetFormatName(Format), "Unknown and unsupported format");
  }
  TImageDataFormatInfo I;
  // Default resolves to the A8R8G8B8 entry: it counts as valid, and the record carries that
  // entry's Format and name.
  ASSERT_TRUE(GetFormatInfo(F::Default, I));
  EXPECT_TRUE(IsFormatValid(F::Default));
  EXPECT_EQ(I.Format, F::A8R8G8B8);
  EXPECT_EQ(I.Name, "A8R8G8B8");
}

// Compressed sizes count whole 4 x 4 blocks, rounded up in both directions. At 6 x 6 that is 2 x 2
// blocks: 4 * 8 = 32 bytes for DXT1 and 4 * 16 = 64 for DXT5. Plain formats take width * height *
// bytes without row padding, so R8G8B8 at 5 x 3 is 45.
TEST(ImagingFormatTable, DataSizes) {
  struct {
    F Format;
    int W, H;
    std::int64_t Size;
  } Cases[] = {
      {F::DXT1, 6, 6, 32},    {F::DXT5, 6, 6, 64},       {F::BTC, 6, 6, 16},      {F::ATI2N, 6, 6, 64},
      {F::ATI1N, 5, 3, 16},   {F::DXT3, 1, 1, 16},       {F::A8R8G8B8, 6, 6, 144}, {F::R8G8B8, 5, 3, 45},
      {F::A32B32G32R32F, 3, 2, 96}, {F::Gray64, 2, 2, 32}, {F::Index8, 7, 1, 7},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(GetFormatName(C.Format));
    EXPECT_EQ(FindFormatInfo(C.Format)->DataSizeFunc(C.Format, C.W, C.H), C.Size);
  }
  // Dimensions whose product overflows 32 bits are sized in 64 bits.
  EXPECT_EQ(PlainDataSize(F::A32B32G32R32F, 65536, 65536), std::int64_t(65536) * 65536 * 16);
}

// A shift is the position of a channel's lowest bit and a divisor is its largest value: red in
// R5G6B5 has shift 11 and divisor 2^5 - 1 = 31. Without alpha the mask is 0, yet AShift still
// points just above red (11 + 5 = 16) and ADiv is 1, so dividing by it stays defined.
TEST(ImagingFormatTable, PackedLayouts) {
  struct {
    F Format;
    std::uint32_t A, R, G, B;
    int AShift, RShift, GShift, ADiv, RDiv;
  } Cases[] = {
      {F::X5R1G1B1, 0, 0x04, 0x02, 0x01, 3, 2, 1, 1, 1},
      {F::R3G3B2, 0, 0xE0, 0x1C, 0x03, 8, 5, 2, 1, 7},
      {F::R5G6B5, 0, 0xF800, 0x07E0, 0x001F, 16, 11, 5, 1, 31},
      {F::A1R5G5B5, 0x8000, 0x7C00, 0x03E0, 0x001F, 15, 10, 5, 1, 31},
      {F::A4R4G4B4, 0xF000, 0x0F00, 0x00F0, 0x000F, 12, 8, 4, 15, 15},
      {F::X1R5G5B5, 0, 0x7C00, 0x03E0, 0x001F, 15, 10, 5, 1, 31},
      {F::X4R4G4B4, 0, 0x0F00, 0x00F0, 0x000F, 12, 8, 4, 1, 15},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(GetFormatName(C.Format));
    const TPackedPixelLayout* L = FindFormatInfo(C.Format)->Layout;
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(L->AMask, C.A);
    EXPECT_EQ(L->RMask, C.R);
    EXPECT_EQ(L->GMask, C.G);
    EXPECT_EQ(L->BMask, C.B);
    EXPECT_EQ(L->BShift, 0);
    EXPECT_EQ(L->AShift, C.AShift);
    EXPECT_EQ(L->RShift, C.RShift);
    EXPECT_EQ(L->GShift, C.GShift);
    EXPECT_EQ(L->ADiv, C.ADiv);
    EXPECT_EQ(L->RDiv, C.RDiv);
  }
}

// Writes a 32-bit colour through the format's routine and reads it back.
TEST(ImagingPixels, WriteAndReadBack32) {
  struct {
    F Format;
    // These are the values expected back after writing white and black. R32F and R16F hold red
    // alone, so white returns as 0xFFFF0000: green and blue 0, alpha opaque.
    std::uint32_t White, Black;
  } Cases[] = {
      {F::Gray8, 0xFFFFFFFF, 0xFF000000},        {F::A8Gray8, 0xFFFFFFFF, 0xFF000000},
      {F::Gray16, 0xFFFFFFFF, 0xFF000000},       {F::Gray32, 0xFFFFFFFF, 0xFF000000},
      {F::Gray64, 0xFFFFFFFF, 0xFF000000},       {F::A16Gray16, 0xFFFFFFFF, 0xFF000000},
      // Packed channels widen so that full stays full: white and opaque alpha survive.
      {F::X5R1G1B1, 0xFFFFFFFF, 0xFF000000},     {F::R3G3B2, 0xFFFFFFFF, 0xFF000000},
      {F::R5G6B5, 0xFFFFFFFF, 0xFF000000},       {F::A1R5G5B5, 0xFFFFFFFF, 0xFF000000},
      {F::A4R4G4B4, 0xFFFFFFFF, 0xFF000000},     {F::X1R5G5B5, 0xFFFFFFFF, 0xFF000000},
      {F::X4R4G4B4, 0xFFFFFFFF, 0xFF000000},     {F::R8G8B8, 0xFFFFFFFF, 0xFF000000},
      {F::A8R8G8B8, 0xFFFFFFFF, 0xFF000000},     {F::X8R8G8B8, 0xFFFFFFFF, 0xFF000000},
      {F::R16G16B16, 0xFFFFFFFF, 0xFF000000},    {F::A16R16G16B16, 0xFFFFFFFF, 0xFF000000},
      {F::B16G16R16, 0xFFFFFFFF, 0xFF000000},    {F::A16B16G16R16, 0xFFFFFFFF, 0xFF000000},
      {F::R32F, 0xFFFF0000, 0xFF000000},         {F::A32R32G32B32F, 0xFFFFFFFF, 0xFF000000},
      {F::A32B32G32R32F, 0xFFFFFFFF, 0xFF000000}, {F::R16F, 0xFFFF0000, 0xFF000000},
      {F::A16R16G16B16F, 0xFFFFFFFF, 0xFF000000}, {F::A16B16G16R16F, 0xFFFFFFFF, 0xFF000000},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(GetFormatName(C.Format));
    const TImageDataFormatInfo* I = FindFormatInfo(C.Format);
    std::uint8_t Pixel[16] = {};
    I->WritePixel32(Pixel, I, nullptr, 0xFFFFFFFF);
    EXPECT_EQ(I->ReadPixel32(Pixel, I, nullptr), C.White);
    // Black goes over the white already in the buffer, so the write must replace every channel the
    // read uses; leftover bits would show up as colour.
    I->WritePixel32(Pixel, I, nullptr, 0xFF000000);
    EXPECT_EQ(I->ReadPixel32(Pixel, I, nullptr), C.Black);
  }
}

// Bytes are in memory order, low byte first, so {0x00, 0x84} is the word 0x8400: red 16, green 32,
// blue 0. Integer channels scale by 255 over their maximum and drop the fraction: 16 * 255 / 31 =
// 131.6 gives 131. Gray16 0x8000 likewise gives 127.5, cut to 0x7F, where its high byte would be
// 0x80.
TEST(ImagingPixels, BitExactReads) {
  struct {
    F Format;
    std::vector<std::uint8_t> Bytes;
    std::uint32_t Expected;
  } Cases[] = {
      {F::R5G6B5, {0xFF, 0xFF}, 0xFFFFFFFF},          // full stays full
      {F::A1R5G5B5, {0xFF, 0xFF}, 0xFFFFFFFF},        // bit 15 set: opaque
      {F::A1R5G5B5, {0xFF, 0x7F}, 0x00FFFFFF},        // bit 15 clear: alpha 0
      {F::R5G6B5, {0x00, 0xF8}, 0xFFFF0000},
      {F::R5G6B5, {0x00, 0x84}, 0xFF838100},          // red 16/31 is 131, green 32/63 is 129
      {F::A4R4G4B4, {0x00, 0x80}, 0x88000000},        // alpha 8/15 is 136
      {F::A8Gray8, {100, 50}, 0x32646464},
      {F::X8R8G8B8, {1, 2, 3, 4}, 0xFF030201},       // the fourth byte is ignored
      {F::Gray16, {0x00, 0x80}, 0xFF7F7F7F},
      {F::A16B16G16R16, {0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF}, 0xFFFF0000},  // red first in memory
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(GetFormatName(C.Format));
    const TImageDataFormatInfo* I = FindFormatInfo(C.Format);
    EXPECT_EQ(I->ReadPixel32(C.Bytes.data(), I, nullptr), C.Expected);
  }
  // 0.5 * 255 = 127.5 rounds to the even 128.
  float Half = 0.5f;
  const TImageDataFormatInfo* R32F = FindFormatInfo(F::R32F);
  // Float channels round where the integer ones truncate, so half red reads as 0x80. Green and
  // blue are 0 and alpha is opaque because the format holds red alone.
  EXPECT_EQ(R32F->ReadPixel32(&Half, R32F, nullptr), 0xFF800000u);
}

TEST(ImagingPixels, FloatPixelsRoundTrip) {
  for (F Format : {F::R32F, F::A32R32G32B32F, F::A32B32G32R32F, F::R16F, F::A16R16G16B16F, F::A16B16G16R16F}) {
    SCOPED_TRACE(GetFormatName(Format));
    const TImageDataFormatInfo* I = FindFormatInfo(Format);
    TColorFPRec C;
    // All four values are sums of powers of two that a half float holds exactly, so the checks can
    // demand equality even for the 16-bit formats. They also differ from each other, which exposes
    // exchanged channels.
    C.B = 0.25f;
    C.G = 0.5f;
    C.R = 0.75f;
    C.A = 0.125f;
    std::uint8_t Pixel[16] = {};
    I->WritePixelFP(Pixel, I, nullptr, C);
    TColorFPRec Back = I->ReadPixelFP(Pixel, I, nullptr);
    EXPECT_EQ(Back.R, 0.75f);
    EXPECT_EQ(Back.A, I->HasAlpha ? 0.125f : 1.0f);
    EXPECT_EQ(Back.B, I->ChannelCount == 4 ? 0.25f : 0.0f);
  }
  // The swapped formats hold red first in memory.
  const TImageDataFormatInfo* I = FindFormatInfo(F::A32B32G32R32F);
  TColorFPRec C{};
  C.R = 1.0f;
  float Raw[4] = {};
  I->WritePixelFP(Raw, I, nullptr, C);
  EXPECT_EQ(Raw[0], 1.0f);
  EXPECT_EQ(Raw[2], 0.0f);
}

// The cases sit at the limits of a half. 65504 is the largest finite one; 65520 lies midway to
// 65536 and overflows to infinity, 0x7C00. 1.99999988 rounds up and carries into the exponent,
// giving 0x4000. 2^-24 is the smallest subnormal. Negative zero and -1e-10 both become 0x0000 and
// lose their sign.
TEST(ImagingPixels, HalfFloats) {
  struct {
    float Value;
    std::uint16_t Half;
  } Cases[] = {
      {1.0f, 0x3C00},        {65520.0f, 0x7C00}, {65504.0f, 0x7BFF}, {-0.0f, 0x0000},
      {1.99999988f, 0x4000}, {-2.0f, 0xC000},    {0.0f, 0x0000},     {std::ldexp(1.0f, -24), 0x0001},
      {1e-10f, 0x0000},      {-1e-10f, 0x0000},  {std::ldexp(1.0f, -14), 0x0400},
      {std::numeric_limits<float>::infinity(), 0x7C00}, {-std::numeric_limits<float>::infinity(), 0xFC00},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Value);
    EXPECT_EQ(FloatToHalf(C.Value), C.Half);
  }
  EXPECT_EQ(HalfToFloat(0x0001), std::ldexp(1.0f, -24));
  EXPECT_EQ(HalfToFloat(0x3C00), 1.0f);
  EXPECT_EQ(HalfToFloat(0x7BFF), 65504.0f);
  EXPECT_EQ(HalfToFloat(0xFC00), -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(HalfToFloat(0x7E00)));
  EXPECT_EQ(HalfToFloat(0x03FF), std::ldexp(1023.0f, -24));
  // Every finite half survives the trip through a float.
  for (std::uint32_t H = 0; H < 0x10000; ++H) {
    // An exponent field of all ones marks infinities and NaNs, which fall outside the promise made
    // for finite values.
    if ((H & 0x7C00) == 0x7C00) continue;
    // The one exception is 0x8000, negative zero, which comes back as 0x0000.
    ASSERT_EQ(FloatToHalf(HalfToFloat(static_cast<std::uint16_t>(H))), H == 0x8000 ? 0 : H) << H;
  }
}

// Converts a 1 x 1 image whose pixel holds ASource and compares the raw bytes.
static std::vector<std::uint8_t> ConvertPixel(F ASrc, const std::vector<std::uint8_t>& ABytes, F ADst,
                                              const TColor32Rec* APalette = nullptr) {
  TOwnedImage I(1, 1, ASrc);
  // ABytes must be no longer than one pixel of ASrc, as the image has room for just that pixel.
  std::memcpy(I.D.Bits, ABytes.data(), ABytes.size());
  if (APalette) std::memcpy(I.D.Palette, APalette, 256 * 4);
  // EXPECT is used because a fatal ASSERT can only appear in functions returning void.
  EXPECT_TRUE(ConvertImageData(I.D, ADst));
  EXPECT_EQ(I.D.Format, ADst);
  // Bits is read after the conversion because the pixel may have changed size: two bytes of R5G6B5
  // become four of A8R8G8B8. Returning D.Size bytes lets the caller's comparison check the size as
  // well as the content.
  auto P = static_cast<const std::uint8_t*>(I.D.Bits);
  return std::vector<std::uint8_t>(P, P + I.D.Size);
}

// Unswapped colour pixels lie in memory as blue, green, red, alpha. Widening 8 to 16 bits
// multiplies by 257, so gray 10 becomes 0x0A0A. Float 0.5, bytes {0, 0, 0, 0x3F}, passes through
// 16 bits and ends as 127, while ReadPixel32 gives 128. In the 4444 case the nibbles are alpha 8,
// red F, green 0, blue F: the word 0x8F0F, low byte first.
TEST(ImagingConvert, BitExactConversions) {
  using V = std::vector<std::uint8_t>;
  struct {
    const char* What;
    F Src;
    V Bytes;
    F Dst;
    V Expected;
  } Cases[] = {
      {"565 white stays white", F::R5G6B5, {0xFF, 0xFF}, F::A8R8G8B8, {255, 255, 255, 255}},
      {"opaque 1555 stays opaque", F::A1R5G5B5, {0x00, 0x80}, F::A8R8G8B8, {0, 0, 0, 255}},
      {"565 white to 16-bit channels", F::R5G6B5, {0xFF, 0xFF}, F::R16G16B16, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"8-bit gray to 16-bit", F::Gray8, {255}, F::Gray16, {0xFF, 0xFF}},
      {"16-bit gray 0x8080 is 8-bit 128", F::Gray16, {0x80, 0x80}, F::A8R8G8B8, {128, 128, 128, 255}},
      {"16-bit gray to 8-bit", F::Gray16, {0xFF, 0xFF}, F::Gray8, {255}},
      {"red to gray rounds 76.245", F::A8R8G8B8, {0, 0, 255, 255}, F::Gray8, {76}},
      {"alpha kept in X8's fourth byte", F::A8R8G8B8, {1, 2, 3, 77}, F::X8R8G8B8, {1, 2, 3, 77}},
      {"X8 to A8 is opaque", F::X8R8G8B8, {1, 2, 3, 77}, F::A8R8G8B8, {1, 2, 3, 255}},
      {"24 to 32 bits", F::R8G8B8, {9, 8, 7}, F::A8R8G8B8, {9, 8, 7, 255}},
      {"32 to 24 bits", F::A8R8G8B8, {9, 8, 7, 6}, F::R8G8B8, {9, 8, 7}},
      {"gray to colour", F::Gray8, {200}, F::A8R8G8B8, {200, 200, 200, 255}},
      {"16-bit words swap", F::A16R16G16B16, {1, 0, 2, 0, 3, 0, 4, 0}, F::A16B16G16R16, {3, 0, 2, 0, 1, 0, 4, 0}},
      {"float red rounds through 16 bits", F::R32F, {0, 0, 0, 0x3F}, F::A8R8G8B8, {0, 0, 127, 255}},
      {"gray to A16Gray16", F::Gray8, {255}, F::A16Gray16, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"A8Gray8 alpha survives 16-bit colour", F::A8Gray8, {10, 128}, F::A16R16G16B16,
       {0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x80, 0x80}},
      {"colour to 4444", F::A8R8G8B8, {0xFF, 0x00, 0xFF, 0x80}, F::A4R4G4B4, {0x0F, 0x8F}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(ConvertPixel(C.Src, C.Bytes, C.Dst), C.Expected);
  }
}

TEST(ImagingConvert, IndexedSources) {
  TColor32Rec Pal[256] = {};
  Pal[0].Color = 0xFFFFFFFF;
  Pal[1].Color = 0xFFFF0000;
  // Through the 16-bit working colour a white, opaque entry stays white and opaque.
  EXPECT_EQ(ConvertPixel(F::Index8, {0}, F::X8R8G8B8, Pal), (std::vector<std::uint8_t>{255, 255, 255, 255}));
  EXPECT_EQ(ConvertPixel(F::Index8, {0}, F::A16Gray16, Pal), (std::vector<std::uint8_t>{255, 255, 255, 255}));
  EXPECT_EQ(ConvertPixel(F::Index8, {0}, F::A8R8G8B8, Pal), (std::vector<std::uint8_t>{255, 255, 255, 255}));
  // Red weighs 0.299 in gray: 255 * 0.299 = 76.245, the same 76 as in the direct A8R8G8B8
  // conversion.
  EXPECT_EQ(ConvertPixel(F::Index8, {1}, F::Gray8, Pal), (std::vector<std::uint8_t>{76}));
  auto Float = ConvertPixel(F::Index8, {1}, F::A32R32G32B32F, Pal);
  // The floats lie in memory as blue, green, red, alpha, so red is slot 2 and blue is slot 0.
  float RGBA[4];
  std::memcpy(RGBA, Float.data(), 16);
  EXPECT_FLOAT_EQ(RGBA[2], 1.0f);
  EXPECT_FLOAT_EQ(RGBA[0], 0.0f);

  // Index to index copies the indices and the palette.
  TOwnedImage I(2, 1, F::Index8);
  I.Bytes()[0] = 1;
  I.Bytes()[1] = 0;
  std::memcpy(I.D.Palette, Pal, sizeof(Pal));
  TOwnedImage Copy;
  ASSERT_TRUE(CloneImageData(I.D, Copy.D));
  EXPECT_EQ(Copy.D.Palette[1].Color, 0xFFFF0000u);
  EXPECT_EQ(Pixel32(Copy.D, 0, 0), 0xFFFF0000u);
}

TEST(ImagingConvert, GrayToIndexedUsesGrayRamp) {
  TOwnedImage I(3, 1, F::Gray16);
  std::uint16_t Words[3] = {0, 0x8000, 0xFFFF};
  std::memcpy(I.D.Bits, Words, 6);
  ASSERT_TRUE(ConvertImageData(I.D, F::Index8));
  EXPECT_EQ(I.Bytes()[0], 0);
  // The word 0x8000 becomes index 0x80 here, whereas ReadPixel32 yields 0x7F for it, so the two
  // paths do not share their rounding.
  EXPECT_EQ(I.Bytes()[1], 0x80);
  EXPECT_EQ(I.Bytes()[2], 0xFF);
  EXPECT_EQ(I.D.Palette[0x80].Color, 0xFF808080u);
}

// Every format converts to every other one without touching memory outside the images
// (ASan watches), and plain formats keep their size.
TEST(ImagingConvert, AllPairs) {
  for (const auto& From : Formats) {
    for (const auto& To : Formats) {
      SCOPED_TRACE(std::string(From.Name) + " -> " + To.Name);
      // Neither 7 nor 5 is a multiple of 4, so block formats must round both dimensions up, and
      // the pixels end in the middle of a block.
      TOwnedImage I(7, 5, From.Format);
      FillPattern(I.D, 7);
      if (From.Indexed) FillGrayPalette(I.D.Palette, 256);
      ASSERT_TRUE(ConvertImageData(I.D, To.Format));
      EXPECT_EQ(I.D.Format, To.Format);
      EXPECT_TRUE(IsImageDataValid(I.D));
      bool Compressed = IsCompressedFormat(From.Format) || IsCompressedFormat(To.Format);
      // A compressed format on either side rounds the width up to 8, two blocks of 4 pixels, and
      // the 7 is not restored when the result is a plain format.
      EXPECT_EQ(I.D.Width, Compressed ? 8 : 7);
    }
  }
}
