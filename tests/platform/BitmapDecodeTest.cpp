// BMP, GIF and TIFF files read through TBitmap::LoadFromFile: every variant as Pillow reads it,
// cut files refused with the decoder's own reason, and hostile files refused cleanly.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/BitmapFixtures.h"
#include "support/HeapCount.h"
#include "support/ImageReadLimitsScope.h"
#include "support/TestSupport.h"
#include "ui/Bitmap.h"

#ifdef VEXARIS_TEST_HEAP_HOOKS
extern "C" int __lsan_do_recoverable_leak_check();
#endif

namespace Vexaris::Testing {
namespace {

void PutLE(std::string& AOut, std::uint32_t AValue, int ABytes) {
  for (int I = 0; I < ABytes; ++I) AOut.push_back(char(std::uint8_t(AValue >> (8 * I))));
}

// A GIF of one frame whose data holds one pixel (colour 1 of a two-colour map) on a logical
// screen of the given sides: 35 bytes. A frame of more pixels ends in its first row.
std::string OnePixelGif(int AScreenWidth, int AScreenHeight, int AFrameWidth = 1, int AFrameHeight = 1) {
  std::string G = "GIF89a";
  PutLE(G, std::uint32_t(AScreenWidth), 2), PutLE(G, std::uint32_t(AScreenHeight), 2);
  G += std::string("\x80\0\0", 3);                     // a global map of two colours
  G += std::string("\x10\x20\x30\xF0\xE0\xD0", 6);  // 0: (16, 32, 48), 1: (240, 224, 208)
  G += ',';
  PutLE(G, 0, 2), PutLE(G, 0, 2), PutLE(G, std::uint32_t(AFrameWidth), 2), PutLE(G, std::uint32_t(AFrameHeight), 2);
  G += '\0';
  // Code size 2: clear (4), index 1, end (5) in three-bit codes.
  G += std::string("\x02\x02\x4C\x01\x00;", 6);
  return G;
}

// An eight-bit grey TIFF of AWidth x AHeight pixels in one strip or one tile that claims every
// pixel's byte, followed by 16 bytes of data: the strip or tile runs far beyond the file.
std::string TiffBeyondItsEnd(std::uint32_t AWidth, std::uint32_t AHeight, bool ATiled) {
  struct TTag {
    std::uint16_t Tag, Type;
    std::uint32_t Value;
  };
  std::vector<TTag> Tags = {{256, 4, AWidth}, {257, 4, AHeight}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1}};
  const std::uint32_t Count = ATiled ? 10 : 9;  // the tags below
  const std::uint32_t DataAt = 8 + 2 + Count * 12 + 4;
  if (ATiled)
    Tags.insert(Tags.end(), {{277, 3, 1}, {322, 4, AWidth}, {323, 4, AHeight}, {324, 4, DataAt}, {325, 4, AWidth * AHeight}});
  else
    Tags.insert(Tags.end(), {{273, 4, DataAt}, {277, 3, 1}, {278, 4, AHeight}, {279, 4, AWidth * AHeight}});
  std::string T = std::string("II*\0", 4);
  PutLE(T, 8, 4);
  PutLE(T, std::uint32_t(Tags.size()), 2);
  for (const TTag& Tag : Tags) {
    PutLE(T, Tag.Tag, 2), PutLE(T, Tag.Type, 2), PutLE(T, 1, 4);
    PutLE(T, Tag.Value, 4);  // a SHORT sits in the low half
  }
  PutLE(T, 0, 4);
  return T + std::string(16, '\x55');
}

// A 24-bit BMP whose header declares ASide x ASide pixels and whose file ends after AData bytes
// of them.
std::string Bmp24(std::uint32_t ASide, std::size_t AData) {
  std::string B = "BM";
  PutLE(B, std::uint32_t(54 + AData), 4), PutLE(B, 0, 4), PutLE(B, 54, 4);
  PutLE(B, 40, 4), PutLE(B, ASide, 4), PutLE(B, ASide, 4), PutLE(B, 1, 2), PutLE(B, 24, 2), PutLE(B, 0, 4);
  PutLE(B, 0, 4), PutLE(B, 2835, 4), PutLE(B, 2835, 4), PutLE(B, 0, 4), PutLE(B, 0, 4);
  return B + std::string(AData, '\x40');
}

// An eight- or four-bit run-length BMP of the given sides whose data ends the bitmap at once
// (64 bytes): the whole image is skipped, which reads as colour 0, (48, 32, 16).
std::string RunLengthBmpThatEndsAtOnce(std::uint32_t AWidth, std::uint32_t AHeight, int ABits = 8) {
  std::string B = "BM";
  PutLE(B, 14 + 40 + 8 + 2, 4), PutLE(B, 0, 4), PutLE(B, 14 + 40 + 8, 4);
  PutLE(B, 40, 4), PutLE(B, AWidth, 4), PutLE(B, AHeight, 4), PutLE(B, 1, 2), PutLE(B, std::uint32_t(ABits), 2);
  PutLE(B, ABits == 8 ? 1 : 2, 4), PutLE(B, 2, 4);  // RLE8 or RLE4, 2 data bytes
  PutLE(B, 2835, 4), PutLE(B, 2835, 4), PutLE(B, 2, 4), PutLE(B, 0, 4);
  PutLE(B, 0x00302010, 4), PutLE(B, 0x00FFFFFF, 4);  // colours, blue first: (48, 32, 16) and white
  PutLE(B, 0x0100, 2);                               // end of bitmap
  return B;
}

// A 24-bit BMP with the OS/2 core header (16-bit sides) and no pixel data.
std::string CoreHeaderBmp(std::uint32_t ASide) {
  std::string B = "BM";
  PutLE(B, 26, 4), PutLE(B, 0, 4), PutLE(B, 26, 4);
  PutLE(B, 12, 4), PutLE(B, ASide, 2), PutLE(B, ASide, 2), PutLE(B, 1, 2), PutLE(B, 24, 2);
  return B;
}

// A BMP of any header form: InfoSize 12 is the OS/2 core header, 40 and beyond the info header;
// bit-field masks of 32-bit pixels where the form has them (after the first 40 bytes); a palette
// of every colour the depth has for up to eight bits; the pixel data where DataOffset says (0:
// after the palette), Data bytes of it.
struct TBmpForm {
  std::uint32_t InfoSize = 40;
  std::int32_t Width = 0, Height = 0;
  std::uint32_t Bits = 24, Compression = 0;
  std::size_t Data = 0;
  std::uint32_t DataOffset = 0;
};

std::string BmpOf(const TBmpForm& AForm) {
  std::string Info;
  PutLE(Info, AForm.InfoSize, 4);
  if (AForm.InfoSize == 12) {
    PutLE(Info, std::uint32_t(AForm.Width), 2), PutLE(Info, std::uint32_t(AForm.Height), 2);
    PutLE(Info, 1, 2), PutLE(Info, AForm.Bits, 2);
  } else {
    PutLE(Info, std::uint32_t(AForm.Width), 4), PutLE(Info, std::uint32_t(AForm.Height), 4);
    PutLE(Info, 1, 2), PutLE(Info, AForm.Bits, 2), PutLE(Info, AForm.Compression, 4);
    PutLE(Info, 0, 4), PutLE(Info, 2835, 4), PutLE(Info, 2835, 4), PutLE(Info, 0, 4), PutLE(Info, 0, 4);
    if (AForm.Compression == 3) {  // red, green, blue, and alpha from the version 3 header on
      PutLE(Info, 0x00FF0000u, 4), PutLE(Info, 0x0000FF00u, 4), PutLE(Info, 0x000000FFu, 4);
      if (AForm.InfoSize >= 56) PutLE(Info, 0xFF000000u, 4);
    }
    Info.resize(std::max<std::size_t>(Info.size(), AForm.InfoSize), '\0');
  }
  std::string Palette;
  for (std::uint32_t I = 0; AForm.Bits <= 8 && I < (1u << AForm.Bits); ++I) PutLE(Palette, I * 0x010203u, 4);
  const std::uint32_t DataOffset = AForm.DataOffset ? AForm.DataOffset : std::uint32_t(14 + Info.size() + Palette.size());
  std::string B = "BM";
  PutLE(B, std::uint32_t(14 + Info.size() + Palette.size() + AForm.Data), 4), PutLE(B, 0, 4), PutLE(B, DataOffset, 4);
  return B + Info + Palette + std::string(AForm.Data, '\x01');
}

std::uint32_t Crc32(const std::string& ABytes) {
  std::uint32_t Crc = 0xFFFFFFFFu;
  for (unsigned char C : ABytes) {
    Crc ^= C;
    for (int K = 0; K < 8; ++K) Crc = Crc & 1 ? (Crc >> 1) ^ 0xEDB88320u : Crc >> 1;
  }
  return ~Crc;
}

// A PNG of eight-bit RGBA pixels whose data is empty.
std::string PngHeaderOnly(std::uint32_t AWidth, std::uint32_t AHeight) {
  auto Chunk = [](const std::string& AType, const std::string& AData) {
    std::string C;
    for (int I = 3; I >= 0; --I) C.push_back(char(std::uint8_t(AData.size() >> (8 * I))));
    const std::uint32_t Crc = Crc32(AType + AData);
    C += AType + AData;
    for (int I = 3; I >= 0; --I) C.push_back(char(std::uint8_t(Crc >> (8 * I))));
    return C;
  };
  std::string Header;
  for (std::uint32_t Side : {AWidth, AHeight})
    for (int I = 3; I >= 0; --I) Header.push_back(char(std::uint8_t(Side >> (8 * I))));
  Header += std::string("\x08\x06\0\0\0", 5);  // 8 bits, RGBA
  return std::string("\x89PNG\r\n\x1A\n", 8) + Chunk("IHDR", Header) + Chunk("IDAT", "") + Chunk("IEND", "");
}

// A real baseline JPEG of 40 x 30 pixels whose frame header declares the given sides.
std::string JpegDeclaring(std::uint32_t AWidth, std::uint32_t AHeight) {
  TBitmap Source(40, 30);
  Source.Clear(0xFF336699u);
  const std::vector<std::uint8_t> Bytes = Source.SaveToBytes(".jpg");
  std::string Jpeg(Bytes.begin(), Bytes.end());
  const std::size_t Frame = Jpeg.find("\xFF\xC0");
  if (Frame == std::string::npos) return {};
  Jpeg[Frame + 5] = char(AHeight >> 8), Jpeg[Frame + 6] = char(AHeight);
  Jpeg[Frame + 7] = char(AWidth >> 8), Jpeg[Frame + 8] = char(AWidth);
  return Jpeg;
}

std::string LimitRefusal(std::uint32_t AWidth, std::uint32_t AHeight, std::uint64_t ALimit) {
  return "image too large: " + std::to_string(AWidth) + " x " + std::to_string(AHeight) +
         " pixels exceed the image read limit of " + std::to_string(ALimit) + " pixels";
}

constexpr std::uint64_t DefaultLimit = std::uint64_t(3) << 26;

// The reason after "Loading bitmap failed (memory): ", or "loaded" when the bytes decoded.
std::string RefusalOf(const std::string& ABytes) {
  TBitmap B;
  try {
    B.LoadFromBytes(std::vector<std::uint8_t>(ABytes.begin(), ABytes.end()));
  } catch (const EBitmapLoadingFailed& E) {
    const std::string Lead = "Loading bitmap failed (memory): ";
    return std::string(E.Message()).compare(0, Lead.size(), Lead) == 0 ? std::string(E.Message()).substr(Lead.size())
                                                                       : std::string(E.Message());
  }
  return "loaded";
}

TEST(BitmapDecode, EveryVariantReadsAsPillowReadsIt) {
  const std::vector<TBitmapFixture> Fixtures = BitmapFixtures();
  ASSERT_FALSE(Fixtures.empty()) << "tests/data/bitmaps/bitmaps.list is missing";
  for (const TBitmapFixture& F : Fixtures) {
    SCOPED_TRACE(F.Name);
    TBitmap B;
    try {
      B.LoadFromFile(BitmapFixturePath(F.Name));
    } catch (const Exception& E) {
      ADD_FAILURE() << E.Message();
      continue;
    }
    EXPECT_EQ(PixelDifferences(B, ExpectedPixels(F.Name)), "");
  }
}

// What each decoder says when the file ends early, by the fixture's first letters.
struct TTruncationReason {
  const char* Prefix;
  std::vector<std::string> Reasons;  // any of them
};

TEST(BitmapDecode, CutFilesAreRefusedWithTheDecodersReasonAndLeaveTheBitmapAsItWas) {
  const TTruncationReason Table[] = {
      {"bmp-", {"Error reading from datastream", "pixel data cut short"}},
      {"gif-", {"Failed to read from given file"}},
      {"tif-", {"Read error on strip", "Can not read TIFF directory"}},
  };
  TTempDir Dir;
  for (const TBitmapFixture& F : BitmapFixtures()) {
    SCOPED_TRACE(F.Name);
    const std::string Path = Dir.File(F.Name);
    WriteFileBytes(Path, ReadFileBytes(BitmapFixturePath(F.Name)).substr(0, F.TruncatedLength));
    TBitmap B(2, 1);
    B.Clear(0xFF102030u);
    try {
      B.LoadFromFile(Path);
      ADD_FAILURE() << "loaded " << B.Width() << " x " << B.Height();
      continue;
    } catch (const EBitmapLoadingFailed& E) {
      const std::string Message = E.Message();
      const std::string Lead = "Loading bitmap failed (" + Path + "): ";
      ASSERT_EQ(Message.compare(0, Lead.size(), Lead), 0) << Message;
      const std::string Reason = Message.substr(Lead.size());
      bool Known = false;
      for (const TTruncationReason& R : Table)
        if (F.Name.rfind(R.Prefix, 0) == 0)
          for (const std::string& Text : R.Reasons) Known = Known || Reason.find(Text) != std::string::npos;
      EXPECT_TRUE(Known) << "reason: \"" << Reason << "\"";
    }
    EXPECT_EQ(B.Width(), 2);
    EXPECT_EQ(B.Height(), 1);
    TBitmapData D;
    ASSERT_TRUE(B.Map(TMapAccess::Read, D));
    EXPECT_EQ(D.GetPixel(1, 0), 0xFF102030u);
    B.Unmap(D);
  }
}

// Run-length data may skip the rest of the image at once: 64 bytes may declare any sides. Under
// the default read limit 16000 x 16000 (a gibibyte of pixels) is refused, naming the file and the
// sides, before anything is made; a program that sets a limit gets what it allows, what the data
// skips taking colour 0.
TEST(BitmapDecode, RunLengthBmpThatEndsAtOnceIsHeldToTheReadLimit) {
  TTempDir Dir;
  const std::string Path = Dir.File("skip.bmp");
  WriteFileBytes(Path, RunLengthBmpThatEndsAtOnce(16000, 16000));
  ASSERT_EQ(ReadFileBytes(Path).size(), 64u);
  ASSERT_EQ(ImageReadLimits().Pixels, DefaultLimit);
  TBitmap B;
  std::string Message;
  const THeapUse Use = ThreadHeapUseOf([&] {
    try {
      B.LoadFromFile(Path);
    } catch (const EBitmapLoadingFailed& E) {
      Message = E.Message();
    }
  });
  EXPECT_EQ(Message, "Loading bitmap failed (" + Path + "): " + LimitRefusal(16000, 16000, DefaultLimit));
  EXPECT_TRUE(B.IsEmpty());
#ifdef VEXARIS_TEST_HEAP_HOOKS
  EXPECT_LT(Use.Peak, 1 << 20) << "bytes held at once while refusing";
#endif
  (void)Use;

  // The program's own limit, one pixel short of the image and then just enough.
  const std::string Moderate = RunLengthBmpThatEndsAtOnce(3000, 2000);
  {
    const TImageReadLimitsScope Limit(3000 * 2000 - 1);
    EXPECT_EQ(RefusalOf(Moderate), LimitRefusal(3000, 2000, 3000 * 2000 - 1));
  }
  const TImageReadLimitsScope Limit(3000 * 2000);
  B.LoadFromBytes(std::vector<std::uint8_t>(Moderate.begin(), Moderate.end()));
  ASSERT_EQ(B.Width(), 3000);
  ASSERT_EQ(B.Height(), 2000);
  TBitmapData D;
  ASSERT_TRUE(B.Map(TMapAccess::Read, D));
  EXPECT_EQ(D.GetPixel(0, 0), 0xFF302010u);
  EXPECT_EQ(D.GetPixel(2999, 1000), 0xFF302010u);
  B.Unmap(D);
}

// Every decoder compares the sides a header declares with the read limit before it makes room
// for the pixels: 16000 x 16000 is refused under the default with the limit's words, holding
// next to nothing. Where the program sets a limit of 16384 x 16384 pixels, a header of that size
// passes the check and the file fails for what it lacks (files that would decode to a gibibyte
// are left out of that half).
TEST(BitmapDecode, HostileHeadersOfEveryFormatAreRefusedByTheReadLimit) {
  struct TCase {
    const char* Name;
    std::function<std::string(std::uint32_t)> Make;  // a file declaring ASide x ASide pixels
    const char* ReasonWithTheLimitRaised;             // nullptr: not tried
  };
  const TCase Cases[] = {
      {"BMP of plain rows", [](std::uint32_t S) { return Bmp24(S, 0); }, "pixel data cut short"},
      {"BMP with the core header", [](std::uint32_t S) { return CoreHeaderBmp(S); }, "pixel data cut short"},
      {"eight-bit run-length BMP", [](std::uint32_t S) { return RunLengthBmpThatEndsAtOnce(S, S, 8); }, nullptr},
      {"four-bit run-length BMP", [](std::uint32_t S) { return RunLengthBmpThatEndsAtOnce(S, S, 4); }, nullptr},
      {"GIF frame filling its screen", [](std::uint32_t S) { return OnePixelGif(int(S), int(S), int(S), int(S)); },
       "Image EOF detected before image complete"},
      {"GIF frame beyond a small screen", [](std::uint32_t S) { return OnePixelGif(1, 1, int(S), int(S)); },
       "Image EOF detected before image complete"},
      {"TIFF in strips", [](std::uint32_t S) { return TiffBeyondItsEnd(S, S, false); },
       "a strip lies beyond the end of the file"},
      {"TIFF in tiles", [](std::uint32_t S) { return TiffBeyondItsEnd(S, S, true); },
       "a tile lies beyond the end of the file"},
      {"PNG", [](std::uint32_t S) { return PngHeaderOnly(S, S); }, nullptr},
      {"JPEG", [](std::uint32_t S) { return JpegDeclaring(S, S); }, nullptr},
  };
  ASSERT_EQ(ImageReadLimits().Pixels, DefaultLimit);
  std::int64_t Peak = 0;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Bytes = C.Make(16000);
    std::string Reason;
    const THeapUse Use = ThreadHeapUseOf([&] { Reason = RefusalOf(Bytes); });
    EXPECT_EQ(Reason, LimitRefusal(16000, 16000, DefaultLimit));
#ifdef VEXARIS_TEST_HEAP_HOOKS
    EXPECT_LT(Use.Peak, 1 << 20) << "bytes held at once while refusing";
    Peak = std::max(Peak, Use.Peak);
#endif
    (void)Use;
    if (!C.ReasonWithTheLimitRaised) continue;
    const TImageReadLimitsScope Limit(std::uint64_t(16384) * 16384);
    const std::string Large = C.Make(16384);
    const THeapUse Raised = ThreadHeapUseOf([&] { Reason = RefusalOf(Large); });
    EXPECT_NE(Reason.find(C.ReasonWithTheLimitRaised), std::string::npos) << Reason;
#ifdef VEXARIS_TEST_HEAP_HOOKS
    EXPECT_LT(Raised.Peak, 1 << 20) << "bytes held at once while refusing";
#endif
    (void)Raised;
  }
  RecordProperty("largest_heap_peak_of_a_refusal", std::to_string(Peak));
}

// A TIFF of one column and 2^31 - 1 rows in one strip: a reader cutting that strip into strips of
// a few rows makes megabytes of their offsets. The sides are refused before that, holding next to
// nothing; beside it, a tall image within the sides still loads whole in its one strip.
TEST(BitmapDecode, ATiffOfTwoBillionRowsInOneStripIsRefusedBeforeItsStripsAreCounted) {
  std::string Reason;
  const THeapUse Use = ThreadHeapUseOf([&] { Reason = RefusalOf(TiffBeyondItsEnd(1, 2147483647, false)); });
  EXPECT_EQ(Reason, "image size out of range");
#ifdef VEXARIS_TEST_HEAP_HOOKS
  EXPECT_LT(Use.Peak, 1 << 18) << "bytes held at once while refusing";
#endif
  (void)Use;
  // 16 bytes of data for 1 x 16 pixels: the whole strip.
  TBitmap B;
  const std::string Tall = TiffBeyondItsEnd(1, 16, false);
  B.LoadFromBytes(std::vector<std::uint8_t>(Tall.begin(), Tall.end()));
  EXPECT_EQ(B.Width(), 1);
  EXPECT_EQ(B.Height(), 16);
  TBitmapData D;
  ASSERT_TRUE(B.Map(TMapAccess::Read, D));
  EXPECT_EQ(D.GetPixel(0, 15), 0xFF555555u);
  B.Unmap(D);
}

// The largest ordinary images read under the default limit: 8192 x 8192 with 32-bit pixels
// (256 MiB), here through PNG.
TEST(BitmapDecode, LargeOrdinaryImagesReadUnderTheDefaultLimit) {
  VEXARIS_SKIP_ONE_THREAD_BULK_UNDER_TSAN();
  constexpr int Side = 8192;
  std::vector<std::uint8_t> Png;
  {
    TBitmap Source(Side, Side);
    TBitmapData D;
    ASSERT_TRUE(Source.Map(TMapAccess::Write, D));
    for (int Y = 0; Y < Side; ++Y) {
      auto* Row = reinterpret_cast<std::uint32_t*>(D.GetScanline(Y));
      for (int X = 0; X < Side; ++X) Row[X] = 0xFF000000u | std::uint32_t(X & 0xFF) << 16 | std::uint32_t(Y & 0xFF) << 8;
    }
    Source.Unmap(D);
    Png = Source.SaveToBytes(".png");
  }
  ASSERT_EQ(ImageReadLimits().Pixels, DefaultLimit);
  TBitmap B;
  B.LoadFromBytes(Png);
  ASSERT_EQ(B.Width(), Side);
  ASSERT_EQ(B.Height(), Side);
  TBitmapData D;
  ASSERT_TRUE(B.Map(TMapAccess::Read, D));
  EXPECT_EQ(D.GetPixel(0, 0), 0xFF000000u);
  EXPECT_EQ(D.GetPixel(Side - 1, 1), 0xFFFF0100u);
  EXPECT_EQ(D.GetPixel(300, Side - 1), 0xFF2CFF00u);
  B.Unmap(D);
}

// Every image file of the tests and every seed of the bitmap decoder's fuzz corpus that reads with
// no limit at all reads under the default limit, to the same pixels.
TEST(BitmapDecode, EveryShippedImageReadsUnderTheDefaultLimit) {
  const std::vector<std::string> Files =
      ImageFilesOf({".png", ".jpg", ".jpeg", ".bmp", ".gif", ".tif", ".tiff"}, {"fuzz_bitmap_decode"});
  int Loaded = 0;
  for (const std::string& File : Files) {
    SCOPED_TRACE(File);
    auto Load = [&](TBitmap& AInto) {
      try {
        AInto.LoadFromFile(File);
        return std::string("loaded");
      } catch (const EBitmapLoadingFailed& E) {
        return std::string(E.Message());
      }
    };
    TBitmap Unlimited, Limited;
    std::string Before;
    {
      const TImageReadLimitsScope NoLimit(UINT64_MAX);
      Before = Load(Unlimited);
    }
    if (Before != "loaded") continue;
    ++Loaded;
    EXPECT_EQ(Load(Limited), "loaded");
    ASSERT_EQ(Limited.Width(), Unlimited.Width());
    ASSERT_EQ(Limited.Height(), Unlimited.Height());
    EXPECT_TRUE(std::equal(Limited.Bits(), Limited.Bits() + Limited.BytesPerLine() * std::size_t(Limited.Height()),
                           Unlimited.Bits()));
  }
  EXPECT_GE(Loaded, 60) << "of " << Files.size() << " files";
}

// Inputs found by fuzzing that once broke the decoders' memory; they are refused or read, nothing
// else (the sanitizers see the rest).
TEST(BitmapDecode, HostileFilesFromFuzzingAreHandledCleanly) {
  for (const char* Name : {"hostile-gif-bad-free.gif"}) {
    SCOPED_TRACE(Name);
    TBitmap B;
    try {
      B.LoadFromFile(BitmapFixturePath(Name));
    } catch (const EBitmapLoadingFailed& E) {
      EXPECT_TRUE(B.IsEmpty());
      EXPECT_NE(std::string(E.Message()).find("): "), std::string::npos);
    }
  }
}

// A logical screen is the canvas the first frame is drawn on; a few header bytes may declare one
// of any size, so one far larger than its frame is refused before anything is made, while one
// the frame fills, or a small one, still loads as Pillow reads it.
TEST(BitmapDecode, ScreenFarLargerThanItsFrameIsRefusedBeforeItIsMade) {
  const std::string Huge = OnePixelGif(8192, 8192);
  ASSERT_EQ(Huge.size(), 35u);
  std::string Reason;
  const THeapUse Use = ThreadHeapUseOf([&] { Reason = RefusalOf(Huge); });
  EXPECT_EQ(Reason, "logical screen (8192 x 8192) far larger than its first frame (1 x 1)");
#ifdef VEXARIS_TEST_HEAP_HOOKS
  EXPECT_LT(Use.Peak, 1 << 20) << "bytes held at once while decoding on this thread";
#endif
  (void)Use;

  // Below the bound the screen is made as before: the frame at its place, colour 0 around it.
  TBitmap B;
  const std::string Small = OnePixelGif(300, 200);
  B.LoadFromBytes(std::vector<std::uint8_t>(Small.begin(), Small.end()));
  ASSERT_EQ(B.Width(), 300);
  ASSERT_EQ(B.Height(), 200);
  TBitmapData D;
  ASSERT_TRUE(B.Map(TMapAccess::Read, D));
  EXPECT_EQ(D.GetPixel(0, 0), 0xFFF0E0D0u);
  EXPECT_EQ(D.GetPixel(299, 199), 0xFF102030u);
  B.Unmap(D);
}

// Whatever a decoder had made when it refuses a file is freed: the leak checker finds nothing
// after each refusal (libtiff's reader state, libpng's and libjpeg's decoders, SDL's surface).
TEST(BitmapDecode, EveryRefusalFreesWhatTheDecoderMade) {
  TBitmap Source(40, 30);
  Source.Clear(0xFF336699u);
  const std::vector<std::uint8_t> Png = Source.SaveToBytes(".png"), Jpeg = Source.SaveToBytes(".jpg");
  std::string WideJpeg(Jpeg.begin(), Jpeg.end());
  const std::size_t Frame = WideJpeg.find("\xFF\xC0");
  ASSERT_NE(Frame, std::string::npos);
  WideJpeg[Frame + 7] = char(0x50), WideJpeg[Frame + 8] = 0;  // 20480 wide
  struct TCase {
    std::string Name, Bytes, Reason;
  };
  std::vector<TCase> Cases = {
      {"TIFF strip beyond its end", TiffBeyondItsEnd(8192, 8192, false), "a strip lies beyond the end of the file"},
      {"TIFF tile beyond its end", TiffBeyondItsEnd(8192, 8192, true), "a tile lies beyond the end of the file"},
      {"TIFF strip cut short", TiffBeyondItsEnd(64, 64, false), "Read error on strip"},
      {"PNG cut in its data", std::string(Png.begin(), Png.begin() + std::ptrdiff_t(Png.size() - 20)), ""},
      {"JPEG cut in its header", std::string(Jpeg.begin(), Jpeg.begin() + 40), ""},
      {"JPEG too wide", WideJpeg, "image size out of range"},
      {"BMP without its pixels", Bmp24(8192, 0), "pixel data cut short"},
      {"BMP beyond the read limit", Bmp24(16384, 0), "exceed the image read limit"},
      {"GIF screen far larger than its frame", OnePixelGif(8192, 8192), "far larger than its first frame"},
  };
  for (const TBitmapFixture& F : BitmapFixtures()) {
    const std::string Bytes = ReadFileBytes(BitmapFixturePath(F.Name));
    Cases.push_back({F.Name + " cut", Bytes.substr(0, F.TruncatedLength), ""});
  }
#ifdef VEXARIS_TEST_HEAP_HOOKS
  bool Leaked = false;  // a leak stays reported by every later check: the first one counts
#endif
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Reason = RefusalOf(C.Bytes);
    EXPECT_NE(Reason, "loaded");
    EXPECT_NE(Reason.find(C.Reason), std::string::npos) << Reason;
#ifdef VEXARIS_TEST_HEAP_HOOKS
    if (!Leaked && __lsan_do_recoverable_leak_check() != 0) {
      ADD_FAILURE() << "the refusal left memory behind";
      Leaked = true;
    }
#endif
  }
}

// Threads of the program's that decode BMP files (SDL's decoder, which keeps an error buffer per
// thread) leave nothing behind when they end, whether the file loads or is refused.
TEST(BitmapDecode, ThreadsThatDecodeLeaveNothingBehind) {
  const auto Decode = [] {
    EXPECT_EQ(RefusalOf(Bmp24(5, 80)), "loaded");
    EXPECT_NE(RefusalOf(Bmp24(5, 80).substr(0, 70)), "loaded");
  };
  // What the process and its thread library set up once (the C library keeps ended threads'
  // stacks and their slots for the next ones).
  for (int I = 0; I < 4; ++I) std::thread(Decode).join();
  const Testing::THeapUse Use = Testing::HeapUseOf([&] {
    for (int I = 0; I < 20; ++I) std::thread(Decode).join();
  });
#ifdef VEXARIS_TEST_HEAP_HOOKS
  EXPECT_EQ(Use.Held, 0) << "bytes 20 threads that decoded left behind";
#else
  (void)Use;
  GTEST_SKIP() << "heap use is measured through the address sanitizer's hooks";
#endif
}

// The reason for a BMP that stops before its pixels says what is missing, however large the
// image its header declares; one that holds them all loads.
TEST(BitmapDecode, BmpWithoutItsPixelDataNamesTheMissingData) {
  const struct {
    std::uint32_t Side;
    std::size_t Data;
    const char* Reason;
  } Table[] = {
      {8192, 0, "pixel data cut short: the file holds 0 of the 201326592 bytes its 8192 x 8192 pixels need"},
      {5, 79, "pixel data cut short: the file holds 79 of the 80 bytes its 5 x 5 pixels need"},
      {5, 80, "loaded"},
  };
  for (const auto& Row : Table) {
    SCOPED_TRACE(Row.Side);
    EXPECT_EQ(RefusalOf(Bmp24(Row.Side, Row.Data)), Row.Reason);
  }
}

// Every header form SDL's reader takes, declaring 8192 x 8192 pixels (within the default limit)
// in a file of at most a few KiB, is refused before room for the pixels is made: plain rows of
// every depth and header (top-down, bit fields in the later headers, compressions it reads as
// plain rows, data said to start inside the header) by what the file lacks, a header cut short or
// of a form it does not take by saying so. The same forms holding their pixels, the last row's
// padding left out where a pixel takes less than a byte, still load.
TEST(BitmapDecode, HostileBmpHeadersWithinTheLimitAreRefusedBeforeThePixelsAreMade) {
  struct TCase {
    const char* Name;
    TBmpForm Form;        // its sides aside
    bool TopDown;         // rows stored from the top: a negative height
    std::size_t Cut;      // bytes of the file kept
    const char* Reason;   // of the form declaring 8192 x 8192 pixels
    std::size_t Holding;  // bytes of pixel data of 3 x 2 pixels; 0: not tried
  };
  constexpr std::size_t Whole = std::string::npos;
  const TCase Cases[] = {
      {"24 bits", {}, false, Whole, "pixel data cut short", 12 + 12},
      {"24 bits, top-down", {}, true, Whole, "pixel data cut short", 12 + 12},
      {"24 bits, the core header", {.InfoSize = 12}, false, Whole, "pixel data cut short", 12 + 12},
      {"1 bit", {.Bits = 1}, false, Whole, "pixel data cut short", 4 + 1},
      {"2 bits", {.Bits = 2}, false, Whole, "pixel data cut short", 4 + 1},
      {"4 bits", {.Bits = 4}, false, Whole, "pixel data cut short", 4 + 2},
      {"4 bits, top-down", {.Bits = 4}, true, Whole, "pixel data cut short", 4 + 2},
      {"8 bits", {.Bits = 8}, false, Whole, "pixel data cut short", 4 + 4},
      {"8 bits, the core header", {.InfoSize = 12, .Bits = 8}, false, Whole, "pixel data cut short", 4 + 4},
      {"15 bits", {.Bits = 15}, false, Whole, "pixel data cut short", 8 + 8},
      {"16 bits", {.Bits = 16}, false, Whole, "pixel data cut short", 8 + 8},
      {"32 bits", {.Bits = 32}, false, Whole, "pixel data cut short", 12 + 12},
      {"32 bits in bit fields", {.Bits = 32, .Compression = 3}, false, Whole, "pixel data cut short", 12 + 12},
      {"32 bits in bit fields, version 4 header", {.InfoSize = 108, .Bits = 32, .Compression = 3}, false, Whole,
       "pixel data cut short", 12 + 12},
      {"32 bits in bit fields, version 5 header, top-down", {.InfoSize = 124, .Bits = 32, .Compression = 3}, true,
       Whole, "pixel data cut short", 12 + 12},
      {"24 bits of a compression read as plain rows", {.Compression = 4}, false, Whole, "pixel data cut short", 0},
      {"24 bits of a compression beyond any", {.Compression = 0xFFFFFFFFu}, false, Whole, "pixel data cut short", 0},
      {"data said to start in the header", {.DataOffset = 2}, false, Whole, "pixel data cut short", 0},
      {"the core header cut in its depth", {.InfoSize = 12, .Bits = 32}, false, 25, "header cut short", 0},
      {"the info header cut in its depth", {.Bits = 32}, false, 29, "header cut short", 0},
      {"the info header cut in its compression", {.Bits = 32}, false, 31, "header cut short", 0},
      {"a header of 20 bytes", {.InfoSize = 20}, false, Whole, "unsupported BMP header size (20 bytes)", 0},
      {"no depth", {.Bits = 0}, false, Whole, "0-bpp BMP images are not supported", 0},
      {"64 bits", {.Bits = 64}, false, Whole, "64-bpp BMP images are not supported", 0},
  };
  ASSERT_EQ(ImageReadLimits().Pixels, DefaultLimit);
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TBmpForm Hostile = C.Form;
    Hostile.Width = 8192, Hostile.Height = C.TopDown ? -8192 : 8192;
    const std::string Bytes = BmpOf(Hostile).substr(0, C.Cut);
    ASSERT_LT(Bytes.size(), 2048u);
    std::string Reason;
    const THeapUse Use = ThreadHeapUseOf([&] { Reason = RefusalOf(Bytes); });
    EXPECT_NE(Reason.find(C.Reason), std::string::npos) << Reason;
#ifdef VEXARIS_TEST_HEAP_HOOKS
    EXPECT_LT(Use.Peak, 1 << 20) << "bytes held at once while refusing";
#endif
    (void)Use;
    if (!C.Holding) continue;
    TBmpForm Ordinary = C.Form;
    Ordinary.Width = 3, Ordinary.Height = C.TopDown ? -2 : 2, Ordinary.Data = C.Holding;
    const std::string Holding = BmpOf(Ordinary);
    TBitmap B;
    std::string Loaded = "loaded";
    try {
      B.LoadFromBytes(std::vector<std::uint8_t>(Holding.begin(), Holding.end()));
    } catch (const EBitmapLoadingFailed& E) {
      Loaded = E.Message();
    }
    EXPECT_EQ(Loaded, "loaded");
    EXPECT_EQ(B.Width(), 3);
    EXPECT_EQ(B.Height(), 2);
    Ordinary.Data = C.Holding - 1;
    EXPECT_NE(RefusalOf(BmpOf(Ordinary)).find("pixel data cut short"), std::string::npos);
  }
}

// Decoding BMP files, loaded and refused, on this thread and another, leaves the process's SDL
// memory functions as they were: SDL's own, the test program having set none.
TEST(BitmapDecode, DecodingLeavesTheProcesssSdlMemoryFunctionsAlone) {
  struct TFunctions {
    SDL_malloc_func Malloc = nullptr;
    SDL_calloc_func Calloc = nullptr;
    SDL_realloc_func Realloc = nullptr;
    SDL_free_func Free = nullptr;
    bool operator==(const TFunctions&) const = default;
  };
  TFunctions Before, After, Own;
  SDL_GetMemoryFunctions(&Before.Malloc, &Before.Calloc, &Before.Realloc, &Before.Free);
  const auto Decode = [] {
    EXPECT_EQ(RefusalOf(Bmp24(5, 80)), "loaded");
    EXPECT_EQ(RefusalOf(RunLengthBmpThatEndsAtOnce(30, 20)), "loaded");
    EXPECT_NE(RefusalOf(Bmp24(8192, 0)), "loaded");
    EXPECT_NE(RefusalOf(RunLengthBmpThatEndsAtOnce(16000, 16000)), "loaded");
  };
  Decode();
  std::thread(Decode).join();
  SDL_GetMemoryFunctions(&After.Malloc, &After.Calloc, &After.Realloc, &After.Free);
  SDL_GetOriginalMemoryFunctions(&Own.Malloc, &Own.Calloc, &Own.Realloc, &Own.Free);
  EXPECT_TRUE(After == Before);
  EXPECT_TRUE(After == Own);
}

}  // namespace
}  // namespace Vexaris::Testing
