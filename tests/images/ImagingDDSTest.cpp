// The DDS codec: layouts, pixel formats, hostile headers, and Pillow reading what we write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "ImagingTestSupport.h"
#include "formats/Vexaris.Imaging.DDS.h"
#include "rtl/Streams.h"
#include "support/ImageReadLimitsScope.h"
#include "support/TestSupport.h"

using namespace Vexaris;
using namespace Vexaris::Testing;
using F = TImageDataFormat;

namespace {

// A DDS header with the fields a test sets (word index -> value).
std::vector<std::uint8_t> DDSHeader(std::initializer_list<std::pair<int, std::uint32_t>> AWords) {
  // Starts from defaults in words 0, 1, 2, 19 and 27 and zeros elsewhere. The pairs are applied
  // afterwards, so a test's value replaces a default ({Flags, 0x100F} overwrites 0x1007) and the
  // last pair for an index wins. Indices are not checked and must stay within 0 to 31.
  std::uint32_t W[32] = {};
  W[0] = 0x20534444;
  W[1] = 124;
  W[2] = 0x1007;
  W[19] = 32;
  W[27] = 0x1000;
  for (auto [Index, Value] : AWords) W[Index] = Value;
  // The words go out low byte first by shifting, so these bytes come out the same on any host:
  // 0x1007 becomes 07 10 00 00.
  std::vector<std::uint8_t> Bytes(128);
  for (int I = 0; I < 32; ++I)
    for (int K = 0; K < 4; ++K) Bytes[static_cast<std::size_t>(4 * I + K)] = static_cast<std::uint8_t>(W[I] >> (8 * K));
  return Bytes;
}

// Indices count 32-bit words from the first byte of the file, so Width = 4 is the word at byte 16.
// The enum is unscoped so that its names convert to int inside the pair lists. A local or a struct
// field with the same name hides the enumerator, as Pitch and FourCC do in tests below.
enum Word { Flags = 2, Height = 3, Width = 4, Pitch = 5, Depth = 6, Mips = 7, PFFlags = 20, FourCC = 21,
            Bits = 22, RMask = 23, GMask = 24, BMask = 25, AMask = 26, Caps1 = 27, Caps2 = 28 };

// Copies the four bytes in host order, so it agrees with DDSHeader's byte order on a little-endian
// machine. The buffer must hold at least 4 * (AIndex + 1) bytes, since nothing here checks its
// length.
std::uint32_t Word32(const std::vector<std::uint8_t>& ABytes, int AIndex) {
  std::uint32_t V;
  std::memcpy(&V, &ABytes[static_cast<std::size_t>(AIndex) * 4], 4);
  return V;
}

// Takes the bytes by value, so data() is writable memory that belongs to this call and the
// caller's vector stays as it was. A refused file can surface as an exception instead of false,
// which is why the tests for bad headers catch EImagingError.
bool LoadBytes(TDDSFileFormat& ADds, std::vector<std::uint8_t> ABytes, TOwnedImages& AOut) {
  return ADds.LoadFromMemory(ABytes.data(), static_cast<std::int32_t>(ABytes.size()), AOut.A);
}

// A failed save is recorded by EXPECT_TRUE without stopping the test, so later checks may run on a
// short result. The bytes are copied out because the stream's memory does not outlast this
// function.
std::vector<std::uint8_t> SaveBytes(TDDSFileFormat& ADds, const TDynImageDataArray& AImages) {
  TMemoryStream S;
  EXPECT_TRUE(ADds.SaveToStream(&S, AImages));
  auto P = static_cast<const std::uint8_t*>(S.Memory());
  return std::vector<std::uint8_t>(P, P + S.Size());
}

// Halves the side until it reaches 1, rounding down: 16 gives 16, 8, 4, 2, 1. The gradient is
// drawn in A8R8G8B8 and converted afterwards, so one fill serves any target format. The images are
// built inside AOwner, which the callers here read directly, ignoring the returned array.
TDynImageDataArray MipChain(std::int32_t ASize, F AFormat, TOwnedImages& AOwner) {
  for (std::int32_t S = ASize; S >= 1; S /= 2) {
    AOwner.A.emplace_back();
    CreateImageData(S, S, F::A8R8G8B8, AOwner.A.back());
    FillGradient(AOwner.A.back());
    ConvertImageData(AOwner.A.back(), AFormat);
  }
  return AOwner.A;
}

}  // namespace

TEST(ImagingDDS, MipChainRoundTrip) {
  TDDSFileFormat Dds;
  TOwnedImages Chain;
  MipChain(256, F::DXT1, Chain);
  ASSERT_EQ(Chain.A.size(), 9u);
  auto Bytes = SaveBytes(Dds, Chain.A);
  EXPECT_EQ(Word32(Bytes, Mips), 9u);
  // The default 0x1007 with 0x20000 and 0x80000 added. The load tests set the same two bits by
  // hand, in 0x2100F for mip chains and 0x81007 for a linear size.
  EXPECT_EQ(Word32(Bytes, Flags), 0xA1007u);
  EXPECT_EQ(Word32(Bytes, Caps1), 0x401008u);
  EXPECT_EQ(Word32(Bytes, FourCC), 0x31545844u);  // "DXT1"
  // For a block format this word holds the byte size of the whole first level, not of one row.
  // DXT1 packs 16 pixels into 8 bytes, so 256 x 256 pixels take 32768 bytes.
  EXPECT_EQ(Word32(Bytes, Pitch), 256u * 256u / 2u);
  TOwnedImages Back;
  ASSERT_TRUE(LoadBytes(Dds, Bytes, Back));
  ASSERT_EQ(Back.A.size(), 9u);
  EXPECT_EQ(Dds.LoadedMipMapCount(), 9);
  // Compares the stored block bytes, not decoded pixels, so a codec that decoded and encoded again
  // on the way would be noticed. From I = 6 on the expected side stays 4, because 256 >> 7 and 256
  // >> 8 give only 2 and 1.
  for (std::size_t I = 0; I < 9; ++I) {
    std::int32_t Expected = std::max(256 >> I, 4);  // block formats hold at least one block
    EXPECT_EQ(Back.A[I].Width, Expected) << I;
    EXPECT_EQ(std::memcmp(Back.A[I].Bits, Chain.A[I].Bits, static_cast<std::size_t>(Back.A[I].Size)), 0) << I;
  }
}

// The options point at the latest codec that still exists.
TEST(ImagingDDS, OptionsOutliveTemporaryCodecs) {
  {
    // The inner braces matter: this codec has to be destroyed before the last check, which expects
    // the option to stop reporting its result.
    TDDSFileFormat Temporary;
    TOwnedImages Chain;
    MipChain(16, F::A8R8G8B8, Chain);
    TOwnedImages Back;
    ASSERT_TRUE(LoadBytes(Temporary, SaveBytes(Temporary, Chain.A), Back));
    // Five levels for a side of 16: 16, 8, 4, 2, 1.
    EXPECT_EQ(GetImageOption(ImagingDDSLoadedMipMapCount), 5);
  }
  // Back to the library's own codec, which has loaded nothing.
  EXPECT_EQ(GetImageOption(ImagingDDSLoadedMipMapCount), 1);
}

// Runs several saves through one codec. The save settings stay on the codec between calls, so each
// part sets what it needs and puts it back; a leftover cube map or depth setting would change the
// next file.
TEST(ImagingDDS, CubeMapsAndVolumes) {
  TDDSFileFormat Dds;
  TOwnedImages Faces;
  for (int I = 0; I < 6; ++I) {
    Faces.A.emplace_back();
    CreateImageData(8, 8, F::A8R8G8B8, Faces.A.back());
    // A different seed for each face, so the six faces do not all carry the same pattern.
    FillPattern(Faces.A.back(), static_cast<std::uint32_t>(I + 1));
  }
  Dds.SetSaveCubeMap(true);
  // With the cube map setting on, the depth is the number of faces to write.
  Dds.SetSaveDepth(6);
  auto Bytes = SaveBytes(Dds, Faces.A);
  // 0x200 marks the cube map and 0xFC00 holds six bits, one for each face. With 0x200 alone the
  // loader reports a cube map with no faces, as UnsupportedFilesSayWhat checks.
  EXPECT_EQ(Word32(Bytes, Caps2), 0xFE00u);
  EXPECT_EQ(Bytes.size(), 128u + 6u * 256u);
  TOwnedImages Back;
  ASSERT_TRUE(LoadBytes(Dds, Bytes, Back));
  EXPECT_EQ(Back.A.size(), 6u);
  EXPECT_TRUE(Dds.LoadedCubeMap());
  EXPECT_EQ(Dds.LoadedDepth(), 6);
  // The global option must report the same depth as the codec object that has just loaded the
  // file.
  EXPECT_EQ(GetImageOption(ImagingDDSLoadedDepth), 6);

  // A cube map cannot have more than six faces; too few images give a plain mip chain.
  Dds.SetSaveDepth(7);
  EXPECT_EQ(Word32(SaveBytes(Dds, Faces.A), Caps2), 0u);
  Dds.SetSaveDepth(6);
  // Five images cannot fill the six faces asked for. The save still succeeds and falls back to a
  // mip chain, and since an 8 x 8 image has only four levels, the header counts four and not five.
  TDynImageDataArray Five(Faces.A.begin(), Faces.A.begin() + 5);
  auto Plain = SaveBytes(Dds, Five);
  EXPECT_EQ(Word32(Plain, Caps2), 0u);
  EXPECT_EQ(Word32(Plain, Mips), 4u);  // 8, 4, 2, 1
  Dds.SetSaveCubeMap(false);

  // A volume of depth 4 with 3 levels holds 4 + 2 + 1 slices.
  TOwnedImages Slices;
  // The seven slices are deliberately created at 8 x 8, although the second level needs 4 x 4 and
  // the third 2 x 2. The file size checked below holds only if the saver brings the later slices
  // down to their level's size.
  for (int I = 0; I < 7; ++I) {
    Slices.A.emplace_back();
    CreateImageData(8, 8, F::Gray8, Slices.A.back());
  }
  Dds.SetSaveVolume(true);
  Dds.SetSaveDepth(4);
  Dds.SetSaveMipMapCount(3);
  Bytes = SaveBytes(Dds, Slices.A);
  // The save settings are put back before loading, so the seven slices read below have to come
  // from the header and not from what was set for saving.
  Dds.SetSaveVolume(false);
  Dds.SetSaveDepth(1);
  Dds.SetSaveMipMapCount(1);
  EXPECT_EQ(Word32(Bytes, Caps2), 0x200000u);
  EXPECT_EQ(Word32(Bytes, Depth), 4u);
  EXPECT_EQ(Bytes.size(), 128u + 4u * 64u + 2u * 16u + 1u * 4u);
  TOwnedImages Vol;
  ASSERT_TRUE(LoadBytes(Dds, Bytes, Vol));
  ASSERT_EQ(Vol.A.size(), 7u);
  EXPECT_TRUE(Dds.LoadedVolume());
  // Slices 0 to 3 belong to the first level, 4 and 5 to the second (4 wide) and 6 to the third (2
  // wide).
  EXPECT_EQ(Vol.A[4].Width, 4);
  EXPECT_EQ(Vol.A[6].Width, 2);
}

// Checks only which image format a header selects. The order of the channels in memory is checked
// in SwappedChannelsAndPitchedRows and TwentyFourBitMasks.
TEST(ImagingDDS, PixelFormatsRead) {
  struct {
    const char* What;
    std::vector<std::pair<int, std::uint32_t>> Words;
    F Expected;
  } Cases[] = {
      {"swapped 32-bit RGB", {{PFFlags, 0x40}, {Bits, 32}, {RMask, 0xFF}, {GMask, 0xFF00}, {BMask, 0xFF0000}},
       F::X8R8G8B8},
      {"32-bit RGBA", {{PFFlags, 0x41}, {Bits, 32}, {RMask, 0xFF0000}, {GMask, 0xFF00}, {BMask, 0xFF}, {AMask, 0xFF000000}},
       F::A8R8G8B8},
      {"565", {{PFFlags, 0x40}, {Bits, 16}, {RMask, 0xF800}, {GMask, 0x7E0}, {BMask, 0x1F}}, F::R5G6B5},
      {"1555", {{PFFlags, 0x41}, {Bits, 16}, {RMask, 0x7C00}, {GMask, 0x3E0}, {BMask, 0x1F}, {AMask, 0x8000}},
       F::A1R5G5B5},
      {"luminance", {{PFFlags, 0x20000}, {Bits, 8}}, F::Gray8},
      {"luminance 16", {{PFFlags, 0x20000}, {Bits, 16}}, F::Gray16},
      {"luminance alpha", {{PFFlags, 0x20001}, {Bits, 16}}, F::A8Gray8},
      {"half floats", {{PFFlags, 0x4}, {FourCC, 113}}, F::A16B16G16R16F},
      {"ATI2", {{PFFlags, 0x4}, {FourCC, 0x32495441}}, F::ATI2N},
      {"24-bit, usual masks", {{PFFlags, 0x40}, {Bits, 24}, {RMask, 0xFF0000}, {GMask, 0xFF00}, {BMask, 0xFF}},
       F::R8G8B8},
      {"24-bit without masks", {{PFFlags, 0x40}, {Bits, 24}}, F::R8G8B8},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    TDDSFileFormat Dds;
    auto Words = C.Words;
    // The size is appended after the case's own words, so the picture is 4 x 4 whatever the case
    // lists.
    Words.push_back({Width, 4});
    Words.push_back({Height, 4});
    auto Header = DDSHeader({});
    std::uint32_t W[32];
    std::memcpy(W, Header.data(), 128);
    for (auto [I, V] : Words) W[I] = V;
    std::memcpy(Header.data(), W, 128);
    // Room for 16 bytes a pixel, more than any format in the list needs, so no case can fail for
    // lack of data. The surplus bytes after the pixels must not make the load fail.
    Header.resize(128 + 4 * 4 * 16, 0x5A);
    TOwnedImages Out;
    ASSERT_TRUE(LoadBytes(Dds, Header, Out));
    EXPECT_EQ(Out.A[0].Format, C.Expected);
  }
}

// What the codec cannot read fails with an error that names it, not with a bare false.
TEST(ImagingDDS, UnsupportedFilesSayWhat) {
  struct {
    std::vector<std::pair<int, std::uint32_t>> Words;
    // Only has to occur somewhere in the message, so the codec may put text before or after it.
    // The shorter entries stop at the bit count and leave what follows unchecked.
    const char* Says;
  } Cases[] = {
      {{{PFFlags, 0x4}, {FourCC, 0x30315844}}, "Unsupported DDS pixel format: DX10 extended header"},
      {{{PFFlags, 0x4}, {FourCC, 0x32545844}}, "Unsupported DDS pixel format: FourCC \"DXT2\""},
      {{{PFFlags, 0x4}, {FourCC, 0x55344342}}, "Unsupported DDS pixel format: FourCC \"BC4U\""},
      {{{PFFlags, 0x4}, {FourCC, 0x55354342}}, "Unsupported DDS pixel format: FourCC \"BC5U\""},
      {{{PFFlags, 0x4}, {FourCC, 0x0A000000}}, "Unsupported DDS pixel format: FourCC 167772160"},
      {{{PFFlags, 0x41}, {Bits, 32}, {RMask, 0x3FF00000}, {GMask, 0xFFC00}, {BMask, 0x3FF}, {AMask, 0xC0000000}},
       "Unsupported DDS pixel format: flags 0x41, 32 bits, masks R 0x3FF00000 G 0xFFC00 B 0x3FF A 0xC0000000"},
      {{{PFFlags, 0x40}, {Bits, 16}, {RMask, 0x1}}, "Unsupported DDS pixel format: flags 0x40, 16 bits"},
      {{{PFFlags, 0x40}, {Bits, 24}, {RMask, 0xF00000}, {GMask, 0xFF00}, {BMask, 0xFF}},
       "Unsupported DDS pixel format: flags 0x40, 24 bits"},
      {{{PFFlags, 0x20000}, {Bits, 8}, {Caps2, 0x200}}, "Unsupported DDS cube map: no faces"},
  };
  // Printable codes are quoted as text, others given as a decimal number: 0x0A000000 is stored as
  // 00 00 00 0A, so the message says 167772160.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Says);
    TDDSFileFormat Dds;
    auto Header = DDSHeader({});
    std::uint32_t W[32];
    std::memcpy(W, Header.data(), 128);
    // Set before the case's words are applied, so a case could still give its own size.
    W[Width] = W[Height] = 4;
    for (auto [I, V] : C.Words) W[I] = V;
    std::memcpy(Header.data(), W, 128);
    Header.resize(128 + 4 * 4 * 16, 0x5A);
    TOwnedImages Out;
    try {
      LoadBytes(Dds, Header, Out);
      // Reached when LoadBytes returns at all, so a plain false fails the test just as a
      // successful load does.
      ADD_FAILURE() << "loaded";
    } catch (const EImagingError& E) {
      EXPECT_NE(std::string(E.what()).find(C.Says), std::string::npos) << E.what();
    }
    // A refused file must leave no partly built image in the output array.
    EXPECT_TRUE(Out.A.empty());
  }
}

TEST(ImagingDDS, SwappedChannelsAndPitchedRows) {
  TDDSFileFormat Dds;
  auto Bytes = DDSHeader({{Width, 1}, {Height, 1}, {PFFlags, 0x40}, {Bits, 32}, {RMask, 0xFF}, {GMask, 0xFF00},
                          {BMask, 0xFF0000}});
  // The red mask 0xFF selects the lowest byte, which is the first in memory, so 11 22 33 reads as
  // red, green, blue. The fourth byte is 0 and has no mask; the loaded pixel must still be opaque.
  for (std::uint8_t B : {0x11, 0x22, 0x33, 0x00}) Bytes.push_back(B);  // R, G, B in memory
  TOwnedImages Out;
  ASSERT_TRUE(LoadBytes(Dds, Bytes, Out));
  EXPECT_EQ(Pixel32(Out.A[0], 0, 0), 0xFF112233u);

  // Rows of 3 pixels (9 bytes) padded to a 16-byte pitch.
  auto Pitched = DDSHeader({{Flags, 0x100F}, {Width, 3}, {Height, 2}, {Pitch, 16}, {PFFlags, 0x40}, {Bits, 24},
                            {RMask, 0xFF0000}, {GMask, 0xFF00}, {BMask, 0xFF}});
  // Row 0 holds 0 to 8 and row 1 holds 10 to 18, with seven filler bytes of 0xEE after each.
  for (int Row = 0; Row < 2; ++Row)
    for (int I = 0; I < 16; ++I) Pitched.push_back(static_cast<std::uint8_t>(I < 9 ? Row * 10 + I : 0xEE));
  TOwnedImages P;
  ASSERT_TRUE(LoadBytes(Dds, Pitched, P));
  auto Px = static_cast<const std::uint8_t*>(P.A[0].Bits);
  // In the loaded image the rows lie 9 bytes apart without the filler: byte 8 ends row 0, byte 9
  // is already row 1's first value, 10, and byte 17 is its last, 18. Keeping the 16-byte pitch
  // would put 0xEE at byte 9.
  EXPECT_EQ(Px[8], 8);
  EXPECT_EQ(Px[9], 10);
  EXPECT_EQ(Px[17], 18);

  // A linear size that does not fit the image is not trusted.
  auto Lying = DDSHeader({{Flags, 0x81007}, {Width, 4}, {Height, 4}, {Pitch, 0x7FFFFFFF}, {PFFlags, 0x20000},
                          {Bits, 8}});
  // Exactly the 16 bytes that a 4 x 4 picture of 8-bit pixels needs, so the loader has to work
  // from the image's own size.
  Lying.resize(Lying.size() + 16, 7);
  TOwnedImages L;
  ASSERT_TRUE(LoadBytes(Dds, Lying, L));
  EXPECT_EQ(static_cast<const std::uint8_t*>(L.A[0].Bits)[15], 7);

  // A pitch shorter than a row cannot be right.
  auto Short = DDSHeader({{Flags, 0x100F}, {Width, 3}, {Height, 2}, {Pitch, 4}, {PFFlags, 0x40}, {Bits, 24}});
  // 32 bytes are more than two rows of 9 need, so the refusal comes from the pitch of 4 and not
  // from a short file.
  Short.resize(Short.size() + 32);
  EXPECT_THROW(LoadBytes(Dds, Short, P), EImagingError);
}

// Mip chains of pitched RGB rows as other writers store them: every row packed tightly after a
// first level pitched to its bare row, or with no pitch and a file sized for packed rows. The
// padded layout still reads. Level L's bytes count up from 50 * L.
TEST(ImagingDDS, PackedAndPaddedMipChains) {
  struct {
    const char* What;
    std::int32_t W, H;
    // Goes into the pitch word as it is. The flags are the same 0x2100F in every case, also where
    // the value is 0.
    std::uint32_t HeaderPitch;
    // Chooses how the test lays out the file: rows filled up to a multiple of 4 bytes, or rows
    // directly after one another.
    bool PaddedRows;
  } Cases[] = {{"first level pitched to its row", 5, 3, 15, false},
               {"file sized for packed rows", 4, 4, 0, false},
               {"padded rows", 4, 4, 0, true},
               {"padded rows, pitch given", 5, 3, 16, true}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    const int Levels = 3;
    auto Bytes = DDSHeader({{Flags, 0x2100F}, {Width, std::uint32_t(C.W)}, {Height, std::uint32_t(C.H)},
                            {Pitch, C.HeaderPitch}, {Mips, Levels}, {PFFlags, 0x40}, {Bits, 24},
                            {RMask, 0xFF0000}, {GMask, 0xFF00}, {BMask, 0xFF}, {Caps1, 0x401008}});
    std::vector<std::vector<std::uint8_t>> Expected;
    // Sides halve, rounding down but not below 1: 5 x 3 becomes 2 x 1 and then 1 x 1. W and H are
    // the level's own size; the header keeps C.W and C.H.
    for (int L = 0, W = C.W, H = C.H; L < Levels; ++L, W = std::max(W / 2, 1), H = std::max(H / 2, 1)) {
      // Rounds a row up to a multiple of 4: 15 becomes 16, 6 becomes 8, and 12 stays 12. In the 4
      // x 4 cases the first level is therefore the same either way, and only the file's length
      // tells the layouts apart: 48 + 12 + 3 = 63 bytes packed, 48 + 16 + 4 = 68 padded.
      const int Row = W * 3, Pitch = C.PaddedRows ? (Row + 3) / 4 * 4 : Row;
      Expected.emplace_back();
      for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < Pitch; ++X) {
          // Steps by Row and not by Pitch, so the expected bytes run on without a gap between
          // rows. The levels use separate ranges, at most 0 to 47, 50 to 61 and 100 to 102, and
          // none contains the filler 0xEE, so a misplaced read shows in the values.
          const auto V = static_cast<std::uint8_t>(50 * L + Y * Row + X);
          Bytes.push_back(X < Row ? V : 0xEE);
          if (X < Row) Expected.back().push_back(V);
        }
    }
    TDDSFileFormat Dds;
    TOwnedImages Out;
    ASSERT_TRUE(LoadBytes(Dds, Bytes, Out));
    ASSERT_EQ(Out.A.size(), std::size_t(Levels));
    for (int L = 0; L < Levels; ++L) {
      auto P = static_cast<const std::uint8_t*>(Out.A[L].Bits);
      // Building the vector from Size compares the length as well as the bytes, so a level that
      // kept its padding would fail.
      EXPECT_EQ(std::vector<std::uint8_t>(P, P + Out.A[L].Size), Expected[L]) << L;
    }
  }
}

// A 24-bit file whose red mask is 0xFF holds red first in memory.
TEST(ImagingDDS, TwentyFourBitMasks) {
  struct {
    // The green mask is derived from R: 0xFF00 when R is set, otherwise 0, which makes the last
    // case a header with no masks at all.
    std::uint32_t R, B;
    std::uint32_t Expected;
  } Cases[] = {{0xFF0000, 0xFF, 0xFF332211u}, {0xFF, 0xFF0000, 0xFF112233u}, {0, 0, 0xFF332211u}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.R);
    auto Bytes = DDSHeader({{Width, 1}, {Height, 1}, {PFFlags, 0x40}, {Bits, 24}, {RMask, C.R},
                            {GMask, C.R ? 0xFF00u : 0u}, {BMask, C.B}});
    // With red mask 0xFF0000 the third byte is red, giving 0xFF332211; with 0xFF the first byte
    // is, giving 0xFF112233. A file without masks is read like the first case.
    Bytes.insert(Bytes.end(), {0x11, 0x22, 0x33});
    TDDSFileFormat Dds;
    TOwnedImages Out;
    ASSERT_TRUE(LoadBytes(Dds, Bytes, Out));
    // The format is the same for both channel orders, so a file with red first must have its bytes
    // exchanged while loading.
    EXPECT_EQ(Out.A[0].Format, F::R8G8B8);
    EXPECT_EQ(Pixel32(Out.A[0], 0, 0), C.Expected);
  }
}

// Pillow writes uncompressed RGB and RGBA files; we and Pillow read them alike. (Its L and LA
// headers give the bit count of three and four channels, so they are left out.)
TEST(ImagingDDS, ReadsWhatOtherToolsWrite) {
  if (PillowPython().empty()) GTEST_SKIP() << "Pillow is not installed";
  TTempDir Dir;
  // The width of 7 makes an RGB row 21 bytes, not a multiple of 4, so a wrong guess about row
  // padding would shift the pixels. Alpha falls from 255 to 39 at x = 6, y = 4 and so stays within
  // a byte.
  const char* Script =
      "import sys\n"
      "from PIL import Image\n"
      "src = Image.new(\"RGBA\", (7, 5))\n"
      "src.putdata([((x * 37) % 256, (y * 61) % 256, ((x + y) * 23) % 256, 255 - x * y * 9)"
      " for y in range(5) for x in range(7)])\n"
      "for mode in (\"RGB\", \"RGBA\"):\n"
      "  src.convert(mode).save(\"%s/%s.dds\" % (sys.argv[1], mode))\n";
  ASSERT_TRUE(RunPillowScript(Script, Dir.Path()));
  std::vector<std::string> Files;
  // These names must match the ones the script builds from its modes.
  for (const char* Mode : {"RGB", "RGBA"}) Files.push_back(Dir.File(std::string(Mode) + ".dds"));
  std::vector<TDecoded> Decoded;
  ASSERT_TRUE(PillowDecodeRGBA(Files, Decoded));
  for (std::size_t K = 0; K < Files.size(); ++K) {
    SCOPED_TRACE(Files[K]);
    TDDSFileFormat Dds;
    TOwnedImages Ours;
    ASSERT_TRUE(Dds.LoadFromFile(Files[K], Ours.A));
    EXPECT_TRUE(SamePixels(Ours.A[0], Decoded[K], 0));
  }
}

namespace {
// The seek callback is a plain function pointer and cannot carry state, so the counter and the
// original function live at namespace scope.
std::int32_t SeekCount = 0;
std::int32_t (*PlainSeek)(TImageIOHandle, std::int32_t, std::int32_t) = nullptr;
// Counts the call and passes it on unchanged, so loading behaves as before. PlainSeek must be set
// before this function is installed.
std::int32_t CountingSeek(TImageIOHandle AHandle, std::int32_t AOffset, std::int32_t AOrigin) {
  ++SeekCount;
  return PlainSeek(AHandle, AOffset, AOrigin);
}
}  // namespace

// A volume of many small slices costs work in proportion to its slices: the source is not
// searched for its end again for every slice (on a file that discards the read buffer).
TEST(ImagingDDS, ManySlicesReadInOnePass) {
  const std::uint32_t Slices = 4096;
  auto Bytes = DDSHeader({{Flags, 0x801007}, {Width, 1}, {Height, 1}, {Depth, Slices}, {Caps2, 0x200000},
                          {PFFlags, 0x20000}, {Bits, 8}});
  for (std::uint32_t I = 0; I < Slices; ++I) Bytes.push_back(static_cast<std::uint8_t>(I));
  // The original has to be saved before it is replaced; in the other order PlainSeek would point
  // to CountingSeek, which would then call itself without end.
  PlainSeek = MemoryCallbacks.Seek;
  MemoryCallbacks.Seek = CountingSeek;
  SeekCount = 0;
  TDDSFileFormat Dds;
  TOwnedImages Out;
  bool Ok = false;
  // Catches an exception here so that the next line still runs. MemoryCallbacks is shared, and
  // leaving it changed would affect later tests; for the same reason the ASSERT, which returns on
  // failure, comes after it is restored.
  EXPECT_NO_THROW(Ok = LoadBytes(Dds, Bytes, Out));
  MemoryCallbacks.Seek = PlainSeek;
  ASSERT_TRUE(Ok);
  ASSERT_EQ(Out.A.size(), std::size_t(Slices));
  // The slices hold the low byte of their index, and 4095 & 0xFF is 255.
  EXPECT_EQ(*static_cast<const std::uint8_t*>(Out.A[4095].Bits), 255);
  // A fixed ceiling that does not grow with Slices: even one seek per slice would give 4096.
  EXPECT_LE(SeekCount, 8);
}

TEST(ImagingDDS, HostileHeaders) {
  struct {
    const char* What;
    std::vector<std::pair<int, std::uint32_t>> Words;
    // Bytes that follow the header. Some cases offer far too few: 64 x 64 in DXT1 needs 2048 and
    // gets 100. Others offer plenty, such as 4096 for the 4 x 4 image claiming 12 levels when it
    // can have only 3, so there the header itself must be refused.
    std::size_t Extra;
  } Cases[] = {
      {"truncated pixels", {{Width, 64}, {Height, 64}, {PFFlags, 0x4}, {FourCC, 0x31545844}}, 100},
      {"huge dimensions", {{Width, 0xFFFFFFF0}, {Height, 0xFFFFFFF0}, {PFFlags, 0x4}, {FourCC, 116}}, 64},
      {"big image, small file", {{Width, 30000}, {Height, 30000}, {PFFlags, 0x41}, {Bits, 32}, {RMask, 0xFF0000},
                                  {GMask, 0xFF00}, {BMask, 0xFF}, {AMask, 0xFF000000}}, 64},
      {"too many mip levels", {{Width, 4}, {Height, 4}, {Mips, 12}, {PFFlags, 0x20000}, {Bits, 8}}, 4096},
      {"deep volume", {{Flags, 0x801007}, {Width, 4}, {Height, 4}, {Depth, 0x7FFFFFFF}, {Caps2, 0x200000},
                       {PFFlags, 0x20000}, {Bits, 8}}, 4096},
      {"zero width", {{Width, 0}, {Height, 4}, {PFFlags, 0x20000}, {Bits, 8}}, 64},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    TDDSFileFormat Dds;
    auto Header = DDSHeader({});
    std::uint32_t W[32];
    std::memcpy(W, Header.data(), 128);
    for (auto [I, V] : C.Words) W[I] = V;
    std::memcpy(Header.data(), W, 128);
    Header.resize(128 + C.Extra, 0);
    TOwnedImages Out;
    // Returning false would not be enough; each of these headers has to raise EImagingError and
    // leave the output empty.
    EXPECT_THROW(LoadBytes(Dds, Header, Out), EImagingError);
    EXPECT_TRUE(Out.A.empty());
  }
}

// Sides near 2^31 make every size computed from the header exceed 64 bits: the pixel buffer, the
// pitched rows, the mip chain's sum. Each is refused as too large, not wrapped around.
TEST(ImagingDDS, SizesThatOverflowAreRefused) {
  // Past the read limit, to the sizes themselves.
  const TImageReadLimitsScope NoLimit(UINT64_MAX);
  // 2^31 - 4, a multiple of 4 that still fits a signed 32-bit side. Squared and multiplied by 4
  // bytes a pixel it comes close to 2^64, far past what a signed 64-bit size can hold.
  const std::uint32_t Huge = 0x7FFFFFFC;
  const std::vector<std::pair<int, std::uint32_t>> Rgba = {{PFFlags, 0x41}, {Bits, 32}, {RMask, 0xFF0000},
                                                           {GMask, 0xFF00}, {BMask, 0xFF}, {AMask, 0xFF000000}};
  // Puts the shared RGBA words first, so a case's own words are applied later and would win over
  // them.
  auto With = [&](std::vector<std::pair<int, std::uint32_t>> AWords) {
    AWords.insert(AWords.begin(), Rgba.begin(), Rgba.end());
    return AWords;
  };
  struct {
    const char* What;
    std::vector<std::pair<int, std::uint32_t>> Words;
  } Cases[] = {
      {"pixels: width x height x bytes per pixel", With({{Width, Huge}, {Height, Huge}})},
      {"pitch from the header x height", With({{Flags, 0x100F}, {Width, 0x3FFFFFFF}, {Height, Huge}, {Pitch, 0xFFFFFFFF}})},
      {"padded rows of a mip chain", With({{Flags, 0x2100F}, {Width, Huge}, {Height, Huge}, {Mips, 2}})},
      {"volume slices", With({{Flags, 0x80100F}, {Width, Huge}, {Height, Huge}, {Depth, Huge}, {Caps2, 0x200000}})},
      {"compressed blocks", {{Width, Huge}, {Height, Huge}, {PFFlags, 0x4}, {FourCC, 0x35545844}}},
  };
  // In the pitch case a width of 0x3FFFFFFF makes a row of 0xFFFFFFFC bytes, just under the pitch
  // of 0xFFFFFFFF, so the pitch is not too short for the row and the product with the height is
  // what matters.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    TDDSFileFormat Dds;
    auto Header = DDSHeader({});
    std::uint32_t W[32];
    std::memcpy(W, Header.data(), 128);
    for (auto [I, V] : C.Words) W[I] = V;
    std::memcpy(Header.data(), W, 128);
    Header.resize(128 + 256, 0);
    TOwnedImages Out;
    try {
      LoadBytes(Dds, Header, Out);
      ADD_FAILURE() << "loaded";
    } catch (const EImagingError& E) {
      const std::string Message = E.what();
      // Either wording is accepted, since a header may be stopped by its computed size or by the
      // 256 bytes that are present. Comparing only the end allows any text in front.
      EXPECT_TRUE(Message.ends_with(": Image is too large") || Message.ends_with(": Unexpected end of image data"))
          << Message;
    }
    EXPECT_TRUE(Out.A.empty());
  }
}

TEST(ImagingDDS, SaveConversions) {
  struct {
    F Format;
    // The format found after loading the file again, which differs from Format in every case here.
    F Stored;
    // Expected header words. They share their names with the Word enumerators, so below C.FourCC
    // is the expected value and plain FourCC the index to read it from.
    std::uint32_t FourCC, PFFlags;
  } Cases[] = {
      {F::A16R16G16B16F, F::A16B16G16R16F, 113, 0x4}, {F::Index8, F::A8R8G8B8, 0, 0x41},
      {F::R16G16B16, F::A16B16G16R16, 36, 0x4},       {F::A16Gray16, F::A8Gray8, 0, 0x20001},
      {F::X5R1G1B1, F::X8R8G8B8, 0, 0x40},            {F::BTC, F::A8R8G8B8, 0, 0x41},
      {F::Gray32, F::Gray16, 0, 0x20000},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(GetFormatName(C.Format));
    TDDSFileFormat Dds;
    // The pixels are left unfilled because only the header words and the reloaded format are
    // compared.
    TOwnedImage I(4, 4, C.Format);
    TDynImageDataArray Arr{I.D};
    auto Bytes = SaveBytes(Dds, Arr);
    EXPECT_EQ(Word32(Bytes, FourCC), C.FourCC);
    EXPECT_EQ(Word32(Bytes, PFFlags), C.PFFlags);
    TOwnedImages Back;
    ASSERT_TRUE(LoadBytes(Dds, Bytes, Back));
    EXPECT_EQ(Back.A[0].Format, C.Stored);
  }
}

// Later levels are written in the first image's format and at their level's size.
TEST(ImagingDDS, LevelsFollowTheFirstImage) {
  // Saves three images of different formats and checks that the file holds 8 x 8, 4 x 4 and 2 x 2
  // levels at 4 bytes a pixel. The chain may stop before 1 x 1: three images come back, not four.
  TDDSFileFormat Dds;
  TOwnedImages Mixed;
  Mixed.A.resize(3);
  CreateImageData(8, 8, F::A8R8G8B8, Mixed.A[0]);
  CreateImageData(3, 3, F::Gray8, Mixed.A[1]);
  CreateImageData(2, 2, F::R5G6B5, Mixed.A[2]);
  // Nine bytes fill the 3 x 3 image with one grey, 100 or 0x64. Stretching an even area to 4 x 4
  // leaves the value alone, so the pixel checked below must be 0xFF646464.
  std::memset(Mixed.A[1].Bits, 100, 9);
  auto Bytes = SaveBytes(Dds, Mixed.A);
  EXPECT_EQ(Bytes.size(), 128u + 4u * (64 + 16 + 4));
  TOwnedImages Back;
  ASSERT_TRUE(LoadBytes(Dds, Bytes, Back));
  ASSERT_EQ(Back.A.size(), 3u);
  EXPECT_EQ(Back.A[1].Format, F::A8R8G8B8);
  EXPECT_EQ(Back.A[1].Width, 4);
  EXPECT_EQ(Pixel32(Back.A[1], 1, 1), 0xFF646464u);
}

// Pillow, an independent reader, sees the pixels we wrote.
TEST(ImagingDDS, PillowReadsOurFiles) {
  if (PillowPython().empty()) GTEST_SKIP() << "Pillow is not installed";
  struct TCase {
    F Format;
    // Largest difference allowed per channel: 0 for the uncompressed formats, 3 for the block
    // formats, where two decoders may round interpolated colours differently.
    int Tolerance;
    bool CheckAlpha;
  };
  // (X8R8G8B8 is left out: this reader takes every RGB file without alpha for 24 bits.)
  const TCase Cases[] = {{F::A8R8G8B8, 0, true}, {F::R8G8B8, 0, false}, {F::DXT1, 3, false},
                         {F::DXT3, 3, true},     {F::DXT5, 3, true},    {F::ATI1N, 3, false},
                         {F::ATI2N, 3, false},   {F::Gray8, 0, false}};
  TTempDir Dir;
  std::vector<std::string> Files;
  std::vector<std::unique_ptr<TOwnedImage>> Expected;
  for (const auto& C : Cases) {
    TDDSFileFormat Dds;
    // Both sides are multiples of 4, so converting to a block format does not enlarge the picture
    // and the sizes checked below hold for every case.
    TOwnedImage I(16, 8, F::A8R8G8B8);
    FillGradient(I.D);
    ASSERT_TRUE(ConvertImageData(I.D, C.Format));
    TDynImageDataArray Arr{I.D};
    Files.push_back(Dir.File(GetFormatName(C.Format) + ".dds"));
    ASSERT_TRUE(Dds.SaveToFile(Files.back(), Arr));
    // The reference is the converted image decoded by our own code, not the original gradient.
    // What compression loses is thus on both sides, and only differences between the two readers
    // count.
    Expected.push_back(std::make_unique<TOwnedImage>());
    CloneImageData(I.D, Expected.back()->D);
    ASSERT_TRUE(ConvertImageData(Expected.back()->D, F::A8R8G8B8));
  }
  std::vector<TDecoded> Decoded;
  ASSERT_TRUE(PillowDecodeRGBA(Files, Decoded));
  // Files, Expected, Decoded and Cases are matched by position, so the first loop must add exactly
  // one file and one reference for each case.
  for (std::size_t K = 0; K < Files.size(); ++K) {
    const TCase& C = Cases[K];
    SCOPED_TRACE(GetFormatName(C.Format));
    // Checked with ASSERT before the pixel loop, which indexes the decoded bytes as 16 x 8 pixels
    // of 4 bytes.
    ASSERT_EQ(Decoded[K].Width, 16);
    ASSERT_EQ(Decoded[K].Height, 8);
    for (int P = 0; P < 16 * 8; ++P) {
      TColor32Rec O;
      O.Color = Expected[K]->Pixels32()[P];
      const std::uint8_t* T = &Decoded[K].RGBA[static_cast<std::size_t>(P) * 4];
      ASSERT_NEAR(O.R, T[0], C.Tolerance) << P;
      if (C.Format == F::ATI1N) continue;  // one channel: the reader may spread it differently
      ASSERT_NEAR(O.G, T[1], C.Tolerance) << P;
      // Two channels: red and green have been compared by now, and blue and alpha are skipped.
      if (C.Format == F::ATI2N) continue;
      ASSERT_NEAR(O.B, T[2], C.Tolerance) << P;
      // Off for the formats without an alpha channel and also for DXT1, so its alpha is not
      // compared here.
      if (C.CheckAlpha) {
        ASSERT_NEAR(O.A, T[3], C.Tolerance) << P;
      }
    }
  }
}
