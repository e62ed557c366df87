// Block compression: the decoders' rounding, the encoders' choices, and agreement with
// libsquish, an independent implementation of the same block formats.
#include <gtest/gtest.h>
#include <squish.h>

#include <cstdlib>
#include <cstring>

#include "ImagingTestSupport.h"
#include "formats/Vexaris.Imaging.h"

using namespace Vexaris;
using namespace Vexaris::Testing;
using F = TImageDataFormat;

namespace {

std::vector<std::uint32_t> DecodeBlock(F AFormat, const std::vector<std::uint8_t>& ABlock) {
  TOwnedImage I(4, 4, AFormat);
  std::memcpy(I.D.Bits, ABlock.data(), ABlock.size());
  EXPECT_TRUE(ConvertImageData(I.D, F::A8R8G8B8));
  return std::vector<std::uint32_t>(I.Pixels32(), I.Pixels32() + 16);
}

}  // namespace

TEST(ImagingBlocks, DXT1FourColourPalette) {
  auto P = DecodeBlock(F::DXT1, {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4});
  for (int Row = 0; Row < 4; ++Row) {
    EXPECT_EQ(P[Row * 4 + 0], 0xFFFF0000u);
    EXPECT_EQ(P[Row * 4 + 1], 0xFF0000FFu);
    EXPECT_EQ(P[Row * 4 + 2], 0xFFAA0055u);  // (170, 0, 85)
    EXPECT_EQ(P[Row * 4 + 3], 0xFF5500AAu);  // (85, 0, 170)
  }
}

TEST(ImagingBlocks, DXT1ThreeColourIndexThreeIsTransparentBlack) {
  auto P = DecodeBlock(F::DXT1, {0xFF, 0xFF, 0xFF, 0xFF, 0xE4, 0xE4, 0xE4, 0xE4});
  EXPECT_EQ(P[0], 0xFFFFFFFFu);
  EXPECT_EQ(P[2], 0xFFFFFFFFu);
  EXPECT_EQ(P[3], 0x00000000u);
  // DXT3 and DXT5 colour blocks never have the transparent entry.
  std::vector<std::uint8_t> Dxt5 = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xE4, 0xE4, 0xE4, 0xE4};
  EXPECT_EQ(DecodeBlock(F::DXT5, Dxt5)[3], 0xFFFFFFFFu);
}

TEST(ImagingBlocks, AlphaLevels) {
  std::uint8_t L[8];
  MakeAlphaLevels(255, 0, L);
  EXPECT_EQ(std::vector<int>(L, L + 8), (std::vector<int>{255, 0, 219, 182, 146, 109, 73, 36}));
  MakeAlphaLevels(0, 255, L);
  EXPECT_EQ(std::vector<int>(L, L + 8), (std::vector<int>{0, 255, 51, 102, 153, 204, 0, 255}));
}

TEST(ImagingBlocks, EncodeChoices) {
  // One colour: rounded to 565 and expanded.
  TOwnedImage One(4, 4, F::A8R8G8B8);
  for (int I = 0; I < 16; ++I) One.Pixels32()[I] = 0xFFC86432;  // (200, 100, 50)
  ASSERT_TRUE(ConvertImageData(One.D, F::DXT1));
  auto B = One.Bytes();
  EXPECT_EQ(B[0] | (B[1] << 8), B[2] | (B[3] << 8));
  EXPECT_EQ(B[4] | B[5] | B[6] | B[7], 0);
  ASSERT_TRUE(ConvertImageData(One.D, F::A8R8G8B8));
  EXPECT_EQ(One.Pixels32()[7], 0xFFCD6531u);  // (205, 101, 49)

  // Fully transparent pixels give transparent blocks.
  TOwnedImage Clear(8, 8, F::A8R8G8B8);
  for (int I = 0; I < 64; ++I) Clear.Pixels32()[I] = 0x00336699;
  ASSERT_TRUE(ConvertImageData(Clear.D, F::DXT1));
  ASSERT_TRUE(ConvertImageData(Clear.D, F::A8R8G8B8));
  for (int I = 0; I < 64; ++I) ASSERT_EQ(Clear.Pixels32()[I] >> 24, 0u) << I;

  // BTC: mean split into a low and a high level.
  TOwnedImage Gray(4, 4, F::Gray8);
  for (int I = 0; I < 16; ++I) Gray.Bytes()[I] = I % 2 ? 30 : 10;
  ASSERT_TRUE(ConvertImageData(Gray.D, F::BTC));
  EXPECT_EQ(Gray.Bytes()[0], 10);
  EXPECT_EQ(Gray.Bytes()[1], 30);
  EXPECT_EQ(Gray.Bytes()[2] | (Gray.Bytes()[3] << 8), 0xAAAA);
}

TEST(ImagingBlocks, OddSizesStretchToBlocks) {
  TOwnedImage I(6, 5, F::A8R8G8B8);
  FillGradient(I.D);
  ASSERT_TRUE(ConvertImageData(I.D, F::DXT5));
  EXPECT_EQ(I.D.Width, 8);
  EXPECT_EQ(I.D.Height, 8);
  ASSERT_TRUE(ConvertImageData(I.D, F::A8R8G8B8));
  EXPECT_EQ(I.D.Width, 8);
  EXPECT_EQ(I.D.Height, 8);
  EXPECT_EQ(I.D.Size, 256);
}

// The colour encoder's blocks for a fixed picture stay exactly what they were: noise with mixed
// alpha (three-colour blocks), a smooth ramp, and blocks of two or three repeated colours where
// distances tie and the first farthest pair and the lowest nearest index must win.
TEST(ImagingBlocks, ColourBlocksOfAFixedPictureKeepTheirBytes) {
  TOwnedImage Picture(32, 32, F::A8R8G8B8);
  FillPattern(Picture.D, 7);
  std::uint32_t* P = Picture.Pixels32();
  std::uint32_t S = 99;
  // Red, green and blue at one level lie equally far apart, and grey equally far from each.
  const std::uint32_t Few[4] = {0xFFC80000u, 0xFF00C800u, 0xFF0000C8u, 0xFF646464u};
  for (int Y = 16; Y < 32; ++Y)
    for (int X = 0; X < 32; ++X) {
      S = S * 1103515245u + 12345u;
      P[Y * 32 + X] = X < 16 ? 0xFF000000u | std::uint32_t(X * 16) << 16 | std::uint32_t(Y * 8) << 8 | std::uint32_t(X * Y)
                             : Few[(S >> 16) % (Y < 24 ? 3 : 4)];
    }
  struct {
    F Format;
    std::uint64_t Digest;
  } Cases[] = {{F::DXT1, 12773270366321424640ull}, {F::DXT5, 18310577627525555691ull}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(GetFormatName(C.Format));
    TOwnedImage Work;
    CloneImageData(Picture.D, Work.D);
    ASSERT_TRUE(ConvertImageData(Work.D, C.Format));
    std::uint64_t Digest = 14695981039346656037ull;  // FNV-1a over the block bytes
    for (std::int32_t I = 0; I < Work.D.Size; ++I) Digest = (Digest ^ Work.Bytes()[I]) * 1099511628211ull;
    EXPECT_EQ(Digest, C.Digest) << std::hex << Digest;
  }
}

// Encoding a smooth picture and decoding it again stays close for every block format.
TEST(ImagingBlocks, RoundTripsStayClose) {
  struct {
    F Format;
    int Tolerance;
    bool Alpha, Green, Blue;
  } Cases[] = {
      {F::DXT1, 24, false, true, true}, {F::DXT3, 24, true, true, true}, {F::DXT5, 24, true, true, true},
      {F::ATI2N, 12, false, true, false}, {F::ATI1N, 12, false, false, false}, {F::BTC, 40, false, false, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(GetFormatName(C.Format));
    TOwnedImage Src(32, 16, F::A8R8G8B8);
    FillGradient(Src.D);
    if (FindFormatInfo(C.Format)->DecodedFormat == F::Gray8) ConvertImageData(Src.D, F::Gray8);
    TOwnedImage Work;
    CloneImageData(Src.D, Work.D);
    ASSERT_TRUE(ConvertImageData(Work.D, C.Format));
    ASSERT_TRUE(ConvertImageData(Work.D, Src.D.Format));
    int Worst = 0;
    for (int Y = 0; Y < 16; ++Y)
      for (int X = 0; X < 32; ++X) {
        TColor32Rec A, B;
        A.Color = Pixel32(Src.D, X, Y);
        B.Color = Pixel32(Work.D, X, Y);
        Worst = std::max(Worst, std::abs(A.R - B.R));
        if (C.Green) Worst = std::max(Worst, std::abs(A.G - B.G));
        if (C.Blue) Worst = std::max(Worst, std::abs(A.B - B.B));
        if (C.Alpha) Worst = std::max(Worst, std::abs(A.A - B.A));
      }
    EXPECT_LE(Worst, C.Tolerance);
  }
}

// libsquish decodes our colour blocks to (almost) the same pixels: it expands 565 by bit
// replication and interpolates without rounding, so channels may differ by a few steps. (Its
// decoder has no one- and two-channel formats; those are checked the other way round below.)
TEST(ImagingBlocks, LibsquishDecodesOurBlocks) {
  struct {
    F Format;
    int Flags;
  } Cases[] = {{F::DXT1, squish::kDxt1}, {F::DXT3, squish::kDxt3}, {F::DXT5, squish::kDxt5}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(GetFormatName(C.Format));
    TOwnedImage Src(16, 16, F::A8R8G8B8);
    FillGradient(Src.D);
    for (int I = 0; I < 8; ++I) Src.Pixels32()[I] &= 0x00FFFFFF;  // some transparency
    ASSERT_TRUE(ConvertImageData(Src.D, C.Format));
    std::vector<std::uint8_t> Theirs(16 * 16 * 4);
    squish::DecompressImage(Theirs.data(), 16, 16, Src.D.Bits, C.Flags);
    TOwnedImage Ours;
    CloneImageData(Src.D, Ours.D);
    ASSERT_TRUE(ConvertImageData(Ours.D, F::A8R8G8B8));
    for (int I = 0; I < 256; ++I) {
      TColor32Rec O;
      O.Color = Ours.Pixels32()[I];
      const std::uint8_t* T = &Theirs[static_cast<std::size_t>(I) * 4];  // R, G, B, A
      SCOPED_TRACE(I);
      ASSERT_NEAR(O.R, T[0], 3);
      ASSERT_NEAR(O.G, T[1], 3);
      ASSERT_NEAR(O.B, T[2], 3);
      ASSERT_NEAR(O.A, T[3], C.Format == F::DXT1 ? 0 : 3);
    }
  }
}

// And we decode libsquish's blocks as libsquish does (its own decoder for the colour formats,
// the source pixels for the one- and two-channel ones).
TEST(ImagingBlocks, WeDecodeLibsquishBlocks) {
  std::vector<std::uint8_t> RGBA(16 * 16 * 4);
  for (int I = 0; I < 256; ++I) {
    RGBA[static_cast<std::size_t>(I) * 4 + 0] = static_cast<std::uint8_t>(I);
    RGBA[static_cast<std::size_t>(I) * 4 + 1] = static_cast<std::uint8_t>(255 - I);
    RGBA[static_cast<std::size_t>(I) * 4 + 2] = static_cast<std::uint8_t>((I * 7) & 0xFF);
    RGBA[static_cast<std::size_t>(I) * 4 + 3] = static_cast<std::uint8_t>(I < 16 ? 0 : 255);
  }
  for (auto [Format, Flags] : {std::pair{F::DXT1, int(squish::kDxt1)}, std::pair{F::DXT5, int(squish::kDxt5)}}) {
    SCOPED_TRACE(GetFormatName(Format));
    TOwnedImage Blocks(16, 16, Format);
    squish::CompressImage(RGBA.data(), 16, 16, Blocks.D.Bits, Flags);
    std::vector<std::uint8_t> Theirs(RGBA.size());
    squish::DecompressImage(Theirs.data(), 16, 16, Blocks.D.Bits, Flags);
    ASSERT_TRUE(ConvertImageData(Blocks.D, F::A8R8G8B8));
    for (int I = 0; I < 256; ++I) {
      TColor32Rec O;
      O.Color = Blocks.Pixels32()[I];
      const std::uint8_t* T = &Theirs[static_cast<std::size_t>(I) * 4];
      ASSERT_NEAR(O.R, T[0], 3) << I;
      ASSERT_NEAR(O.G, T[1], 3) << I;
      ASSERT_NEAR(O.B, T[2], 3) << I;
      ASSERT_NEAR(O.A, T[3], Format == F::DXT1 ? 0 : 3) << I;
    }
  }
  for (auto [Format, Flags] : {std::pair{F::ATI1N, int(squish::kBc4)}, std::pair{F::ATI2N, int(squish::kBc5)}}) {
    SCOPED_TRACE(GetFormatName(Format));
    TOwnedImage Blocks(16, 16, Format);
    squish::CompressImage(RGBA.data(), 16, 16, Blocks.D.Bits, Flags);
    ASSERT_TRUE(ConvertImageData(Blocks.D, F::A8R8G8B8));
    for (int I = 0; I < 256; ++I) {
      TColor32Rec O;
      O.Color = Blocks.Pixels32()[I];
      ASSERT_NEAR(O.R, RGBA[static_cast<std::size_t>(I) * 4], 6) << I;
      if (Format == F::ATI2N) {
        ASSERT_NEAR(O.G, RGBA[static_cast<std::size_t>(I) * 4 + 1], 6) << I;
      }
    }
  }
}
