// The format table: descriptors, packed layouts, data sizes and the 8-bit, 32-bit and float
// pixel sets. The scaling and rounding rules are bit-exact: stored files and callers compare
// pixels byte for byte.
#include "Vexaris.Imaging.Formats.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "Vexaris.Imaging.FormatsInternal.h"
#include "Vexaris.Imaging.h"

namespace Vexaris {

namespace {

using F = TImageDataFormat;

// Infos and Present are indexed by the numeric format value. The packed layouts live in the same
// object because descriptors keep pointers to them, so a copied table would still point into the
// original one.
struct TFormatTable {
  std::array<TImageDataFormatInfo, FormatTableSize> Infos{};
  std::array<bool, FormatTableSize> Present{};
  TPackedPixelLayout X5R1G1B1, R3G3B2, R5G6B5, A1R5G5B5, A4R4G4B4, X1R5G5B5, X4R4G4B4;
  TFormatTable();
};


// ---- the 8-bit, 32-bit and float pixel sets ----

std::uint32_t Read32Bit8(const void* APixel, const TImageDataFormatInfo* AInfo, const TColor32Rec*) {
  auto P = static_cast<const std::uint8_t*>(APixel);
  if (AInfo->IsGray) {
    std::uint32_t A = AInfo->HasAlpha ? P[1] : 255u;
    // The multiplication repeats the gray byte in the three colour positions: 0x80 becomes
    // 0x808080, and full alpha makes it 0xFF808080.
    return P[0] * 0x010101u + (A << 24);
  }
  // Bytes are stored blue, green, red, and alpha is forced to opaque. A fourth byte, as in
  // X8R8G8B8, is not read.
  return 0xFF000000u | (std::uint32_t(P[2]) << 16) | (std::uint32_t(P[1]) << 8) | P[0];
}

// The gray value comes from the weighted colour alone, and alpha is dropped unless the format
// stores it. For X8R8G8B8 only three bytes are written, so the fourth keeps its previous content.
void Write32Bit8(void* APixel, const TImageDataFormatInfo* AInfo, const TColor32Rec*, std::uint32_t AColor) {
  auto P = static_cast<std::uint8_t*>(APixel);
  TColor32Rec C;
  C.Color = AColor;
  if (AInfo->IsGray) {
    if (AInfo->HasAlpha) P[1] = C.A;
    P[0] = static_cast<std::uint8_t>(RoundEven(GrayWeight(C.R, C.G, C.B)));
    return;
  }
  P[0] = C.B;
  P[1] = C.G;
  P[2] = C.R;
}

TColorFPRec ReadFPBit8(const void* APixel, const TImageDataFormatInfo* AInfo, const TColor32Rec*) {
  auto P = static_cast<const std::uint8_t*>(APixel);
  TColorFPRec C;
  if (AInfo->IsGray) {
    // A format without alpha reads as fully opaque, matching the 255 used by Read32Bit8.
    C.A = AInfo->HasAlpha ? MulInv255(P[1]) : 1.0f;
    C.B = C.G = C.R = MulInv255(P[0]);
  } else {
    C.A = 1.0f;
    C.B = MulInv255(P[0]);
    C.G = MulInv255(P[1]);
    C.R = MulInv255(P[2]);
  }
  return C;
}

// Colours are scaled by 255 before being stored, so 0.2 becomes 51. Gray is weighted while still
// in floating point, which leaves a single rounding at the end.
void WriteFPBit8(void* APixel, const TImageDataFormatInfo* AInfo, const TColor32Rec*, const TColorFPRec& AColor) {
  auto P = static_cast<std::uint8_t*>(APixel);
  if (AInfo->IsGray) {
    if (AInfo->HasAlpha) P[1] = ClampRoundByte(double(AColor.A) * 255.0);
    P[0] = ClampRoundByte(GrayWeight(AColor.R, AColor.G, AColor.B) * 255.0);
    return;
  }
  P[0] = ClampRoundByte(double(AColor.B) * 255.0);
  P[1] = ClampRoundByte(double(AColor.G) * 255.0);
  P[2] = ClampRoundByte(double(AColor.R) * 255.0);
}

// The stored pixel already has the layout of the 32-bit colour, so it moves as one word with its
// alpha, and the descriptor is not needed.
std::uint32_t Read32Bit32(const void* APixel, const TImageDataFormatInfo*, const TColor32Rec*) { return Load32(APixel); }
void Write32Bit32(void* APixel, const TImageDataFormatInfo*, const TColor32Rec*, std::uint32_t AColor) {
  Store32(APixel, AColor);
}
TColorFPRec ReadFPBit32(const void* APixel, const TImageDataFormatInfo*, const TColor32Rec*) {
  auto P = static_cast<const std::uint8_t*>(APixel);
  TColorFPRec C;
  for (int I = 0; I < 4; ++I) C.Channels[I] = MulInv255(P[I]);
  return C;
}
void WriteFPBit32(void* APixel, const TImageDataFormatInfo*, const TColor32Rec*, const TColorFPRec& AColor) {
  auto P = static_cast<std::uint8_t*>(APixel);
  for (int I = 0; I < 4; ++I) P[I] = ClampRoundByte(double(AColor.Channels[I]) * 255.0);
}

// Drops the palette argument so that ReadFloatPixel fits the signature of the descriptor's
// function pointer.
TColorFPRec ReadFPFloat(const void* APixel, const TImageDataFormatInfo* AInfo, const TColor32Rec*) {
  return ReadFloatPixel(APixel, AInfo);
}
void WriteFPFloat(void* APixel, const TImageDataFormatInfo* AInfo, const TColor32Rec*, const TColorFPRec& AColor) {
  WriteFloatPixel(APixel, AInfo, AColor);
}

// Selects which group of pixel functions Add installs. None is used for the block formats, where a
// pixel has no bytes of its own to read or write.
enum class TRoutines { None, Generic, Bit8, Bit32, Float };

// Fills the table slot of one format. The name and the layout are kept by reference, not copied,
// so they must live as long as the table; the constructor passes string literals and its own
// members.
void Add(TFormatTable& T, F AFormat, std::string_view AName, std::int32_t ABytes, std::int32_t AChannels,
         TRoutines ARoutines, std::initializer_list<int> AFlags = {}, F ASwapped = F::Unknown,
         const TPackedPixelLayout* ALayout = nullptr, F ADecoded = F::Unknown) {
  // Flags arrive as plain integers, so this list must keep the same order as the one in the
  // constructor. Alpha, for example, is 1 in both.
  enum { Gray, Alpha, Float, Packed, Swapped, Indexed, Compressed };
  auto& I = T.Infos[static_cast<std::size_t>(AFormat)];
  I = TImageDataFormatInfo{};
  I.Format = AFormat;
  I.Name = AName;
  I.BytesPerPixel = ABytes;
  I.ChannelCount = AChannels;
  for (int Flag : AFlags) {
    switch (Flag) {
      case Gray: I.IsGray = true; break;
      case Alpha: I.HasAlpha = true; break;
      case Float: I.IsFloat = true; break;
      case Packed: I.IsPacked = true; break;
      case Swapped: I.IsSwappedRB = true; break;
      case Indexed: I.IsIndexed = true; break;
      case Compressed: I.IsCompressed = true; break;
    }
  }
  // A one-byte index can address 256 entries.
  if (I.IsIndexed) I.PaletteSize = 256;
  I.SwappedRBFormat = ASwapped;
  I.Layout = ALayout;
  I.DecodedFormat = ADecoded;
  // Block formats get sizes based on 4x4 blocks and dimensions that are rounded up. BTC has its
  // own size function because it takes half the space of the smallest formats handled by
  // BlockDataSize.
  if (I.IsCompressed) {
    I.DataSizeFunc = AFormat == F::BTC ? BTCDataSize : BlockDataSize;
    I.AdjustSizeFunc = RoundDimensionsTo4;
  } else {
    I.DataSizeFunc = PlainDataSize;
    I.AdjustSizeFunc = KeepDimensions;
  }
  switch (ARoutines) {
    case TRoutines::None: break;
    case TRoutines::Generic:
      I.ReadPixel32 = GenericReadPixel32;
      I.ReadPixelFP = GenericReadPixelFP;
      I.WritePixel32 = GenericWritePixel32;
      I.WritePixelFP = GenericWritePixelFP;
      break;
    case TRoutines::Bit8:
      I.ReadPixel32 = Read32Bit8;
      I.ReadPixelFP = ReadFPBit8;
      I.WritePixel32 = Write32Bit8;
      I.WritePixelFP = WriteFPBit8;
      break;
    case TRoutines::Bit32:
      I.ReadPixel32 = Read32Bit32;
      I.ReadPixelFP = ReadFPBit32;
      I.WritePixel32 = Write32Bit32;
      I.WritePixelFP = WriteFPBit32;
      break;
    case TRoutines::Float:
      // Only floating-point access is direct here; 32-bit colours still go through the generic
      // functions.
      I.ReadPixel32 = GenericReadPixel32;
      I.ReadPixelFP = ReadFPFloat;
      I.WritePixel32 = GenericWritePixel32;
      I.WritePixelFP = WriteFPFloat;
      break;
  }
  // FindFormatInfo accepts only slots marked here, so enum values that were never added are
  // reported as unknown.
  T.Present[static_cast<std::size_t>(AFormat)] = true;
}

TFormatTable::TFormatTable() {
  enum { Gray, Alpha, Float, Packed, Swapped, Indexed, Compressed };
  // Zero alpha bits give an empty alpha mask, and any bits above the red field belong to no
  // channel. Here the three channels take up only the lowest three bits of the byte.
  X5R1G1B1 = MakePackedLayout(0, 1, 1, 1);
  R3G3B2 = MakePackedLayout(0, 3, 3, 2);
  R5G6B5 = MakePackedLayout(0, 5, 6, 5);
  A1R5G5B5 = MakePackedLayout(1, 5, 5, 5);
  A4R4G4B4 = MakePackedLayout(4, 4, 4, 4);
  X1R5G5B5 = MakePackedLayout(0, 5, 5, 5);
  X4R4G4B4 = MakePackedLayout(0, 4, 4, 4);
  auto& T = *this;
  using R = TRoutines;
  Add(T, F::Index8, "Index8", 1, 1, R::Generic, {Alpha, Indexed});
  Add(T, F::Gray8, "Gray8", 1, 1, R::Bit8, {Gray});
  Add(T, F::A8Gray8, "A8Gray8", 2, 2, R::Bit8, {Gray, Alpha});
  Add(T, F::Gray16, "Gray16", 2, 1, R::Generic, {Gray});
  Add(T, F::Gray32, "Gray32", 4, 1, R::Generic, {Gray});
  Add(T, F::Gray64, "Gray64", 8, 1, R::Generic, {Gray});
  Add(T, F::A16Gray16, "A16Gray16", 4, 2, R::Generic, {Gray, Alpha});
  Add(T, F::X5R1G1B1, "X5R1G1B1", 1, 3, R::Generic, {Packed}, F::Unknown, &X5R1G1B1);
  Add(T, F::R3G3B2, "R3G3B2", 1, 3, R::Generic, {Packed}, F::Unknown, &R3G3B2);
  Add(T, F::R5G6B5, "R5G6B5", 2, 3, R::Generic, {Packed}, F::Unknown, &R5G6B5);
  Add(T, F::A1R5G5B5, "A1R5G5B5", 2, 4, R::Generic, {Alpha, Packed}, F::Unknown, &A1R5G5B5);
  Add(T, F::A4R4G4B4, "A4R4G4B4", 2, 4, R::Generic, {Alpha, Packed}, F::Unknown, &A4R4G4B4);
  Add(T, F::X1R5G5B5, "X1R5G5B5", 2, 3, R::Generic, {Packed}, F::Unknown, &X1R5G5B5);
  Add(T, F::X4R4G4B4, "X4R4G4B4", 2, 3, R::Generic, {Packed}, F::Unknown, &X4R4G4B4);
  Add(T, F::R8G8B8, "R8G8B8", 3, 3, R::Bit8);
  Add(T, F::A8R8G8B8, "A8R8G8B8", 4, 4, R::Bit32, {Alpha});
  // Four bytes but three channels: the Bit8 functions step over the last byte, while A8R8G8B8
  // above treats it as alpha.
  Add(T, F::X8R8G8B8, "X8R8G8B8", 4, 3, R::Bit8);
  // Formats with a red and blue swapped twin name each other through SwappedRBFormat, so both
  // entries of a pair must be changed together.
  Add(T, F::R16G16B16, "R16G16B16", 6, 3, R::Generic, {}, F::B16G16R16);
  Add(T, F::A16R16G16B16, "A16R16G16B16", 8, 4, R::Generic, {Alpha}, F::A16B16G16R16);
  Add(T, F::B16G16R16, "B16G16R16", 6, 3, R::Generic, {Swapped}, F::R16G16B16);
  Add(T, F::A16B16G16R16, "A16B16G16R16", 8, 4, R::Generic, {Alpha, Swapped}, F::A16R16G16B16);
  Add(T, F::R32F, "R32F", 4, 1, R::Float, {Float});
  Add(T, F::A32R32G32B32F, "A32R32G32B32F", 16, 4, R::Float, {Alpha, Float}, F::A32B32G32R32F);
  Add(T, F::A32B32G32R32F, "A32B32G32R32F", 16, 4, R::Float, {Alpha, Float, Swapped}, F::A32R32G32B32F);
  Add(T, F::R16F, "R16F", 2, 1, R::Generic, {Float});
  Add(T, F::A16R16G16B16F, "A16R16G16B16F", 8, 4, R::Generic, {Alpha, Float}, F::A16B16G16R16F);
  Add(T, F::A16B16G16R16F, "A16B16G16R16F", 8, 4, R::Generic, {Alpha, Float, Swapped}, F::A16R16G16B16F);
  // Block formats have 0 bytes per pixel, so their size must come from DataSizeFunc and not from a
  // multiplication by pixel size. The last argument names the plain format tied to the decoded
  // pixels.
  Add(T, F::DXT1, "DXT1", 0, 4, R::None, {Alpha, Compressed}, F::Unknown, nullptr, F::A8R8G8B8);
  Add(T, F::DXT3, "DXT3", 0, 4, R::None, {Alpha, Compressed}, F::Unknown, nullptr, F::A8R8G8B8);
  Add(T, F::DXT5, "DXT5", 0, 4, R::None, {Alpha, Compressed}, F::Unknown, nullptr, F::A8R8G8B8);
  Add(T, F::BTC, "BTC", 0, 1, R::None, {Compressed}, F::Unknown, nullptr, F::Gray8);
  Add(T, F::ATI1N, "ATI1N", 0, 1, R::None, {Compressed}, F::Unknown, nullptr, F::Gray8);
  Add(T, F::ATI2N, "ATI2N", 0, 2, R::None, {Compressed}, F::Unknown, nullptr, F::A8R8G8B8);
  // Value 1 is the default format: it shares the A8R8G8B8 descriptor.
  Infos[1] = Infos[static_cast<std::size_t>(F::A8R8G8B8)];
  // The descriptor was copied whole, so looking up value 1 returns a record whose Format field
  // says A8R8G8B8. The copy has to come after that format was added.
  Present[1] = true;
}

const TFormatTable& Table() {
  // Built on first use and only once, even with several threads, so static initialisers elsewhere
  // can look up formats. The single instance also keeps the layout pointers valid.
  static const TFormatTable Instance;
  return Instance;
}

}  // namespace

// ---- format table ----

const TImageDataFormatInfo* FindFormatInfo(TImageDataFormat AFormat) {
  // The signed value is checked at both ends before it is used as an index, so an arbitrary number
  // cast to the enum gives nullptr rather than a read outside the arrays.
  auto V = static_cast<std::int32_t>(AFormat);
  if (V < 0 || V >= FormatTableSize || !Table().Present[static_cast<std::size_t>(V)]) return nullptr;
  return &Table().Infos[static_cast<std::size_t>(V)];
}

bool IsFormatValid(TImageDataFormat AFormat) { return FindFormatInfo(AFormat) != nullptr; }

bool GetFormatInfo(TImageDataFormat AFormat, TImageDataFormatInfo& AInfo) {
  auto Info = FindFormatInfo(AFormat);
  // The output is overwritten on failure too, so no fields from an earlier lookup remain.
  AInfo = Info ? *Info : TImageDataFormatInfo{};
  return Info != nullptr;
}

std::string GetFormatName(TImageDataFormat AFormat) {
  auto Info = FindFormatInfo(AFormat);
  return Info ? std::string(Info->Name) : std::string("Unknown and unsupported format");
}

// Stacks the fields upwards from bit 0: blue, green, red, alpha. For 0, 3, 3, 2 the shifts are 0,
// 2, 5 and 8, the masks 0x03, 0x1C, 0xE0 and 0, and the divisors 3, 7, 7 and 1.
TPackedPixelLayout MakePackedLayout(std::uint8_t ABits, std::uint8_t RBits, std::uint8_t GBits, std::uint8_t BBits) {
  auto Mask = [](std::uint8_t Bits, std::uint8_t Shift) { return ((1u << Bits) - 1u) << Shift; };
  // The divisor is the largest value of the field. An absent channel gets 1 so that dividing by it
  // stays defined.
  auto Div = [](std::uint8_t Bits) { return Bits == 0 ? std::uint8_t(1) : std::uint8_t((1u << Bits) - 1u); };
  TPackedPixelLayout L;
  L.ABits = ABits;
  L.RBits = RBits;
  L.GBits = GBits;
  L.BBits = BBits;
  L.BShift = 0;
  L.GShift = BBits;
  L.RShift = static_cast<std::uint8_t>(GBits + BBits);
  L.AShift = static_cast<std::uint8_t>(RBits + GBits + BBits);
  L.AMask = Mask(ABits, L.AShift);
  L.RMask = Mask(RBits, L.RShift);
  L.GMask = Mask(GBits, L.GShift);
  L.BMask = Mask(BBits, L.BShift);
  L.ADiv = Div(ABits);
  L.RDiv = Div(RBits);
  L.GDiv = Div(GBits);
  L.BDiv = Div(BBits);
  return L;
}

// Rows are counted without padding, and an unknown format has size 0.
std::int64_t PlainDataSize(TImageDataFormat AFormat, std::int32_t AWidth, std::int32_t AHeight) {
  auto Info = FindFormatInfo(AFormat);
  if (!Info) return 0;
  return CheckedSizeProduct(AWidth, AHeight, Info->BytesPerPixel);
}

namespace {
// Widening to 64 bits first keeps the addition from overflowing: 0x7FFFFFFF rounds up to
// 2147483648, which does not fit in 32 bits.
std::int64_t RoundUp4(std::int32_t V) { return (std::int64_t(V) + 3) / 4 * 4; }
}  // namespace

std::int64_t BlockDataSize(TImageDataFormat AFormat, std::int32_t AWidth, std::int32_t AHeight) {
  const std::int64_t Pixels = CheckedSizeProduct(RoundUp4(AWidth), RoundUp4(AHeight));
  // The oversize marker has to leave before the halving below, or it would turn into what looks
  // like a real size. A 5x5 DXT1 image counts as 8x8 = 64 pixels and takes 32 bytes; DXT5 takes
  // 64.
  if (Pixels == OversizedImage) return Pixels;
  if (AFormat == TImageDataFormat::DXT1 || AFormat == TImageDataFormat::ATI1N) return Pixels / 2;
  return Pixels;
}

// Four pixels share one byte, so a 4x4 block takes 4 bytes and a 5x5 image, rounded to 8x8, takes
// 16.
std::int64_t BTCDataSize(TImageDataFormat, std::int32_t AWidth, std::int32_t AHeight) {
  const std::int64_t Pixels = CheckedSizeProduct(RoundUp4(AWidth), RoundUp4(AHeight));
  return Pixels == OversizedImage ? Pixels : Pixels / 4;
}

// Gives plain formats a working AdjustSizeFunc, so callers need no separate case for them.
void KeepDimensions(TImageDataFormat, std::int32_t&, std::int32_t&) {}

void RoundDimensionsTo4(TImageDataFormat, std::int32_t& AWidth, std::int32_t& AHeight) {
  // Dimensions near the 32-bit limit cannot round up; they stay and fail the size check.
  if (AWidth > 0 && AWidth <= 0x7FFFFFFC) AWidth = (AWidth + 3) / 4 * 4;
  // 0x7FFFFFFC is the largest multiple of 4 in a signed 32-bit integer; above it, adding 3 would
  // overflow. Zero and negative values are left as they are.
  if (AHeight > 0 && AHeight <= 0x7FFFFFFC) AHeight = (AHeight + 3) / 4 * 4;
}

}  // namespace Vexaris
