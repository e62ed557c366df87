// Colour reduction and the palette routines.
#include <gtest/gtest.h>

#include <cstring>

#include "ImagingTestSupport.h"
#include "formats/Vexaris.Imaging.h"

using namespace Vexaris;
using namespace Vexaris::Testing;
using F = TImageDataFormat;

namespace {

// Reduces 32-bit pixels to indices with ACount palette entries.
std::vector<std::uint8_t> Reduce(const std::vector<std::uint32_t>& APixels, std::int32_t ACount,
                                 std::vector<TColor32Rec>& APalette, std::uint8_t AMask = 0xFF) {
  std::vector<std::uint8_t> Indices(APixels.size());
  APalette.assign(4096, TColor32Rec{});
  ReduceColors(static_cast<std::int32_t>(APixels.size()), reinterpret_cast<const std::uint8_t*>(APixels.data()),
               Indices.data(), FindFormatInfo(F::A8R8G8B8), FindFormatInfo(F::Index8), ACount, AMask,
               APalette.data());
  return Indices;
}

}  // namespace

TEST(ImagingReduce, ThreeColoursByCount) {
  std::vector<std::uint32_t> Pixels = {0xFF0000FF, 0xFFFF0000, 0xFFFF0000, 0xFF00FF00,
                                       0xFFFF0000, 0xFF00FF00, 0xFFFF0000, 0xFF00FF00};
  std::vector<TColor32Rec> Pal;
  auto Indices = Reduce(Pixels, 256, Pal);
  EXPECT_EQ(Pal[0].Color, 0xFFFF0000u);  // four pixels
  EXPECT_EQ(Pal[1].Color, 0xFF00FF00u);  // three
  EXPECT_EQ(Pal[2].Color, 0xFF0000FFu);  // one
  for (int I = 3; I < 256; ++I) ASSERT_EQ(Pal[static_cast<std::size_t>(I)].Color, 0xFF000000u) << I;
  for (std::size_t I = 0; I < Pixels.size(); ++I) EXPECT_EQ(Pal[Indices[I]].Color, Pixels[I]) << I;
}

TEST(ImagingReduce, OneColourAndClamping) {
  std::vector<TColor32Rec> Pal;
  auto Indices = Reduce({0x80102030, 0x80102030}, 256, Pal);
  EXPECT_EQ(Pal[0].Color, 0x80102030u);
  EXPECT_EQ(Indices, (std::vector<std::uint8_t>{0, 0}));

  // One colour asked for gives two entries; 5000 gives 4096.
  std::vector<std::uint32_t> Many;
  for (std::uint32_t I = 0; I < 300; ++I) Many.push_back(0xFF000000u | (I * 0x010203u));
  Reduce(Many, 1, Pal);
  EXPECT_NE(Pal[0].Color, Pal[1].Color);
  EXPECT_EQ(Pal[2].Color, 0u);  // only the two entries are written
  Pal.assign(4097, TColor32Rec{});
  Pal[4096].Color = 0x12345678;
  std::vector<std::uint8_t> Idx(Many.size());
  ReduceColors(300, reinterpret_cast<const std::uint8_t*>(Many.data()), Idx.data(), FindFormatInfo(F::A8R8G8B8),
               FindFormatInfo(F::Index8), 5000, 0xFF, Pal.data());
  EXPECT_EQ(Pal[4095].Color, 0xFF000000u);  // filled up to 4096 entries...
  EXPECT_EQ(Pal[4096].Color, 0x12345678u);  // ...and not beyond
}

TEST(ImagingReduce, MaskMergesColours) {
  std::vector<TColor32Rec> Pal;
  // (B, G, R, A) = (0x12, 0x34, 0x56, 0xFF) and (0x1F, 0x3F, 0x5F, 0xFF) mask to one node.
  auto Indices = Reduce({0xFF563412, 0xFF5F3F1F}, 256, Pal, 0xF0);
  EXPECT_EQ(Pal[0].Color, 0xF0503010u);
  EXPECT_EQ(Indices, (std::vector<std::uint8_t>{0, 0}));
}

TEST(ImagingReduce, ConvertToIndexedUsesOption) {
  TOwnedImage I(16, 16, F::A8R8G8B8);
  FillGradient(I.D);
  TOwnedImage Copy;
  CloneImageData(I.D, Copy.D);
  ASSERT_TRUE(ConvertImageData(Copy.D, F::Index8));
  // Every pixel maps to an entry close to its colour.
  for (int Y = 0; Y < 16; ++Y)
    for (int X = 0; X < 16; ++X) {
      TColor32Rec A, B;
      A.Color = I.Pixels32()[Y * 16 + X];
      B.Color = Pixel32(Copy.D, X, Y);
      for (int K = 0; K < 4; ++K) EXPECT_NEAR(A.Channels[K], B.Channels[K], 24) << X << "," << Y;
    }
}

TEST(ImagingPalette, FindPaletteColor) {
  TColor32Rec Pal[3];
  Pal[0].Color = 0x00000000;
  EXPECT_EQ(FindPaletteColor(Pal, 1, 0xFFFFFFFF), -1);
  Pal[0].Color = 0xFF000000;
  EXPECT_EQ(FindPaletteColor(Pal, 1, 0xFFFFFFFF), 0);
  Pal[1].Color = 0xFF101010;
  Pal[2].Color = 0xFF101010;
  EXPECT_EQ(FindPaletteColor(Pal, 3, 0xFF101010), 1);  // exact, first wins
  EXPECT_EQ(FindPaletteColor(Pal, 3, 0xFF111111), 1);  // nearest, first of equals wins
  EXPECT_EQ(FindPaletteColor(Pal, 0, 0xFF111111), -1);
  EXPECT_THROW(FindPaletteColor(nullptr, 3, 0), EImagingAssertion);
}

TEST(ImagingPalette, GrayRampAndChannelSwap) {
  TColor32Rec Pal[16];
  FillGrayPalette(Pal, 16);
  EXPECT_EQ(Pal[15].Color, 0xFF0F0F0Fu);  // 16 entries give the grays 0 to 15
  Pal[3].Color = 0x44332211;
  SwapPaletteChannels(Pal, 16, 0, 2);
  EXPECT_EQ(Pal[3].Color, 0x44112233u);
  EXPECT_THROW(SwapPaletteChannels(Pal, 16, 0, 4), EImagingAssertion);
  EXPECT_THROW(FillGrayPalette(nullptr, 4), EImagingAssertion);
}
