// The image read limit in the library's codecs: hostile headers refused before anything is made,
// the charge equal to the pixels a load makes, a limit the program sets, and every texture that
// ships with the tests and the fuzz seeds still read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ImagingTestSupport.h"
#include "formats/Vexaris.Imaging.DDS.h"
#include "formats/Vexaris.Imaging.TGA.h"
#include "rtl/Streams.h"
#include "support/HeapCount.h"
#include "support/ImageReadLimitsScope.h"
#include "support/TestSupport.h"

using namespace Vexaris;
using namespace Vexaris::Testing;

namespace ReadLimitCases {

using Words = std::vector<std::pair<int, std::uint32_t>>;
enum Word { Flags = 2, Height = 3, Width = 4, Depth = 6, Mips = 7, PFFlags = 20, FourCC = 21, Bits = 22,
            RMask = 23, GMask = 24, BMask = 25, AMask = 26, Caps2 = 28 };
const Words Argb = {{PFFlags, 0x41}, {Bits, 32}, {RMask, 0xFF0000}, {GMask, 0xFF00}, {BMask, 0xFF}, {AMask, 0xFF000000}};
const Words Grey = {{PFFlags, 0x20000}, {Bits, 8}};
const Words Rgb = {{PFFlags, 0x40}, {Bits, 24}};
const Words Dxt1 = {{PFFlags, 0x4}, {FourCC, 0x31545844}};
const Words Dxt5 = {{PFFlags, 0x4}, {FourCC, 0x35545844}};
constexpr std::uint32_t VolumeFlags = 0x801007, Volume = 0x200000, AllFaces = 0xFE00;

// A DDS file: the header with the pixel format and the fields given, then AData zero bytes.
std::string Dds(const Words& AFormat, const Words& AFields, std::size_t AData) {
  std::uint32_t W[32] = {};
  W[0] = 0x20534444, W[1] = 124, W[2] = 0x1007, W[19] = 32, W[27] = 0x1000;
  for (const Words* List : {&AFormat, &AFields})
    for (auto [Index, Value] : *List) W[Index] = Value;
  std::string Bytes(128 + AData, '\0');
  std::memcpy(Bytes.data(), W, 128);
  return Bytes;
}

// A TGA file: the header of the given type, sides and depth, then AData bytes of 0x11.
std::string Tga(std::uint8_t AType, std::uint16_t AWidth, std::uint16_t AHeight, std::uint8_t ADepth,
                std::size_t AData, std::uint8_t AMapType = 0, std::uint16_t AMapLength = 0, std::uint8_t AMapEntry = 0) {
  const std::uint8_t H[18] = {0, AMapType, AType, 0, 0, std::uint8_t(AMapLength), std::uint8_t(AMapLength >> 8),
                              AMapEntry, 0, 0, 0, 0, std::uint8_t(AWidth), std::uint8_t(AWidth >> 8),
                              std::uint8_t(AHeight), std::uint8_t(AHeight >> 8), ADepth, 0x20};
  return std::string(reinterpret_cast<const char*>(H), 18) + std::string(AData, '\x11');
}

std::string LimitRefusal(std::uint64_t AWidth, std::uint64_t AHeight, std::uint64_t AMade, std::uint64_t ACount,
                         std::uint64_t ALimit) {
  std::string Text = "image too large: " + std::to_string(AWidth) + " x " + std::to_string(AHeight) + " pixels";
  if (ACount > 1) Text += ", " + std::to_string(AMade) + " in all its " + std::to_string(ACount) + " images,";
  return Text + " exceed the image read limit of " + std::to_string(ALimit) + " pixels";
}

constexpr std::uint64_t DefaultLimit = std::uint64_t(3) << 26;

// A codec of each kind, one load at a time.
struct TCodecs {
  TDDSFileFormat Dds;
  TTargaFileFormat Tga;
  TImageFileFormat& For(bool AIsDds) { return AIsDds ? static_cast<TImageFileFormat&>(Dds) : Tga; }
};

// Loads ABytes from memory with a new codec; the images made, or the message of the refusal in
// AMessage.
std::size_t LoadFrom(bool AIsDds, std::string ABytes, TOwnedImages& AOut, std::string& AMessage) {
  AMessage.clear();
  TCodecs Codecs;
  try {
    if (!Codecs.For(AIsDds).LoadFromMemory(ABytes.data(), std::int32_t(ABytes.size()), AOut.A)) AMessage = "false";
  } catch (const EImagingError& E) {
    AMessage = E.what();
  }
  return AOut.A.size();
}

std::uint64_t PixelsOf(const TDynImageDataArray& AImages) {
  std::uint64_t Pixels = 0;
  for (const TImageData& Image : AImages) Pixels += std::uint64_t(Image.Width) * std::uint64_t(Image.Height);
  return Pixels;
}

struct THostile {
  const char* Name;
  bool IsDds;
  std::string Bytes;
  std::uint64_t Width, Height, Made, Count;  // what the refusal names
};


// Headers that declare more than the default limit, in every layout: refused with the limit's
// words naming the file and the sides, before any image is made, holding next to nothing; the
// same from a stream names the stream.
TEST(ImagingReadLimit, HostileHeadersAreRefusedBeforeAnythingIsMade) {
  const THostile Cases[] = {
      {"DDS of 32-bit pixels", true, Dds(Argb, {{Width, 16000}, {Height, 16000}}, 64), 16000, 16000, 256000000, 1},
      {"DDS mip chain", true, Dds(Dxt1, {{Width, 16000}, {Height, 16000}, {Mips, 14}}, 64), 16000, 16000, 341335360, 14},
      {"DDS cube map with mip levels", true,
       Dds(Dxt5, {{Width, 8192}, {Height, 8192}, {Mips, 14}, {Caps2, 0x200 | AllFaces}}, 64), 8192, 8192, 536871072, 84},
      {"DDS volume", true, Dds(Grey, {{Flags, VolumeFlags}, {Width, 1024}, {Height, 1024}, {Depth, 1024}, {Caps2, Volume}}, 64),
       1024, 1024, 1073741824, 1024},
      {"DDS volume with mip levels", true,
       Dds(Grey, {{Flags, VolumeFlags}, {Width, 1024}, {Height, 1024}, {Depth, 256}, {Mips, 11}, {Caps2, Volume}}, 64),
       1024, 1024, 306783381, 513},
      {"TGA true colour", false, Tga(2, 16000, 16000, 32, 64), 16000, 16000, 256000000, 1},
      {"TGA run-length", false, Tga(10, 16000, 16000, 32, 64), 16000, 16000, 256000000, 1},
      {"TGA colour map", false, Tga(1, 16000, 16000, 8, 64, 1, 256, 24), 16000, 16000, 256000000, 1},
  };
  ASSERT_EQ(ImageReadLimits().Pixels, DefaultLimit);
  TTempDir Dir;
  std::int64_t Peak = 0;
  for (const THostile& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Refusal = LimitRefusal(C.Width, C.Height, C.Made, C.Count, DefaultLimit);
    const std::string Ext = C.IsDds ? "dds" : "tga";
    const std::string Path = Dir.File(std::string("hostile.") + Ext);
    WriteFileBytes(Path, C.Bytes);
    TCodecs Codecs;
    TImageFileFormat& Codec = Codecs.For(C.IsDds);
    TOwnedImages Out;
    std::string Message;
    const THeapUse Use = ThreadHeapUseOf([&] {
      try {
        Codec.LoadFromFile(Path, Out.A);
      } catch (const EImagingError& E) {
        Message = E.what();
      }
    });
    EXPECT_EQ(Message, "Error while loading images from file \"" + Path + "\" (file format: " + Ext +
                           "). Exception Message: " + Refusal);
    EXPECT_TRUE(Out.A.empty());
#ifdef VEXARIS_TEST_HEAP_HOOKS
    EXPECT_LT(Use.Peak, 1 << 20) << "bytes held at once while refusing";
    Peak = std::max(Peak, Use.Peak);
#endif
    (void)Use;

    TMemoryStream Stream;
    Stream.WriteBuffer(C.Bytes.data(), std::int64_t(C.Bytes.size()));
    Stream.SetPosition(0);
    try {
      Codec.LoadFromStream(&Stream, Out.A);
      ADD_FAILURE() << "loaded from the stream";
    } catch (const EImagingError& E) {
      const std::string Text = E.what();
      EXPECT_EQ(Text.rfind("Error while loading images from stream ", 0), 0u) << Text;
      EXPECT_TRUE(Text.ends_with("Exception Message: " + Refusal)) << Text;
    }
    EXPECT_EQ(Stream.Position(), 0);
  }
  RecordProperty("largest_heap_peak_of_a_refusal", std::to_string(Peak));
}

// What a load is charged is the pixels of the images it returns, every level, face and slice,
// with block formats' sides rounded up to whole blocks: a limit of exactly that loads, one pixel
// less is refused with the total named.
TEST(ImagingReadLimit, ChargeIsWhatTheLoadMakes) {
  struct TCase {
    const char* Name;
    bool IsDds;
    std::string Bytes;
  };
  const TCase Cases[] = {
      {"plain", true, Dds(Argb, {{Width, 13}, {Height, 7}}, 1 << 16)},
      {"mip chain", true, Dds(Argb, {{Width, 13}, {Height, 7}, {Mips, 4}}, 1 << 16)},
      {"blocks rounded up", true, Dds(Dxt1, {{Width, 16}, {Height, 16}, {Mips, 5}}, 1 << 16)},
      {"cube map with mip levels", true, Dds(Rgb, {{Width, 8}, {Height, 8}, {Mips, 4}, {Caps2, 0x200 | AllFaces}}, 1 << 16)},
      {"cube map of three faces", true, Dds(Dxt5, {{Width, 6}, {Height, 6}, {Caps2, 0x200 | 0x1C00}}, 1 << 16)},
      {"volume", true, Dds(Grey, {{Flags, VolumeFlags}, {Width, 5}, {Height, 3}, {Depth, 3}, {Caps2, Volume}}, 1 << 16)},
      {"volume with mip levels", true,
       Dds(Grey, {{Flags, VolumeFlags}, {Width, 8}, {Height, 4}, {Depth, 5}, {Mips, 3}, {Caps2, Volume}}, 1 << 16)},
      {"volume deeper than its sides", true,
       Dds(Grey, {{Flags, VolumeFlags}, {Width, 2}, {Height, 2}, {Depth, 16}, {Mips, 5}, {Caps2, Volume}}, 1 << 16)},
      {"volume and cube map at once", true,
       Dds(Grey, {{Flags, VolumeFlags}, {Width, 4}, {Height, 4}, {Depth, 4}, {Mips, 3}, {Caps2, Volume | 0x200 | 0xC00}},
           1 << 16)},
      {"TGA", false, Tga(2, 300, 200, 24, 300 * 200 * 3)},
      {"run-length TGA", false, Tga(10, 300, 200, 8, 300 * 200 * 2)},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TOwnedImages All;
    std::string Message;
    std::size_t Count = 0;
    {
      const TImageReadLimitsScope NoLimit(UINT64_MAX);
      Count = LoadFrom(C.IsDds, C.Bytes, All, Message);
    }
    ASSERT_EQ(Message, "");
    ASSERT_GT(Count, 0u);
    const std::uint64_t Made = PixelsOf(All.A);
    {
      const TImageReadLimitsScope Exact(Made);
      TOwnedImages Again;
      EXPECT_EQ(LoadFrom(C.IsDds, C.Bytes, Again, Message), Count) << Message;
    }
    const TImageReadLimitsScope Short(Made - 1);
    TOwnedImages None;
    EXPECT_EQ(LoadFrom(C.IsDds, C.Bytes, None, Message), 0u);
    const std::string Total = Count > 1 ? ", " + std::to_string(Made) + " in all its " + std::to_string(Count) + " images,"
                                        : std::string(" pixels");
    EXPECT_TRUE(Message.ends_with(Total + " exceed the image read limit of " + std::to_string(Made - 1) + " pixels"))
        << Message;
  }
}

// A program that sets a limit of 16384 x 16384 pixels gets headers of that size past the check:
// the file then fails for what it lacks, still before any image is made.
TEST(ImagingReadLimit, ProgramSetLimitTakes16384By16384) {
  const std::string Files[] = {Dds(Argb, {{Width, 16384}, {Height, 16384}}, 64), Tga(2, 16384, 16384, 32, 64)};
  for (const std::string& Bytes : Files) {
    const bool IsDds = Bytes[0] == 'D';
    SCOPED_TRACE(IsDds ? "DDS" : "TGA");
    TOwnedImages Out;
    std::string Message;
    EXPECT_EQ(LoadFrom(IsDds, Bytes, Out, Message), 0u);
    EXPECT_TRUE(Message.ends_with(LimitRefusal(16384, 16384, 0, 1, DefaultLimit))) << Message;
    const TImageReadLimitsScope Limit(std::uint64_t(16384) * 16384);
    const THeapUse Use = ThreadHeapUseOf([&] { LoadFrom(IsDds, Bytes, Out, Message); });
    EXPECT_TRUE(Message.ends_with("Exception Message: Unexpected end of image data")) << Message;
    EXPECT_TRUE(Out.A.empty());
#ifdef VEXARIS_TEST_HEAP_HOOKS
    EXPECT_LT(Use.Peak, 1 << 20) << "bytes held at once while refusing";
#endif
    (void)Use;
  }
}

// Under a limit of 16384 x 16384 pixels set by the program, images of that size load whole: a
// block-compressed texture comes back block for block, and a run-length grey image decodes to its
// 256 MiB of pixels, each row where the file put it. Under the default limit both are refused.
TEST(ImagingReadLimit, ProgramSetLimitLoadsWhole16384By16384Images) {
  VEXARIS_SKIP_ONE_THREAD_BULK_UNDER_TSAN();
  constexpr std::int32_t Side = 16384;
  constexpr std::size_t BlockBytes = std::size_t(Side) * Side / 2;
  std::string Blocks(BlockBytes, '\0');
  for (std::size_t I = 0; I < BlockBytes; ++I) Blocks[I] = char((I * 2654435761u) >> 24);
  // Packets of 128 equal pixels, 128 to a row; a packet's value is its number, so rows differ.
  std::string Runs;
  Runs.reserve(std::size_t(Side) * Side / 64);
  for (std::uint32_t Packet = 0; Packet < std::uint32_t(Side) * Side / 128; ++Packet)
    Runs += {'\xFF', char(Packet * 7 + (Packet >> 7))};
  std::string Grey = Tga(11, Side, Side, 8, 0) + Runs;
  Runs.clear();
  const auto PacketValue = [](std::uint32_t AX, std::uint32_t AY) {
    const std::uint32_t Packet = AY * 128 + AX / 128;
    return std::uint8_t(Packet * 7 + (Packet >> 7));
  };
  for (bool IsDds : {true, false}) {
    SCOPED_TRACE(IsDds ? "DXT1 DDS" : "run-length grey TGA");
    const std::string Bytes = IsDds ? Dds(Dxt1, {{Width, Side}, {Height, Side}}, 0) + Blocks : std::move(Grey);
    if (IsDds) Blocks = std::string();
    TOwnedImages Out;
    std::string Message;
    ASSERT_EQ(ImageReadLimits().Pixels, DefaultLimit);
    EXPECT_EQ(LoadFrom(IsDds, Bytes, Out, Message), 0u);
    EXPECT_TRUE(Message.ends_with(LimitRefusal(Side, Side, 0, 1, DefaultLimit))) << Message;

    const TImageReadLimitsScope Limit(std::uint64_t(Side) * Side);
    ASSERT_EQ(LoadFrom(IsDds, Bytes, Out, Message), 1u) << Message;
    const TImageData& Image = Out.A[0];
    EXPECT_EQ(Image.Width, Side);
    EXPECT_EQ(Image.Height, Side);
    if (IsDds) {
      EXPECT_EQ(Image.Format, TImageDataFormat::DXT1);
      ASSERT_EQ(std::size_t(Image.Size), BlockBytes);
      EXPECT_EQ(std::memcmp(Image.Bits, Bytes.data() + 128, BlockBytes), 0);
    } else {
      EXPECT_EQ(Image.Format, TImageDataFormat::Gray8);
      ASSERT_EQ(std::size_t(Image.Size), std::size_t(Side) * Side);
      const auto* Pixels = static_cast<const std::uint8_t*>(Image.Bits);
      std::size_t Wrong = 0;
      for (std::uint32_t Y = 0; Y < std::uint32_t(Side); Y += 97)
        for (std::uint32_t X : {0u, 127u, 128u, 8191u, 16383u}) Wrong += Pixels[std::size_t(Y) * Side + X] != PacketValue(X, Y);
      for (std::uint32_t X = 0; X < std::uint32_t(Side); X += 61)
        Wrong += Pixels[std::size_t(Side - 1) * Side + X] != PacketValue(X, Side - 1);
      EXPECT_EQ(Wrong, 0u);
    }
  }
}

// The large textures of ordinary programs read under the default limit: 8192 x 8192 with all its
// mip levels, a cube map of 4096 x 4096 faces with theirs (block compressed, their smallest
// levels rounded up to whole blocks), and 8192 x 8192 32-bit pixels from a run-length TGA.
TEST(ImagingReadLimit, LargeTexturesReadUnderTheDefaultLimit) {
  VEXARIS_SKIP_ONE_THREAD_BULK_UNDER_TSAN();
  ASSERT_EQ(ImageReadLimits().Pixels, DefaultLimit);
  struct TCase {
    const char* Name;
    bool IsDds;
    std::string Bytes;
    std::size_t Count;
    std::uint64_t Pixels;
  };
  // Run-length packets of 128 equal pixels.
  std::string Runs;
  for (int I = 0; I < 8192 * 8192 / 128; ++I) Runs += std::string("\xFF\x10\x20\x30\xFF", 5);
  std::string Rle = Tga(10, 8192, 8192, 32, 0) + Runs;
  Rle[17] = 0x28;  // eight alpha bits, top row first
  const TCase Cases[] = {
      {"DDS mip chain", true, Dds(Dxt1, {{Width, 8192}, {Height, 8192}, {Mips, 14}}, 89478512 / 2), 14, 89478512},
      {"DDS cube map with mip levels", true,
       Dds(Dxt1, {{Width, 4096}, {Height, 4096}, {Mips, 13}, {Caps2, 0x200 | AllFaces}}, 134217888 / 2), 78, 134217888},
      {"run-length TGA", false, Rle, 1, 8192 * 8192},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TOwnedImages Out;
    std::string Message;
    EXPECT_EQ(LoadFrom(C.IsDds, C.Bytes, Out, Message), C.Count) << Message;
    EXPECT_EQ(PixelsOf(Out.A), C.Pixels);
  }
}

// Every DDS and TGA file of the tests and every seed of the codecs' fuzz corpora that loads with no
// limit loads under the default limit, to the same images.
TEST(ImagingReadLimit, EveryShippedTextureReadsUnderTheDefaultLimit) {
  const std::vector<std::string> Files = ImageFilesOf({".dds", ".tga"}, {"fuzz_imaging_dds", "fuzz_imaging_tga"});
  int Loaded = 0;
  for (const std::string& File : Files) {
    SCOPED_TRACE(File);
    const std::string Bytes = ReadFileBytes(File);
    auto LoadWith = [&](TOwnedImages& AOut) {
      std::string Message;
      // By content, as the fuzz seeds have no extensions.
      LoadFrom(Bytes.rfind("DDS ", 0) == 0, Bytes, AOut, Message);
      return Message;
    };
    TOwnedImages Unlimited, Limited;
    std::string Before;
    {
      const TImageReadLimitsScope NoLimit(UINT64_MAX);
      Before = LoadWith(Unlimited);
    }
    if (!Before.empty()) continue;
    ++Loaded;
    EXPECT_EQ(LoadWith(Limited), "");
    ASSERT_EQ(Limited.A.size(), Unlimited.A.size());
    for (std::size_t I = 0; I < Limited.A.size(); ++I) {
      ASSERT_EQ(Limited.A[I].Size, Unlimited.A[I].Size);
      EXPECT_EQ(std::memcmp(Limited.A[I].Bits, Unlimited.A[I].Bits, std::size_t(Limited.A[I].Size)), 0);
    }
  }
  EXPECT_GE(Loaded, 15) << "of " << Files.size() << " files";
}

}  // namespace ReadLimitCases
