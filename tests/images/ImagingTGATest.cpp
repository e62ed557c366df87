// The TGA codec: orientation, formats, run-length packets, trailers, hostile files, and
// stb_image and Pillow reading what we write.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#include <stb/stb_image.h>

#include "ImagingTestSupport.h"
#include "formats/Vexaris.Imaging.TGA.h"
#include "rtl/Streams.h"
#include "support/ImageReadLimitsScope.h"
#include "support/TestSupport.h"

using namespace Vexaris;
using namespace Vexaris::Testing;
using F = TImageDataFormat;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes TGAHeader(std::uint8_t AType, std::uint16_t AWidth, std::uint16_t AHeight, std::uint8_t ADepth,
                std::uint8_t ADesc, std::uint8_t AMapType = 0, std::uint16_t AMapLength = 0,
                std::uint8_t AMapEntry = 0, std::uint16_t AMapFirst = 0) {
  return {0, AMapType, AType, static_cast<std::uint8_t>(AMapFirst), static_cast<std::uint8_t>(AMapFirst >> 8),
          static_cast<std::uint8_t>(AMapLength), static_cast<std::uint8_t>(AMapLength >> 8),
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

// Bit 4 of the descriptor stores rows right to left, in either vertical order.
TEST(ImagingTGA, RightToLeftRows) {
  const Bytes Rows = {1, 2, 3, 4, 5, 6};  // two rows of three grey pixels
  struct {
    std::uint8_t Desc;
    std::uint8_t Type;
    Bytes Data;
    Bytes Expected;
  } Cases[] = {{0x30, 3, Rows, {3, 2, 1, 6, 5, 4}},
               {0x10, 3, Rows, {6, 5, 4, 3, 2, 1}},
               {0x30, 11, {0x00, 1, 0x81, 2, 0x01, 4, 5, 0x00, 6}, {2, 2, 1, 6, 5, 4}}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(int(C.Desc));
    TTargaFileFormat Tga;
    TOwnedImages Out;
    ASSERT_TRUE(Load(Tga, Append(TGAHeader(C.Type, 3, 2, 8, C.Desc), C.Data), Out));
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
      {"16-bit, bit 15 set, no alpha bits", Append(TGAHeader(2, 2, 1, 16, 0x20), {0xFF, 0xFF, 0x00, 0x00}),
       F::X1R5G5B5},
      // Transparent pixels: bit 15 is alpha as the descriptor says, whether any pixel sets it or not.
      {"16-bit with an alpha bit, none set", Append(TGAHeader(2, 2, 1, 16, 0x21), {0xFF, 0x7F, 0x00, 0x00}),
       F::A1R5G5B5},
      {"16-bit with an alpha bit", Append(TGAHeader(2, 2, 1, 16, 0x21), {0xFF, 0xFF, 0x00, 0x00}), F::A1R5G5B5},
      {"15-bit", Append(TGAHeader(2, 1, 1, 15, 0x20), {0xFF, 0x7F}), F::X1R5G5B5},
      {"32-bit", Append(TGAHeader(2, 1, 1, 32, 0x28), {1, 2, 3, 4}), F::A8R8G8B8},
      {"8-bit grey", Append(TGAHeader(3, 1, 1, 8, 0x20), {9}), F::Gray8},
      {"16-bit grey", Append(TGAHeader(3, 1, 1, 16, 0x20), {0x34, 0x12}), F::Gray16},
      // Other writers store grey with alpha as 16 bits with 8 attribute bits: grey byte, alpha byte.
      {"grey plus alpha", Append(TGAHeader(3, 2, 1, 16, 0x28), {9, 200, 10, 0}), F::A8Gray8},
      {"true colour of depth 8 is grey", Append(TGAHeader(2, 2, 1, 8, 0x20), {9, 200}), F::Gray8},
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

// The largest sides a header can give, with every layout: the sizes are computed without
// overflow and the file that cannot hold them is refused.
TEST(ImagingTGA, LargestSidesAreRefusedClearly) {
  // Past the read limit, to the sizes themselves.
  const TImageReadLimitsScope NoLimit(UINT64_MAX);
  struct {
    const char* What;
    Bytes Header;
  } Cases[] = {
      {"true colour", TGAHeader(2, 0xFFFF, 0xFFFF, 32, 0x28)},
      {"run-length true colour", TGAHeader(10, 0xFFFF, 0xFFFF, 32, 0x28)},
      {"grey", TGAHeader(3, 0xFFFF, 0xFFFF, 16, 0x20)},
      {"colour map", TGAHeader(1, 0xFFFF, 0xFFFF, 8, 0x20, 1, 0xFFFF, 32)},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    TTargaFileFormat Tga;
    TOwnedImages Out;
    try {
      Load(Tga, Append(C.Header, Bytes(256, 0x11)), Out);
      ADD_FAILURE() << "loaded";
    } catch (const EImagingError& E) {
      const std::string Message = E.what();
      EXPECT_TRUE(Message.ends_with(": Image is too large") || Message.ends_with(": Unexpected end of image data"))
          << Message;
    }
    EXPECT_TRUE(Out.A.empty());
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

  // 16-bit entries: 5-bit fields shifted up; bit 15 is alpha only when the descriptor has
  // attribute bits, else the palette is opaque.
  for (std::uint8_t Desc : {0x20, 0x21}) {
    SCOPED_TRACE(int(Desc));
    Bytes Small = TGAHeader(1, 1, 1, 8, Desc, 1, 2, 16);
    Small.insert(Small.end(), {0x1F, 0x80, 0xE0, 0x03, 1});
    TOwnedImages S;
    ASSERT_TRUE(Load(Tga, Small, S));
    EXPECT_EQ(S.A[0].Palette[0].Color, 0xFF0000F8u);
    EXPECT_EQ(S.A[0].Palette[1].Color, Desc == 0x20 ? 0xFF00F800u : 0x0000F800u);
  }

  // A map whose first entry index is 250 holds palette entries 250 and up; a map running past
  // the palette's 256 entries is cut there.
  for (std::uint16_t Length : {2, 10}) {
    Bytes Offset = TGAHeader(1, 2, 1, 8, 0x20, 1, Length, 24, 250);
    for (int I = 0; I < Length; ++I) Offset.insert(Offset.end(), {static_cast<std::uint8_t>(I + 1), 0, 0});
    Offset.insert(Offset.end(), {250, 251});
    TOwnedImages O;
    ASSERT_TRUE(Load(Tga, Offset, O));
    EXPECT_EQ(O.A[0].Palette[0].Color, 0u);
    EXPECT_EQ(Pixel32(O.A[0], 0, 0), 0xFF000001u);
    EXPECT_EQ(Pixel32(O.A[0], 1, 0), 0xFF000002u);
    EXPECT_EQ(O.A[0].Palette[255].Color, Length == 10 ? 0xFF000006u : 0u);
  }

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
      {F::X1R5G5B5, F::A1R5G5B5, 2, 16, 0x21}, {F::X5R1G1B1, F::A1R5G5B5, 2, 16, 0x21},
      // Channels that five bits would not hold whole are saved with 24 bits.
      {F::R5G6B5, F::R8G8B8, 2, 24, 0x20},     {F::X4R4G4B4, F::R8G8B8, 2, 24, 0x20},
      {F::R3G3B2, F::R8G8B8, 2, 24, 0x20},     {F::A1R5G5B5, F::A1R5G5B5, 2, 16, 0x21},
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
      // The gradient's alphas make a translucent palette, written with 32-bit colour-map
      // entries, which Debian's Pillow refuses ("unrecognized raw mode"); it reads the 24-bit
      // entries of an opaque one.
      if (I.Palette)
        for (int E = 0; E < 256; ++E) I.Palette[E].A = 255;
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

// Files other tools write, read by us and by Pillow: both must see the same pixels. Pillow writes
// grey with alpha, palettes and bottom-up rows (raw and run-length); the layouts Pillow reads but
// does not write (a colour map starting past entry 0, 16-bit map entries, right-to-left rows) are
// made by hand.
TEST(ImagingTGA, ReadsWhatOtherToolsWrite) {
  if (PillowPython().empty()) GTEST_SKIP() << "Pillow is not installed";
  TTempDir Dir;
  const char* Script =
      "import sys\n"
      "from PIL import Image\n"
      "d = sys.argv[1]\n"
      "src = Image.new(\"RGBA\", (7, 5))\n"
      "src.putdata([((x * 37) % 256, (y * 61) % 256, ((x + y) * 23) % 256, 255 - x * y * 9)"
      " for y in range(5) for x in range(7)])\n"
      "for mode in (\"L\", \"LA\", \"P\", \"RGB\", \"RGBA\"):\n"
      "  im = src.convert(mode) if mode != \"P\" else src.convert(\"RGB\").quantize(16)\n"
      "  for rle in (False, True):\n"
      "    for top in (False, True):\n"
      "      kw = {\"rle\": rle}\n"
      "      if top: kw[\"orientation\"] = 1\n"
      "      im.save(\"%s/%s-%d-%d.tga\" % (d, mode, rle, top), **kw)\n";
  ASSERT_TRUE(RunPillowScript(Script, Dir.Path()));
  std::vector<std::pair<std::string, int>> Files;  // name and the colour tolerance
  for (const char* Mode : {"L", "LA", "P", "RGB", "RGBA"})
    for (int Rle : {0, 1})
      for (int Top : {0, 1}) Files.push_back({Dir.File(std::string(Mode) + "-" + std::to_string(Rle) + "-" + std::to_string(Top) + ".tga"), 0});

  auto WriteFile = [&](const std::string& AName, const Bytes& AData, int ATolerance) {
    std::string Name = Dir.File(AName);
    FILE* F = std::fopen(Name.c_str(), "wb");
    ASSERT_NE(F, nullptr);
    ASSERT_EQ(std::fwrite(AData.data(), 1, AData.size(), F), AData.size());
    std::fclose(F);
    Files.push_back({Name, ATolerance});
  };
  Bytes Mapped = TGAHeader(1, 3, 2, 8, 0x20, 1, 3, 24, 5);
  Mapped.insert(Mapped.end(), {10, 20, 30, 40, 50, 60, 70, 80, 90, 5, 6, 7, 7, 6, 5});
  WriteFile("first-entry.tga", Mapped, 0);
  // Pillow widens 5-bit fields by bit replication, the codec by a shift: up to 7 apart.
  Bytes Map16 = TGAHeader(1, 2, 2, 8, 0x00, 1, 2, 16);
  Map16.insert(Map16.end(), {0x1F, 0x00, 0xE0, 0x7F, 0, 1, 1, 0});
  WriteFile("map16.tga", Map16, 7);
  // Sixteen-bit pixels with bit 15 set but no attribute bits in the descriptor are opaque.
  WriteFile("rgb16-no-alpha-bits.tga", Append(TGAHeader(2, 2, 1, 16, 0x20), {0x1F, 0x80, 0x00, 0x7C}), 7);
  WriteFile("right-to-left.tga", Append(TGAHeader(2, 3, 2, 24, 0x30), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}), 0);
  WriteFile("right-to-left-bottom-up.tga", Append(TGAHeader(3, 3, 2, 8, 0x10), {1, 2, 3, 4, 5, 6}), 0);
  WriteFile("grey-alpha-rle-right-to-left.tga",
            Append(TGAHeader(11, 3, 1, 16, 0x38), {0x81, 100, 50, 0x00, 200, 250}), 0);

  std::vector<std::string> Names;
  for (const auto& F : Files) Names.push_back(F.first);
  std::vector<TDecoded> Decoded;
  ASSERT_TRUE(PillowDecodeRGBA(Names, Decoded));
  for (std::size_t K = 0; K < Files.size(); ++K) {
    SCOPED_TRACE(Files[K].first);
    TTargaFileFormat Tga;
    TOwnedImages Ours;
    ASSERT_TRUE(Tga.LoadFromFile(Files[K].first, Ours.A));
    EXPECT_TRUE(SamePixels(Ours.A[0], Decoded[K], Files[K].second));
  }
}

// Palette alpha comes back: a translucent palette is written with 32-bit colour-map entries,
// an opaque one keeps the 24-bit entries.
TEST(ImagingTGA, IndexedImagesKeepPaletteAlpha) {
  for (bool RLE : {false, true}) {
    for (std::uint8_t Alpha : {0x80, 0x00, 0xFF}) {
      SCOPED_TRACE(std::string(RLE ? "RLE" : "raw") + " alpha " + std::to_string(Alpha));
      TOwnedImage I(3, 2, F::Index8);
      for (int E = 0; E < 256; ++E) I.D.Palette[E].Color = 0xFF000000u | std::uint32_t(E * 0x010203);
      I.D.Palette[5].A = Alpha;
      const std::uint8_t Indices[] = {5, 5, 0, 255, 5, 1};
      std::memcpy(I.D.Bits, Indices, sizeof(Indices));
      TTargaFileFormat Tga;
      Tga.SetUseRLE(RLE);
      const Bytes File = Save(Tga, I.D);
      EXPECT_EQ(File[7], Alpha == 0xFF ? 24 : 32);
      EXPECT_EQ(File[17], 0x20);
      TOwnedImages Out;
      ASSERT_TRUE(Load(Tga, File, Out));
      ASSERT_EQ(Out.A[0].Format, F::Index8);
      EXPECT_EQ(PixelBytes(Out.A[0]), PixelBytes(I.D));
      for (int E = 0; E < 256; ++E) ASSERT_EQ(Out.A[0].Palette[E].Color, I.D.Palette[E].Color) << E;
      EXPECT_EQ(Out.A[0].Palette[5].A, Alpha);
    }
  }
}

// Random images of every format the codec saves, and of formats it converts, at sizes from a
// single pixel to rows longer than a packet: written, read and compared pixel for pixel and
// palette entry for palette entry, raw and run-length encoded.
TEST(ImagingTGA, RandomImagesRoundTrip) {
  std::mt19937 Random(70107);
  const F Formats[] = {F::Index8, F::Gray8, F::A1R5G5B5, F::R8G8B8, F::A8R8G8B8};
  for (int Round = 0; Round < 200; ++Round) {
    const F Format = Formats[Random() % std::size(Formats)];
    const std::int32_t W = Round % 7 == 0 ? 1 : std::int32_t(1 + Random() % (Round % 5 == 0 ? 300 : 24));
    const std::int32_t H = Round % 11 == 0 ? 1 : std::int32_t(1 + Random() % 24);
    const bool RLE = Random() % 2 == 0;
    SCOPED_TRACE(GetFormatName(Format) + " " + std::to_string(W) + "x" + std::to_string(H) + (RLE ? " RLE" : ""));
    TOwnedImage I(W, H, Format);
    // Runs, repeats and noise, so both packet kinds occur.
    auto P = I.Bytes();
    const std::int32_t Bpp = FindFormatInfo(Format)->BytesPerPixel;
    for (std::int32_t K = 0; K < I.D.Size; K += Bpp) {
      const bool Repeat = K >= Bpp && Random() % 3 == 0;
      for (std::int32_t B = 0; B < Bpp; ++B) P[K + B] = Repeat ? P[K - Bpp + B] : std::uint8_t(Random());
    }
    if (I.D.Palette) {
      for (int E = 0; E < 256; ++E) I.D.Palette[E].Color = Random() % 4 == 0 ? 0xFF000000u | Random() : std::uint32_t(Random());
    }
    TTargaFileFormat Tga;
    Tga.SetUseRLE(RLE);
    const Bytes File = Save(Tga, I.D);
    TOwnedImages Out;
    ASSERT_TRUE(Load(Tga, File, Out));
    ASSERT_EQ(Out.A[0].Format, Format);
    ASSERT_EQ(Out.A[0].Width, W);
    ASSERT_EQ(Out.A[0].Height, H);
    ASSERT_EQ(PixelBytes(Out.A[0]), PixelBytes(I.D));
    if (I.D.Palette) {
      for (int E = 0; E < 256; ++E) ASSERT_EQ(Out.A[0].Palette[E].Color, I.D.Palette[E].Color) << E;
    }
    // A second save of what was read is the same file.
    ASSERT_EQ(Save(Tga, Out.A[0]), File);
  }
}

namespace {

// The colours of every pixel as 32 bits (the image's own reading), rows top to bottom.
std::vector<std::uint32_t> Colours(const TImageData& AImage) {
  TImageData Copy;
  EXPECT_TRUE(CloneImageData(AImage, Copy));
  EXPECT_TRUE(ConvertImageData(Copy, F::A8R8G8B8));
  auto P = static_cast<const std::uint32_t*>(Copy.Bits);
  std::vector<std::uint32_t> Out(P, P + std::int64_t(Copy.Width) * Copy.Height);
  ReleaseImageData(Copy);
  return Out;
}

enum class TAlpha { Clear, Opaque, Mixed };

// Sets every pixel's alpha (where the format has one) to the pattern, keeping its colour.
void SetAlpha(TImageData& AImage, TAlpha APattern, std::mt19937& ARandom) {
  const TImageDataFormatInfo* Info = FindFormatInfo(AImage.Format);
  if (Info->IsIndexed) {
    for (int E = 0; E < Info->PaletteSize; ++E)
      AImage.Palette[E].A = APattern == TAlpha::Clear ? 0 : APattern == TAlpha::Opaque ? 255 : std::uint8_t(ARandom());
    return;
  }
  if (!Info->HasAlpha || Info->IsCompressed || !Info->ReadPixel32 || !Info->WritePixel32) return;
  auto Bits = static_cast<std::uint8_t*>(AImage.Bits);
  for (std::int64_t K = 0; K < std::int64_t(AImage.Width) * AImage.Height; ++K) {
    std::uint8_t* Pixel = Bits + K * Info->BytesPerPixel;
    TColor32Rec C;
    C.Color = Info->ReadPixel32(Pixel, Info, AImage.Palette);
    C.A = APattern == TAlpha::Clear ? 0 : APattern == TAlpha::Opaque ? 255 : (ARandom() % 2 ? 255 : std::uint8_t(ARandom()));
    Info->WritePixel32(Pixel, Info, AImage.Palette, C.Color);
  }
}

}  // namespace

// Every format of the library, with alpha all clear, all opaque and mixed, raw and run-length
// encoded: what is saved loads as the same colours (TGA stores at most 8 bits a channel, so
// the colours compare as 32 bits, as the image itself gives them).
TEST(ImagingTGA, EveryFormatLoadsAsTheColoursSaved) {
  std::mt19937 Random(80141);
  int Formats = 0;
  for (std::int32_t V = 0; V < FormatTableSize; ++V) {
    const F Format = static_cast<F>(V);
    const TImageDataFormatInfo* Info = FindFormatInfo(Format);
    if (!Info || Format == F::Unknown || Format == F::Default) continue;
    ++Formats;
    for (const TAlpha Alpha : {TAlpha::Clear, TAlpha::Opaque, TAlpha::Mixed}) {
      for (const bool RLE : {false, true}) {
        SCOPED_TRACE(GetFormatName(Format) + " alpha " + std::to_string(int(Alpha)) + (RLE ? " RLE" : ""));
        TOwnedImage I(13, 5, Format);
        ASSERT_NE(I.D.Bits, nullptr);
        for (std::int32_t K = 0; K < I.D.Size; ++K) I.Bytes()[K] = std::uint8_t(Random());
        if (I.D.Palette)
          for (int E = 0; E < Info->PaletteSize; ++E) I.D.Palette[E].Color = Random();
        SetAlpha(I.D, Alpha, Random);
        const std::vector<std::uint32_t> Expected = Colours(I.D);
        TTargaFileFormat Tga;
        Tga.SetUseRLE(RLE);
        const Bytes File = Save(Tga, I.D);
        TOwnedImages Out;
        ASSERT_TRUE(Load(Tga, File, Out));
        const std::vector<std::uint32_t> Loaded = Colours(Out.A[0]);
        ASSERT_EQ(Loaded.size(), Expected.size());
        int Worst = 0;
        for (std::size_t K = 0; K < Loaded.size(); ++K)
          for (int Shift = 0; Shift < 32; Shift += 8)
            Worst = std::max(Worst, std::abs(int(Loaded[K] >> Shift & 0xFF) - int(Expected[K] >> Shift & 0xFF)));
        // Channels of more than 8 bits are stored with 8: the 8-bit colour they give, or the
        // one next to it (the conversions round apart by one).
        const bool Wider = !Info->IsPacked && !Info->IsIndexed && !Info->IsCompressed &&
                           Info->BytesPerPixel / std::max(Info->ChannelCount, 1) > 1;
        EXPECT_LE(Worst, Wider ? 1 : 0);
      }
    }
  }
  EXPECT_GT(Formats, 30);
}

// Bit 15 of 16-bit pixels is alpha when the descriptor counts attribute bits, unless an
// extension area's attributes type says the bits hold no alpha (0 to 2; 3 and 4 are alpha).
TEST(ImagingTGA, AttributeBitsSayWhetherBit15IsAlpha) {
  Bytes Footer(26, 0);
  std::memcpy(&Footer[8], "TRUEVISION-XFILE.", 18);
  auto Extension = [](int AType) {
    Bytes E(495, 0);
    E[0] = 0xEF;
    E[1] = 0x01;
    E[494] = static_cast<std::uint8_t>(AType);
    return E;
  };
  const Bytes Clear = {0x1F, 0x00, 0xE0, 0x03}, Mixed = {0x1F, 0x80, 0xE0, 0x03};
  struct {
    std::uint8_t Desc;
    int Type;  // -1: no extension area
    Bytes Pixels;
    F Format;
  } Cases[] = {
      {0x21, -1, Clear, F::A1R5G5B5}, {0x21, -1, Mixed, F::A1R5G5B5}, {0x20, -1, Mixed, F::X1R5G5B5},
      {0x21, 3, Clear, F::A1R5G5B5},  {0x21, 4, Mixed, F::A1R5G5B5},  {0x21, 0, Mixed, F::X1R5G5B5},
      {0x21, 1, Clear, F::X1R5G5B5},  {0x21, 2, Mixed, F::X1R5G5B5},  {0x20, 3, Mixed, F::X1R5G5B5},
      {0x01, -1, Clear, F::A1R5G5B5},
  };
  for (const auto& C : Cases) {
    for (const bool RLE : {false, true}) {
      SCOPED_TRACE(std::to_string(C.Desc) + " type " + std::to_string(C.Type) + (RLE ? " RLE" : ""));
      const Bytes Data = RLE ? Append(Append({0x00}, Bytes(C.Pixels.begin(), C.Pixels.begin() + 2)),
                                      Append({0x00}, Bytes(C.Pixels.begin() + 2, C.Pixels.end())))
                             : C.Pixels;
      Bytes File = Append(TGAHeader(RLE ? 10 : 2, 2, 1, 16, C.Desc), Data);
      if (C.Type >= 0) File = Append(Append(File, Extension(C.Type)), Footer);
      TTargaFileFormat Tga;
      TOwnedImages Out;
      ASSERT_TRUE(Load(Tga, File, Out));
      EXPECT_EQ(Out.A[0].Format, C.Format);
      EXPECT_EQ(PixelBytes(Out.A[0]), C.Pixels);
      const bool Alpha = C.Format == F::A1R5G5B5;
      EXPECT_EQ(Pixel32(Out.A[0], 0, 0), Alpha && C.Pixels[1] < 0x80 ? 0x000000FFu : 0xFF0000FFu);
      EXPECT_EQ(Pixel32(Out.A[0], 1, 0), Alpha ? 0x0000FF00u : 0xFF00FF00u);
    }
  }
}

// Files the previous release wrote (tests/data/images/tga-previous, with the colours it read from
// them) read as before; only a 16-bit image whose every pixel had bit 15 clear, which it read
// as opaque, now reads as the transparent image that was saved.
TEST(ImagingTGA, FilesOfThePreviousReleaseReadAsBefore) {
  const std::string Dir = std::string(VEXARIS_TEST_DATA) + "/images/tga-previous/";
  std::ifstream List(Dir + "expected.txt");
  std::string Line;
  int Files = 0;
  while (std::getline(List, Line)) {
    std::istringstream In(Line);
    std::string Name, Format;
    In >> Name >> Format;
    SCOPED_TRACE(Name);
    std::vector<std::uint32_t> Expected;
    std::string Hex;
    while (In >> Hex) Expected.push_back(static_cast<std::uint32_t>(std::stoul(Hex, nullptr, 16)));
    const bool WasTransparent = Name == "a1r5g5b5-clear.tga";
    if (WasTransparent) {
      ASSERT_EQ(Format, "X1R5G5B5");
      Format = "A1R5G5B5";
      for (std::uint32_t& C : Expected) C &= 0x00FFFFFFu;
    }
    TTargaFileFormat Tga;
    TOwnedImages Out;
    ASSERT_TRUE(Tga.LoadFromFile(Dir + Name, Out.A));
    EXPECT_EQ(GetFormatName(Out.A[0].Format), Format);
    EXPECT_EQ(Colours(Out.A[0]), Expected);
    ++Files;
  }
  EXPECT_EQ(Files, 14);
}

// A 16-bit file another program wrote with Pillow's pixels, with and without attribute bits and
// an extension area: Pillow (which reads 16 bits without alpha) and we see the same colours,
// and our alpha is bit 15 where the file says it is alpha.
TEST(ImagingTGA, Reads16BitFilesOfOtherPrograms) {
  if (PillowPython().empty()) GTEST_SKIP() << "Pillow is not installed";
  TTempDir Dir;
  const char* Script =
      "import sys, struct\n"
      "from PIL import Image\n"
      "d = sys.argv[1]\n"
      "src = Image.new(\"RGBA\", (6, 4))\n"
      "src.putdata([((x * 51) % 256, (y * 83) % 256, ((x + y) * 29) % 256, 0 if (x + y) % 3 else 255)"
      " for y in range(4) for x in range(6)])\n"
      "def px(c, alpha):\n"
      "  r, g, b, a = c\n"
      "  return struct.pack(\"<H\", (0x8000 if alpha and a else 0) | (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3))\n"
      "for name, desc, alpha, ext in ((\"mixed\", 0x21, True, None), (\"clear\", 0x21, False, None),\n"
      "    (\"bottom-up\", 0x01, True, None), (\"ext-alpha\", 0x21, True, 3), (\"ext-none\", 0x21, True, 0)):\n"
      "  rows = range(4) if desc & 0x20 else range(3, -1, -1)\n"
      "  data = b\"\".join(px(src.getpixel((x, y)), alpha) for y in rows for x in range(6))\n"
      "  head = struct.pack(\"<BBBHHBHHHHBB\", 0, 0, 2, 0, 0, 0, 0, 0, 6, 4, 16, desc)\n"
      "  tail = b\"\"\n"
      "  if ext is not None:\n"
      "    area = struct.pack(\"<H\", 495) + bytes(492) + bytes([ext])\n"
      "    tail = area + struct.pack(\"<II\", 18 + len(data), 0) + b\"TRUEVISION-XFILE.\\0\"\n"
      "  open(\"%s/%s.tga\" % (d, name), \"wb\").write(head + data + tail)\n";
  ASSERT_TRUE(RunPillowScript(Script, Dir.Path()));
  const struct {
    const char* Name;
    bool Clear, AlphaRead;
  } Cases[] = {{"mixed", false, true}, {"clear", true, true}, {"bottom-up", false, true},
               {"ext-alpha", false, true}, {"ext-none", false, false}};
  std::vector<std::string> Names;
  for (const auto& C : Cases) Names.push_back(Dir.File(std::string(C.Name) + ".tga"));
  std::vector<TDecoded> Decoded;
  ASSERT_TRUE(PillowDecodeRGBA(Names, Decoded));
  for (std::size_t K = 0; K < std::size(Cases); ++K) {
    SCOPED_TRACE(Cases[K].Name);
    TTargaFileFormat Tga;
    TOwnedImages Ours;
    ASSERT_TRUE(Tga.LoadFromFile(Names[K], Ours.A));
    ASSERT_EQ(Ours.A[0].Width, 6);
    ASSERT_EQ(Ours.A[0].Height, 4);
    for (int P = 0; P < 24; ++P) {
      const int X = P % 6, Y = P / 6;
      TColor32Rec O;
      O.Color = Pixel32(Ours.A[0], X, Y);
      const std::uint8_t* T = &Decoded[K].RGBA[static_cast<std::size_t>(P) * 4];
      // Pillow widens 5-bit fields by bit replication, the codec by a shift: up to 7 apart.
      EXPECT_NEAR(O.R, T[0], 7) << P;
      EXPECT_NEAR(O.G, T[1], 7) << P;
      EXPECT_NEAR(O.B, T[2], 7) << P;
      const bool Opaque = !Cases[K].AlphaRead || (!Cases[K].Clear && (X + Y) % 3 == 0);
      EXPECT_EQ(O.A, Opaque ? 255 : 0) << P;
    }
  }
}
