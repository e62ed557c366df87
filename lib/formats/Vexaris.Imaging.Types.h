#pragma once
// The records of the image library: one image, its pixel format and the colour records the
// pixel routines work with. Channels are kept in memory order B, G, R, A.
#include <bitset>
#include <cstdint>
#include <string_view>
#include <vector>

#include "rtl/Exceptions.h"

namespace Vexaris {

// Values index the format table; 0 is "no format", 1 the default format.
enum class TImageDataFormat : std::int32_t {
  Unknown = 0,
  Default = 1,
  Index8 = 10,
  Gray8 = 40,
  A8Gray8 = 41,
  Gray16 = 42,
  Gray32 = 43,
  Gray64 = 44,
  A16Gray16 = 45,
  X5R1G1B1 = 80,
  R3G3B2 = 81,
  R5G6B5 = 82,
  A1R5G5B5 = 83,
  A4R4G4B4 = 84,
  X1R5G5B5 = 85,
  X4R4G4B4 = 86,
  R8G8B8 = 87,
  A8R8G8B8 = 88,
  X8R8G8B8 = 89,
  R16G16B16 = 90,
  A16R16G16B16 = 91,
  B16G16R16 = 92,
  A16B16G16R16 = 93,
  R32F = 170,
  A32R32G32B32F = 171,
  A32B32G32R32F = 172,
  R16F = 173,
  A16R16G16B16F = 174,
  A16B16G16R16F = 175,
  DXT1 = 220,
  DXT3 = 221,
  DXT5 = 222,
  BTC = 223,
  ATI1N = 224,
  ATI2N = 225,
};

constexpr std::int32_t FormatTableSize = 226;

// A set over the format values 0..231.
class TImageFormats {
public:
  TImageFormats() = default;
  TImageFormats(std::initializer_list<TImageDataFormat> AFormats) {
    for (auto F : AFormats) Include(F);
  }
  void Include(TImageDataFormat AFormat) {
    auto V = static_cast<std::int32_t>(AFormat);
    if (V >= 0 && V < 232) FBits.set(static_cast<std::size_t>(V));
  }
  bool Contains(TImageDataFormat AFormat) const {
    auto V = static_cast<std::int32_t>(AFormat);
    return V >= 0 && V < 232 && FBits.test(static_cast<std::size_t>(V));
  }
  bool Empty() const { return FBits.none(); }

private:
  std::bitset<232> FBits;
};

#pragma pack(push, 1)
struct TColor24Rec {
  union {
    struct {
      std::uint8_t B, G, R;
    };
    std::uint8_t Channels[3];
  };
};

struct TColor32Rec {
  union {
    std::uint32_t Color;  // 0xAARRGGBB
    struct {
      std::uint8_t B, G, R, A;
    };
    std::uint8_t Channels[4];
    TColor24Rec Color24Rec;
  };
};

struct TColor64Rec {
  std::uint16_t B = 0, G = 0, R = 0, A = 0;
};

struct TColorFPRec {
  union {
    struct {
      float B, G, R, A;
    };
    float Channels[4];
  };
};
#pragma pack(pop)

static_assert(sizeof(TColor24Rec) == 3 && sizeof(TColor32Rec) == 4 && sizeof(TColorFPRec) == 16);

using PPalette32 = TColor32Rec*;

// One image. A plain value record: copying it shares the memory; the image operations own
// Bits and Palette.
struct TImageData {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  TImageDataFormat Format = TImageDataFormat::Unknown;
  std::int32_t Size = 0;
  void* Bits = nullptr;
  PPalette32 Palette = nullptr;
};

using TDynImageDataArray = std::vector<TImageData>;

struct TPackedPixelLayout {
  std::uint8_t ABits = 0, RBits = 0, GBits = 0, BBits = 0;
  std::uint32_t AMask = 0, RMask = 0, GMask = 0, BMask = 0;
  std::uint8_t AShift = 0, RShift = 0, GShift = 0, BShift = 0;
  std::uint8_t ADiv = 1, RDiv = 1, GDiv = 1, BDiv = 1;
};

struct TImageDataFormatInfo;

// Sizes are computed in 64 bits so that no dimensions can overflow them.
using TFormatDataSizeFunc = std::int64_t (*)(TImageDataFormat AFormat, std::int32_t AWidth, std::int32_t AHeight);
using TFormatAdjustSizeFunc = void (*)(TImageDataFormat AFormat, std::int32_t& AWidth, std::int32_t& AHeight);
using TReadPixel32Func = std::uint32_t (*)(const void* APixel, const TImageDataFormatInfo* AInfo, const TColor32Rec* APalette);
using TReadPixelFPFunc = TColorFPRec (*)(const void* APixel, const TImageDataFormatInfo* AInfo, const TColor32Rec* APalette);
using TWritePixel32Func = void (*)(void* APixel, const TImageDataFormatInfo* AInfo, const TColor32Rec* APalette, std::uint32_t AColor);
using TWritePixelFPFunc = void (*)(void* APixel, const TImageDataFormatInfo* AInfo, const TColor32Rec* APalette, const TColorFPRec& AColor);

struct TImageDataFormatInfo {
  TImageDataFormat Format = TImageDataFormat::Unknown;
  std::string_view Name;
  std::int32_t BytesPerPixel = 0;
  std::int32_t ChannelCount = 0;
  std::int32_t PaletteSize = 0;
  bool IsGray = false;
  bool HasAlpha = false;
  bool IsFloat = false;
  bool IsPacked = false;
  bool IsSwappedRB = false;
  TImageDataFormat SwappedRBFormat = TImageDataFormat::Unknown;
  bool IsIndexed = false;
  bool IsCompressed = false;
  const TPackedPixelLayout* Layout = nullptr;
  TFormatDataSizeFunc DataSizeFunc = nullptr;
  TFormatAdjustSizeFunc AdjustSizeFunc = nullptr;
  TReadPixel32Func ReadPixel32 = nullptr;
  TReadPixelFPFunc ReadPixelFP = nullptr;
  TWritePixel32Func WritePixel32 = nullptr;
  TWritePixelFPFunc WritePixelFP = nullptr;
  TImageDataFormat DecodedFormat = TImageDataFormat::Unknown;
};

// Largest pixel buffer of one image. Size is a 32-bit field, and a crafted header must not
// be able to ask for more.
constexpr std::int64_t MaxImageDataSize = 0x7FFFFFFF;

// Sizes computed from a file's header (sides, pitches, depths, mip chains) in overflow-checked
// arithmetic: a product or sum that does not fit, or a negative term, comes out as
// OversizedImage, which every caller refuses as too large.
constexpr std::int64_t OversizedImage = INT64_MAX;
constexpr std::int64_t CheckedSizeProduct(std::int64_t A, std::int64_t B, std::int64_t C = 1) {
  std::int64_t AB = 0, ABC = 0;
  if (A < 0 || B < 0 || C < 0 || __builtin_mul_overflow(A, B, &AB) || __builtin_mul_overflow(AB, C, &ABC))
    return OversizedImage;
  return ABC;
}
constexpr std::int64_t CheckedSizeSum(std::int64_t A, std::int64_t B) {
  std::int64_t Sum = 0;
  if (A < 0 || B < 0 || __builtin_add_overflow(A, B, &Sum)) return OversizedImage;
  return Sum;
}

// Errors of the image library.
VEXARIS_DECLARE_EXCEPTION(EImagingError, Exception);
// Broken preconditions of the image library's operations (checked in every build).
VEXARIS_DECLARE_EXCEPTION(EImagingAssertion, Exception);

}  // namespace Vexaris
