// The TGA codec: orientation, formats, run-length packets, trailers, hostile files, and
// stb_image and Pillow reading what we write.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#include <stb/stb_image.h>

#include "ImagingTestSupport.h"
#include "formats/Vexaris.Imaging.TGA.h"
#include "rtl/Streams.h"
#include "support/TestSupport.h"

using namespace Vexaris;
using namespace Vexaris::Testing;
using F = TImageDataFormat;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes TGAHeader(std::uint8_t AType, std::uint16_t AWidth, std::uint16_t AHeight, std::uint8_t ADepth,
                std::uint8_t ADesc, std::uint8_t AMapType = 0, std::uint16_t AMapLength = 0,
                std::uint8_t AMapEntry = 0) {
  return {0, AMapType, AType, 0, 0, static_cast<std::uint8_t>(AMapLength), static_cast<std::uint8_t>(AMapLength >> 8),
          AMapEntry, 0, 0, 0, 0, static_cast<std::uint8_t>(AWidth), static_cast<std::uint8_t>(AWidth >> 8),
          static_cast<std::uint8_t>(AHeight), static_cast<std::uint8_t>(AHeight >> 8), ADepth, ADesc};
}

Bytes Append(Bytes A, const Bytes& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

bool Load(TTargaFileFormat& ATga, Bytes AData, TOwnedImages& AOut) {
  return ATga.LoadFromMemory(AData.data(), static_cast<std::int32_t>(AData.size()), AOut.A);
}

Bytes Save(TTargaFileFormat& ATga, const TImageData& AImage) {
  TMemoryStream S;
  TDynImageDataArray Arr{AImage};
  EXPECT_TRUE(ATga.SaveToStream(&S, Arr));
  auto P = static_cast<const std::uint8_t*>(S.Memory());
  return Bytes(P, P + S.Size());
}

Bytes PixelBytes(const TImageData& AImage) {
  auto P = static_cast<const std::uint8_t*>(AImage.Bits);
  return Bytes(P, P + AImage.Size);
}

}  // namespace

TEST(ImagingTGA, Orientation) {
  const Bytes Rows = {1, 2, 3, 4, 5, 6};  // two rows of one 24-bit pixel
  struct {
    std::uint8_t Desc;
    Bytes Expected;
  } Cases[] = {{0x00, {4, 5, 6, 1, 2, 3}}, {0x20, {1, 2, 3, 4, 5, 6}}, {0x48, {4, 5, 6, 1, 2, 3}},
               {0x28, {1, 2, 3, 4, 5, 6}}, {0x1F, {4, 5, 6, 1, 2, 3}}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(int(C.Desc));
    TTargaFileFormat Tga;
    TOwnedImages Out;
    ASSERT_TRUE(Load(Tga, Append(TGAHeader(2, 1, 2, 24, C.Desc), Rows), Out));
    EXPECT_EQ(Out.A[0].Format, F::R8G8B8);
    EXPECT_EQ(PixelBytes(Out.A[0]), C.Expected);
  }
}

TEST(ImagingTGA, FormatsRead) {
  struct {
    const char* What;
    Bytes File;
    F Format;
  } Cases[] = {
      {"16-bit without alpha bits", Append(TGAHeader(2, 2, 1, 16, 0x20), {0xFF, 0x7F, 0x00, 0x00}), F::X1R5G5B5},
      {"16-bit with an alpha bit", Append(TGAHeader(2, 2, 1, 16, 0x21), {0xFF, 0xFF, 0x00, 0x00}), F::A1R5G5B5},
      {"15-bit", Append(TGAHeader(2, 1, 1, 15, 0x20), {0xFF, 0x7F}), F::X1R5G5B5},
      {"32-bit", Append(TGAHeader(2, 1, 1, 32, 0x28), {1, 2, 3, 4}), F::A8R8G8B8},
      {"8-bit grey", Append(TGAHeader(3, 1, 1, 8, 0x20), {9}), F::Gray8},
      {"16-bit grey", Append(TGAHeader(3, 1, 1, 16, 0x20), {0x34, 0x12}), F::Gray16},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    TTargaFileFormat Tga;
    TOwnedImages Out;
    ASSERT_TRUE(Load(Tga, C.File, Out));
    EXPECT_EQ(Out.A[0].Format, C.Format);
    EXPECT_EQ(PixelBytes(Out.A[0]), Bytes(C.File.begin() + 18, C.File.end()));
  }
}

TEST(ImagingTGA, ColourMaps) {
  TTargaFileFormat Tga;
  Bytes File = TGAHeader(1, 2, 1, 8, 0x20, 1, 256, 24);
  for (int I = 0; I < 256; ++I) File.insert(File.end(), {static_cast<std::uint8_t>(I), 0x10, 0x20});
  File.insert(File.end(), {7, 200});
  TOwnedImages Out;
  ASSERT_TRUE(Load(Tga, File, Out));
  ASSERT_EQ(Out.A[0].Format, F::Index8);
  EXPECT_EQ(Out.A[0].Palette[7].Color, 0xFF201007u);
  EXPECT_EQ(Pixel32(Out.A[0], 1, 0), 0xFF2010C8u);

  // 16-bit entries: 5-bit fields shifted up, alpha from bit 15.
  Bytes Small = TGAHeader(1, 1, 1, 8, 0x20, 1, 2, 16);
  Small.insert(Small.end(), {0x1F, 0x80, 0xE0, 0x03, 1});
  TOwnedImages S;
  ASSERT_TRUE(Load(Tga, Small, S));
  EXPECT_EQ(S.A[0].Palette[0].Color, 0xFF0000F8u);
  EXPECT_EQ(S.A[0].Palette[1].Color, 0x0000F800u);

  // A colour map on a true-colour image is skipped.
  Bytes Skipped = Append(TGAHeader(2, 1, 1, 24, 0x20, 1, 2, 24), {9, 9, 9, 9, 9, 9, 1, 2, 3});
  TOwnedImages T;
  ASSERT_TRUE(Load(Tga, Skipped, T));
  EXPECT_EQ(PixelBytes(T.A[0]), (Bytes{1, 2, 3}));
}

TEST(ImagingTGA, RunLengthPackets) {
  struct {
    Bytes Pixels;
    Bytes Packets;
  } Cases[] = {
      {{5, 5, 5, 7}, {0x82, 5, 0x00, 7}},
      {{1, 2, 3, 4}, {0x02, 1, 2, 3, 0x00, 4}},
      {{1, 2, 3, 3}, {0x01, 1, 2, 0x81, 3}},
      {{9}, {0x00, 9}},
  };
  for (const auto& C : Cases) {
    TTargaFileFormat Tga;
    Tga.SetUseRLE(true);
    EXPECT_EQ(GetImageOption(ImagingTargaRLE), -1);
    TOwnedImage I(static_cast<std::int32_t>(C.Pixels.size()), 1, F::Gray8);
    std::memcpy(I.D.Bits, C.Pixels.data(), C.Pixels.size());
    Bytes File = Save(Tga, I.D);
    EXPECT_EQ(File[2], 11);
    EXPECT_EQ(Bytes(File.begin() + 18, File.end()), C.Packets);
    TOwnedImages Back;
    ASSERT_TRUE(Load(Tga, File, Back));
    EXPECT_EQ(PixelBytes(Back.A[0]), C.Pixels);
  }
  // Long rows split into packets of at most 128 pixels and never cross rows.
  TTargaFileFormat Tga;
  Tga.SetUseRLE(true);
  TOwnedImage Wide(300, 3, F::A8R8G8B8);
  FillPattern(Wide.D);
  for (int X = 0; X < 200; ++X) Wide.Pixels32()[300 + X] = 0x12345678;
  TOwnedImages Back;
  ASSERT_TRUE(Load(Tga, Save(Tga, Wide.D), Back));
  EXPECT_EQ(PixelBytes(Back.A[0]), PixelBytes(Wide.D));
}

TEST(ImagingTGA, RunLengthDecodingStaysInside) {
  // A run longer than the image is cut at the image's end; the bytes after it stay unread.
  TTargaFileFormat Tga;
  Bytes File = Append(TGAHeader(11, 2, 2, 8, 0x20), {0xFF, 42, 0xAB, 0xCD});
  TMemoryStream S;
  S.Write(File.data(), static_cast<std::int64_t>(File.size()));
  S.SetPosition(0);
  TOwnedImages Out;
  ASSERT_TRUE(Tga.LoadFromStream(&S, Out.A));
  EXPECT_EQ(PixelBytes(Out.A[0]), (Bytes{42, 42, 42, 42}));
  EXPECT_EQ(S.Position(), 20);

  // Packets that end before the image is full are an error, as are short raw files.
  for (const Bytes& Broken : {Append(TGAHeader(11, 4, 4, 8, 0x20), {0x81, 1, 0x05, 1, 2}),
                              Append(TGAHeader(10, 4, 4, 32, 0x20), {0x00}),
                              Append(TGAHeader(2, 4, 4, 24, 0x20), Bytes(47, 0)),
                              Append(TGAHeader(2, 0, 4, 24, 0x20), Bytes(47, 0)),
                              Append(TGAHeader(2, 4, 4, 8, 0x20), Bytes(16, 0)),  // 8-bit true colour
                              Append(TGAHeader(2, 0xFFFF, 0xFFFF, 32, 0x20), Bytes(100, 0))}) {
    TOwnedImages Bad;
    EXPECT_THROW(Load(Tga, Broken, Bad), EImagingError);
    EXPECT_TRUE(Bad.A.empty());
  }
}

TEST(ImagingTGA, Trailers) {
  Bytes Image = Append(TGAHeader(3, 1, 1, 8, 0x20), {5});
  Bytes Extension(495, 0);
  Extension[0] = 0xEF;
  Extension[1] = 0x01;
  Bytes Footer(26, 0);
  std::memcpy(&Footer[8], "TRUEVISION-XFILE.", 18);
  struct {
    const char* What;
    Bytes Tail;
    std::int64_t Stop;
  } Cases[] = {
      {"extension and footer", Append(Append(Extension, Footer), {1, 2, 3}), 19 + 495 + 26},
      {"footer only", Append(Footer, {1, 2, 3}), 19 + 26},
      {"unrelated data", Bytes(40, 0x33), 19},
      {"nothing", {}, 19},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    TTargaFileFormat Tga;
    Bytes File = Append(Image, C.Tail);
    TMemoryStream S;
    S.Write(File.data(), static_cast<std::int64_t>(File.size()));
    S.SetPosition(0);
    TOwnedImages Out;
    ASSERT_TRUE(Tga.LoadFromStream(&S, Out.A));
    EXPECT_EQ(S.Position(), C.Stop);
  }
}

TEST(ImagingTGA, SaveFormats) {
  struct {
    F Format;
    F Stored;
    std::uint8_t Type, Depth, Desc;
  } Cases[] = {
      {F::X1R5G5B5, F::A1R5G5B5, 2, 16, 0x21}, {F::R5G6B5, F::A1R5G5B5, 2, 16, 0x21},
      {F::A8R8G8B8, F::A8R8G8B8, 2, 32, 0x28}, {F::X8R8G8B8, F::R8G8B8, 2, 24, 0x20},
      {F::Gray16, F::Gray8, 3, 8, 0x20},       {F::A8Gray8, F::A8R8G8B8, 2, 32, 0x28},
      {F::Index8, F::Index8, 1, 8, 0x20},      {F::DXT1, F::A8R8G8B8, 2, 32, 0x28},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(GetFormatName(C.Format));
    TTargaFileFormat Tga;
    TOwnedImage I(4, 4, C.Format);
    Bytes File = Save(Tga, I.D);
    EXPECT_EQ(File[2], C.Type);
    EXPECT_EQ(File[16], C.Depth);
    EXPECT_EQ(File[17], C.Desc);
    EXPECT_EQ(File[1], C.Stored == F::Index8 ? 1 : 0);
  }
}

// stb_image, an independent reader, decodes our files (raw and run-length) to our pixels.
TEST(ImagingTGA, StbImageReadsOurFiles) {
  for (F Format : {F::A8R8G8B8, F::R8G8B8, F::Gray8, F::Index8, F::A1R5G5B5}) {
    for (bool RLE : {false, true}) {
      SCOPED_TRACE(GetFormatName(Format) + (RLE ? " RLE" : " raw"));
      TOwnedImage I(23, 17, F::A8R8G8B8);
      FillGradient(I.D);
      for (int X = 0; X < 10; ++X) I.Pixels32()[40 + X] = 0xFF102030;  // a run
      ASSERT_TRUE(ConvertImageData(I.D, Format));
      TTargaFileFormat Tga;
      Tga.SetUseRLE(RLE);
      Bytes File = Save(Tga, I.D);
      int W = 0, H = 0, N = 0;
      stbi_uc* Pixels = stbi_load_from_memory(File.data(), static_cast<int>(File.size()), &W, &H, &N, 4);
      ASSERT_NE(Pixels, nullptr) << stbi_failure_reason();
      ASSERT_EQ(W, 23);
      ASSERT_EQ(H, 17);
      for (int P = 0; P < W * H; ++P) {
        TColor32Rec O;
        O.Color = Pixel32(I.D, P % W, P / W);
        const stbi_uc* T = Pixels + P * 4;
        // Reading 5-bit channels, stb scales by 255/31 where we shift.
        int Tol = Format == F::A1R5G5B5 ? 8 : 0;
        ASSERT_NEAR(O.R, T[0], Tol) << P;
        ASSERT_NEAR(O.G, T[1], Tol) << P;
        ASSERT_NEAR(O.B, T[2], Tol) << P;
        if (Format == F::A8R8G8B8) {
          ASSERT_EQ(O.A, T[3]) << P;
        }
      }
      stbi_image_free(Pixels);
    }
  }
}

TEST(ImagingTGA, PillowReadsOurFiles) {
  if (PillowPython().empty()) GTEST_SKIP() << "Pillow is not installed";
  TTempDir Dir;
  std::vector<std::string> Files;
  std::vector<std::unique_ptr<TOwnedImage>> Written;
  for (F Format : {F::A8R8G8B8, F::R8G8B8, F::Gray8, F::Index8}) {
    for (bool RLE : {false, true}) {
      Written.push_back(std::make_unique<TOwnedImage>(19, 11, F::A8R8G8B8));
      TImageData& I = Written.back()->D;
      FillGradient(I);
      ASSERT_TRUE(ConvertImageData(I, Format));
      TTargaFileFormat Tga;
      Tga.SetUseRLE(RLE);
      TDynImageDataArray Arr{I};
      Files.push_back(Dir.File(GetFormatName(Format) + (RLE ? "rle" : "") + ".tga"));
      ASSERT_TRUE(Tga.SaveToFile(Files.back(), Arr));
    }
  }
  std::vector<TDecoded> Decoded;
  ASSERT_TRUE(PillowDecodeRGBA(Files, Decoded));
  for (std::size_t K = 0; K < Files.size(); ++K) {
    SCOPED_TRACE(Files[K]);
    const TImageData& I = Written[K]->D;
    ASSERT_EQ(Decoded[K].Width, 19);
    ASSERT_EQ(Decoded[K].Height, 11);
    for (int P = 0; P < 19 * 11; ++P) {
      TColor32Rec O;
      O.Color = Pixel32(I, P % 19, P / 19);
      const std::uint8_t* T = &Decoded[K].RGBA[static_cast<std::size_t>(P) * 4];
      ASSERT_EQ(O.R, T[0]) << P;
      ASSERT_EQ(O.G, T[1]) << P;
      ASSERT_EQ(O.B, T[2]) << P;
      if (I.Format == F::A8R8G8B8) {
        ASSERT_EQ(O.A, T[3]) << P;
      }
    }
  }
}
