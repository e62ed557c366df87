// Copying, clipping and stretching rectangles.
#include <gtest/gtest.h>

#include <cstring>

#include "ImagingTestSupport.h"
#include "formats/Vexaris.Imaging.h"

using namespace Vexaris;
using namespace Vexaris::Testing;
using F = TImageDataFormat;

namespace {

// A Gray8 image whose pixel (x, y) is 10 * y + x.
void FillCoordinates(TImageData& AImage) {
  // One byte per pixel with no row padding. Values stay unique only while the width is at most 10,
  // and fit a byte up to 255, so the tests use it on images of at most 5 by 3.
  auto P = static_cast<std::uint8_t*>(AImage.Bits);
  for (int Y = 0; Y < AImage.Height; ++Y)
    for (int X = 0; X < AImage.Width; ++X) P[Y * AImage.Width + X] = static_cast<std::uint8_t>(10 * Y + X);
}

std::uint8_t At(const TImageData& AImage, int X, int Y) {
  return static_cast<const std::uint8_t*>(AImage.Bits)[Y * AImage.Width + X];
}

}  // namespace

TEST(ImagingRects, ClipCopyBounds) {
  struct {
    const char* What;
    std::int32_t SX, SY, W, H, DX, DY;
    std::int32_t ESX, ESY, EW, EH, EDX, EDY;
  } Cases[] = {
      {"inside", 1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 3},
      {"negative destination", 0, 0, 5, 5, -2, -1, 2, 1, 3, 4, 0, 0},
      {"negative source", -2, -3, 5, 5, 0, 0, 0, 0, 3, 2, 2, 3},
      {"past the source", 8, 8, 5, 5, 0, 0, 8, 8, 2, 2, 0, 0},
      {"past the destination", 0, 0, 9, 9, 6, 7, 0, 0, 2, 1, 6, 7},
      // The source starts one further left than the destination: both lose three columns.
      {"both negative", -3, -3, 10, 10, -2, -2, 0, 0, 7, 7, 1, 1},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    std::int32_t SX = C.SX, SY = C.SY, W = C.W, H = C.H, DX = C.DX, DY = C.DY;
    // The first six arguments are changed in place, against a 10 by 10 source and an 8 by 8 clip
    // rectangle. Trimming one side moves the other by the same amount: a destination at (-2, -1)
    // moves the source to (2, 1) and cuts 5 by 5 down to 3 by 4.
    ClipCopyBounds(SX, SY, W, H, DX, DY, 10, 10, {0, 0, 8, 8});
    EXPECT_EQ((std::vector<std::int32_t>{SX, SY, W, H, DX, DY}),
              (std::vector<std::int32_t>{C.ESX, C.ESY, C.EW, C.EH, C.EDX, C.EDY}));
  }
}

TEST(ImagingRects, CopyImageRect) {
  TOwnedImage Src(5, 3, F::Gray8), Dst(4, 4, F::Gray8);
  FillCoordinates(Src.D);
  // Two columns fall off the left edge, so source columns 2 to 4 land in destination columns 0 to
  // 2, and source rows 0 to 2 in rows 1 to 3.
  ASSERT_TRUE(CopyImageRect(Src.D, 0, 0, 5, 3, Dst.D, -2, 1));
  EXPECT_EQ(At(Dst.D, 0, 1), At(Src.D, 2, 0));
  EXPECT_EQ(At(Dst.D, 2, 3), At(Src.D, 4, 2));
  EXPECT_EQ(At(Dst.D, 3, 1), 0);  // the width shrank by 2
  EXPECT_EQ(At(Dst.D, 0, 0), 0);

  // Source and destination both start outside their images.
  TOwnedImage Both(4, 4, F::Gray8);
  // Three columns are lost to the source's left edge, which moves the destination from -2 to 1.
  // Column 0 is therefore never written, and column X holds source column X - 1.
  ASSERT_TRUE(CopyImageRect(Src.D, -3, -1, 10, 10, Both.D, -2, -1));
  for (int Y = 0; Y < 3; ++Y) {
    EXPECT_EQ(At(Both.D, 0, Y), 0) << Y;
    for (int X = 1; X < 4; ++X) EXPECT_EQ(At(Both.D, X, Y), At(Src.D, X - 1, Y)) << X << "," << Y;
  }

  // All 16 bytes are kept so that the refused calls below can be shown to leave the destination
  // untouched.
  std::vector<std::uint8_t> Before(Dst.Bytes(), Dst.Bytes() + 16);
  EXPECT_FALSE(CopyImageRect(Src.D, 0, 0, 5, 3, Dst.D, 10, 10));
  EXPECT_FALSE(CopyImageRect(Src.D, 0, 0, 0, 3, Dst.D, 0, 0));
  EXPECT_FALSE(CopyImageRect(Src.D, 0, 0, -5, -3, Dst.D, 0, 0));
  // The source start plus the width exceeds the 32-bit range, so clipping must not wrap round to a
  // rectangle that looks valid.
  EXPECT_FALSE(CopyImageRect(Src.D, 0x7FFFFFF0, 0, 0x7FFFFFFF, 3, Dst.D, -0x7FFFFFF0, 0));
  EXPECT_EQ(std::vector<std::uint8_t>(Dst.Bytes(), Dst.Bytes() + 16), Before);
}

TEST(ImagingRects, CopyConvertsAndKeepsCompressedDestinations) {
  TOwnedImage Src(4, 4, F::Gray8);
  std::memset(Src.D.Bits, 200, 16);
  TOwnedImage Dst(8, 8, F::DXT5);
  // The target is exactly the last of the four 4 by 4 DXT5 blocks.
  ASSERT_TRUE(CopyImageRect(Src.D, 0, 0, 4, 4, Dst.D, 4, 4));
  EXPECT_EQ(Dst.D.Format, F::DXT5);
  // Converted only to read pixels back. Red and blue become 25 of 31, giving 205 (0xCD); green
  // becomes 50 of 63, giving 202 (0xCA).
  ASSERT_TRUE(ConvertImageData(Dst.D, F::A8R8G8B8));
  // 200 gray rounded to 565 and expanded again.
  EXPECT_EQ(Pixel32(Dst.D, 5, 5), 0xFFCDCACDu) << std::hex << Pixel32(Dst.D, 5, 5);
  EXPECT_EQ(Pixel32(Dst.D, 1, 1), 0u);
}

TEST(ImagingRects, StretchNearestDuplicates) {
  TOwnedImage Src(2, 2, F::Gray8), Dst(4, 4, F::Gray8);
  FillCoordinates(Src.D);
  ASSERT_TRUE(StretchImageRect(Src.D, 0, 0, 2, 2, Dst.D, 0, 0, 4, 4, TStretchFilter::Nearest));
  for (int Y = 0; Y < 4; ++Y)
    for (int X = 0; X < 4; ++X) EXPECT_EQ(At(Dst.D, X, Y), At(Src.D, X / 2, Y / 2)) << X << "," << Y;
}

TEST(ImagingRects, StretchEqualSizesCopies) {
  TOwnedImage Src(3, 3, F::Gray8), A(3, 3, F::Gray8), B(3, 3, F::Gray8);
  FillCoordinates(Src.D);
  // With equal sizes the filter must not matter, and clipping must match a plain copy. Comparing
  // all 9 bytes also covers the pixels neither call draws.
  ASSERT_TRUE(StretchImageRect(Src.D, 1, 0, 2, 3, A.D, -1, 0, 2, 3, TStretchFilter::CatmullRom));
  ASSERT_TRUE(CopyImageRect(Src.D, 1, 0, 2, 3, B.D, -1, 0));
  EXPECT_EQ(std::memcmp(A.D.Bits, B.D.Bits, 9), 0);
}

TEST(ImagingRects, StretchLinearRepeatsSingleColumn) {
  TOwnedImage Src(8, 2, F::A8R8G8B8), Dst(10, 2, F::A8R8G8B8);
  FillPattern(Src.D);
  // Only column 5 is in the source rectangle, so columns 4 and 6 must not bleed into the result.
  ASSERT_TRUE(StretchImageRect(Src.D, 5, 0, 1, 2, Dst.D, 0, 0, 10, 2, TStretchFilter::Linear));
  for (int X = 0; X < 10; ++X) EXPECT_EQ(Pixel32(Dst.D, X, 1), Pixel32(Src.D, 5, 1)) << X;
}

TEST(ImagingRects, UnknownFilterDrawsNothing) {
  TOwnedImage Src(4, 4, F::Gray8), Dst(2, 2, F::Gray8);
  std::memset(Src.D.Bits, 9, 16);
  // An unknown filter still returns true; the nonzero source makes anything drawn visible.
  EXPECT_TRUE(StretchImageRect(Src.D, 0, 0, 4, 4, Dst.D, 0, 0, 2, 2, static_cast<TStretchFilter>(3)));
  EXPECT_EQ(At(Dst.D, 1, 1), 0);
}

TEST(ImagingRects, MappingTable) {
  // Halving doubles the kernel's reach to 2. Destination pixel 0 is centred at source position
  // 0.5, so it takes positions -1 to 2 with weights 0.125, 0.375, 0.375 and 0.125. Position -1 is
  // clamped to 0 but keeps its own entry, hence the two zeros.
  TMappingTable Shrink = BuildMappingTable(0, 2, 0, 4, 4, KernelFunction(TResampleKernel::Linear), 1.0f, false);
  ASSERT_EQ(Shrink.size(), 2u);
  ASSERT_EQ(Shrink[0].size(), 4u);
  const std::pair<int, float> Expected[] = {{0, 0.125f}, {0, 0.375f}, {1, 0.375f}, {2, 0.125f}};
  for (int I = 0; I < 4; ++I) {
    EXPECT_EQ(Shrink[0][static_cast<std::size_t>(I)].Pos, Expected[I].first);
    EXPECT_FLOAT_EQ(Shrink[0][static_cast<std::size_t>(I)].Weight, Expected[I].second);
  }
  std::int32_t Min, Max;
  GetMappingRange(Shrink, Min, Max);
  EXPECT_EQ(Min, 0);
  EXPECT_EQ(Max, 3);
  EXPECT_TRUE(BuildMappingTable(0, 0, 0, 4, 4, KernelFunction(TResampleKernel::Linear), 1.0f, false).empty());
  // Enlarging with wrapped edges reads the other side of the image.
  TMappingTable Wrap = BuildMappingTable(0, 8, 0, 4, 4, KernelFunction(TResampleKernel::Linear), 1.0f, true);
  // Destination pixel 0 is centred at -0.25, so its first neighbour is -1, which wraps to 3.
  EXPECT_EQ(Wrap[0].front().Pos, 3);
}

TEST(ImagingRects, KernelsAtZeroAndEdge) {
  struct {
    TResampleKernel Kernel;
    float Radius, AtZero, AtOne;
  } Cases[] = {
      {TResampleKernel::Box, 1.0f, 1.0f, 0.0f},       {TResampleKernel::Linear, 1.0f, 1.0f, 0.0f},
      {TResampleKernel::Cosine, 1.0f, 1.0f, 0.0f},    {TResampleKernel::Hermite, 1.0f, 1.0f, 0.0f},
      {TResampleKernel::Quadratic, 1.5f, 0.75f, 0.125f}, {TResampleKernel::BSpline, 2.0f, 2.0f / 3.0f, 1.0f / 6.0f},
      {TResampleKernel::Lanczos3, 3.0f, 1.0f, 0.0f},  {TResampleKernel::Mitchell, 2.0f, 16.0f / 18.0f, 1.0f / 18.0f},
      {TResampleKernel::CatmullRom, 2.0f, 1.0f, 0.0f},
  };
  // In each row AtZero plus twice AtOne is 1, so samples at whole-pixel distances keep a flat
  // image's brightness.
  for (const auto& C : Cases) {
    SCOPED_TRACE(static_cast<int>(C.Kernel));
    EXPECT_EQ(KernelRadius(C.Kernel), C.Radius);
    EXPECT_NEAR(KernelFunction(C.Kernel)(0.0f), C.AtZero, 1e-6);
    EXPECT_NEAR(KernelFunction(C.Kernel)(1.0f), C.AtOne, 1e-6);
    // Past its radius a kernel must be exactly zero, not merely small.
    EXPECT_EQ(KernelFunction(C.Kernel)(C.Radius + 0.01f), 0.0f);
  }
  // The peak is the square root of 2/pi.
  EXPECT_NEAR(KernelFunction(TResampleKernel::Gaussian)(0.0f), 0.7978845608, 1e-6);
}

// Sources of 32768 pixels and more would overflow 16.16 steps in 32 bits.
TEST(ImagingRects, NearestHandlesWideSources) {
  TOwnedImage Src(40000, 1, F::Gray8), Dst(4, 1, F::Gray8);
  auto P = Src.Bytes();
  // Four bands of 10000 pixels hold 1 to 4, so each destination pixel must come from its own band.
  for (int X = 0; X < 40000; ++X) P[X] = static_cast<std::uint8_t>(X / 10000 + 1);
  ASSERT_TRUE(StretchImageRect(Src.D, 0, 0, 40000, 1, Dst.D, 0, 0, 4, 1, TStretchFilter::Nearest));
  EXPECT_EQ(std::vector<std::uint8_t>(Dst.Bytes(), Dst.Bytes() + 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST(ImagingRects, LinearDownscaleAveragesAndStaysInside) {
  // Integer path (8-bit channels) and general path (16-bit channels) agree on a flat image.
  for (F Format : {F::A8R8G8B8, F::A16R16G16B16, F::R5G6B5, F::A32R32G32B32F}) {
    SCOPED_TRACE(GetFormatName(Format));
    TOwnedImage Src(9, 7, F::A8R8G8B8);
    for (int I = 0; I < 63; ++I) Src.Pixels32()[I] = 0xFF808080;
    ASSERT_TRUE(ConvertImageData(Src.D, Format));
    TOwnedImage Dst(3, 2, Format);
    // CatmullRom has negative weights, so a flat image stays flat only if the weights of each
    // pixel sum to one.
    ASSERT_TRUE(StretchImageRect(Src.D, 0, 0, 9, 7, Dst.D, 0, 0, 3, 2, TStretchFilter::CatmullRom));
    TColor32Rec Before, After;
    // Read after the conversion, so rounding to the tested format does not count as a stretching
    // error.
    Before.Color = Pixel32(Src.D, 4, 3);
    After.Color = Pixel32(Dst.D, 2, 1);
    for (int K = 0; K < 4; ++K) EXPECT_NEAR(Before.Channels[K], After.Channels[K], 1);
  }
}
