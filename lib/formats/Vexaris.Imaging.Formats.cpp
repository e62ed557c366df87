// The format table and the pixel routines of every plain format. The scaling and rounding
// rules are bit-exact: stored files and callers compare pixels byte for byte.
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

struct TFormatTable {
  std::array<TImageDataFormatInfo, FormatTableSize> Infos{};
  std::array<bool, FormatTableSize> Present{};
  TPackedPixelLayout X5R1G1B1, R3G3B2, R5G6B5, A1R5G5B5, A4R4G4B4, X1R5G5B5, X4R4G4B4;
  TFormatTable();
};

std::uint16_t Load16(const void* P) {
  std::uint16_t V;
  std::memcpy(&V, P, 2);
  return V;
}
void Store16(void* P, std::uint16_t V) { std::memcpy(P, &V, 2); }
std::uint32_t Load32(const void* P) {
  std::uint32_t V;
  std::memcpy(&V, P, 4);
  return V;
}
void Store32(void* P, std::uint32_t V) { std::memcpy(P, &V, 4); }

// ---- the 8-bit, 32-bit and float pixel sets ----

std::uint32_t Read32Bit8(const void* APixel, const TImageDataFormatInfo* AInfo, const TColor32Rec*) {
  auto P = static_cast<const std::uint8_t*>(APixel);
  if (AInfo->IsGray) {
    std::uint32_t A = AInfo->HasAlpha ? P[1] : 255u;
    return P[0] * 0x010101u + (A << 24);
  }
  return 0xFF000000u | (std::uint32_t(P[2]) << 16) | (std::uint32_t(P[1]) << 8) | P[0];
}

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

TColorFPRec ReadFPFloat(const void* APixel, const TImageDataFormatInfo* AInfo, const TColor32Rec*) {
  return ReadFloatPixel(APixel, AInfo);
}
void WriteFPFloat(void* APixel, const TImageDataFormatInfo* AInfo, const TColor32Rec*, const TColorFPRec& AColor) {
  WriteFloatPixel(APixel, AInfo, AColor);
}

enum class TRoutines { None, Generic, Bit8, Bit32, Float };

void Add(TFormatTable& T, F AFormat, std::string_view AName, std::int32_t ABytes, std::int32_t AChannels,
         TRoutines ARoutines, std::initializer_list<int> AFlags = {}, F ASwapped = F::Unknown,
         const TPackedPixelLayout* ALayout = nullptr, F ADecoded = F::Unknown) {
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
  if (I.IsIndexed) I.PaletteSize = 256;
  I.SwappedRBFormat = ASwapped;
  I.Layout = ALayout;
  I.DecodedFormat = ADecoded;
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
      I.ReadPixel32 = GenericReadPixel32;
      I.ReadPixelFP = ReadFPFloat;
      I.WritePixel32 = GenericWritePixel32;
      I.WritePixelFP = WriteFPFloat;
      break;
  }
  T.Present[static_cast<std::size_t>(AFormat)] = true;
}

TFormatTable::TFormatTable() {
  enum { Gray, Alpha, Float, Packed, Swapped, Indexed, Compressed };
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
  Add(T, F::X8R8G8B8, "X8R8G8B8", 4, 3, R::Bit8);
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
  Add(T, F::DXT1, "DXT1", 0, 4, R::None, {Alpha, Compressed}, F::Unknown, nullptr, F::A8R8G8B8);
  Add(T, F::DXT3, "DXT3", 0, 4, R::None, {Alpha, Compressed}, F::Unknown, nullptr, F::A8R8G8B8);
  Add(T, F::DXT5, "DXT5", 0, 4, R::None, {Alpha, Compressed}, F::Unknown, nullptr, F::A8R8G8B8);
  Add(T, F::BTC, "BTC", 0, 1, R::None, {Compressed}, F::Unknown, nullptr, F::Gray8);
  Add(T, F::ATI1N, "ATI1N", 0, 1, R::None, {Compressed}, F::Unknown, nullptr, F::Gray8);
  Add(T, F::ATI2N, "ATI2N", 0, 2, R::None, {Compressed}, F::Unknown, nullptr, F::A8R8G8B8);
  // Value 1 is the default format: it shares the A8R8G8B8 descriptor.
  Infos[1] = Infos[static_cast<std::size_t>(F::A8R8G8B8)];
  Present[1] = true;
}

const TFormatTable& Table() {
  static const TFormatTable Instance;
  return Instance;
}

}  // namespace

// ---- format table ----

const TImageDataFormatInfo* FindFormatInfo(TImageDataFormat AFormat) {
  auto V = static_cast<std::int32_t>(AFormat);
  if (V < 0 || V >= FormatTableSize || !Table().Present[static_cast<std::size_t>(V)]) return nullptr;
  return &Table().Infos[static_cast<std::size_t>(V)];
}

bool IsFormatValid(TImageDataFormat AFormat) { return FindFormatInfo(AFormat) != nullptr; }

bool GetFormatInfo(TImageDataFormat AFormat, TImageDataFormatInfo& AInfo) {
  auto Info = FindFormatInfo(AFormat);
  AInfo = Info ? *Info : TImageDataFormatInfo{};
  return Info != nullptr;
}

std::string GetFormatName(TImageDataFormat AFormat) {
  auto Info = FindFormatInfo(AFormat);
  return Info ? std::string(Info->Name) : std::string("Unknown and unsupported format");
}

TPackedPixelLayout MakePackedLayout(std::uint8_t ABits, std::uint8_t RBits, std::uint8_t GBits, std::uint8_t BBits) {
  auto Mask = [](std::uint8_t Bits, std::uint8_t Shift) { return ((1u << Bits) - 1u) << Shift; };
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

std::int64_t PlainDataSize(TImageDataFormat AFormat, std::int32_t AWidth, std::int32_t AHeight) {
  auto Info = FindFormatInfo(AFormat);
  if (!Info) return 0;
  return std::int64_t(AWidth) * AHeight * Info->BytesPerPixel;
}

namespace {
std::int64_t RoundUp4(std::int32_t V) { return (std::int64_t(V) + 3) / 4 * 4; }
}  // namespace

std::int64_t BlockDataSize(TImageDataFormat AFormat, std::int32_t AWidth, std::int32_t AHeight) {
  std::int64_t Pixels = RoundUp4(AWidth) * RoundUp4(AHeight);
  if (AFormat == TImageDataFormat::DXT1 || AFormat == TImageDataFormat::ATI1N) return Pixels / 2;
  return Pixels;
}

std::int64_t BTCDataSize(TImageDataFormat, std::int32_t AWidth, std::int32_t AHeight) {
  return RoundUp4(AWidth) * RoundUp4(AHeight) / 4;
}

void KeepDimensions(TImageDataFormat, std::int32_t&, std::int32_t&) {}

void RoundDimensionsTo4(TImageDataFormat, std::int32_t& AWidth, std::int32_t& AHeight) {
  // Dimensions near the 32-bit limit cannot round up; they stay and fail the size check.
  if (AWidth > 0 && AWidth <= 0x7FFFFFFC) AWidth = (AWidth + 3) / 4 * 4;
  if (AHeight > 0 && AHeight <= 0x7FFFFFFC) AHeight = (AHeight + 3) / 4 * 4;
}

// ---- primitives ----

void CopyPixel(const void* ASrc, void* ADest, std::int32_t ABytes) {
  switch (ABytes) {
    case 1: case 2: case 3: case 4: case 6: case 8: case 16:
      std::memcpy(ADest, ASrc, static_cast<std::size_t>(ABytes));
      break;
    default: break;
  }
}

TColor64Rec ReadColor64(const void* APixel, const TImageDataFormatInfo* AInfo) {
  auto P = static_cast<const std::uint8_t*>(APixel);
  TColor64Rec C;
  switch (AInfo->BytesPerPixel) {
    case 1:
    case 2: {
      std::uint32_t V = AInfo->BytesPerPixel == 1 ? P[0] : Load16(P);
      const TPackedPixelLayout* L = AInfo->Layout;
      if (!L) break;
      auto Ch = [V](std::uint32_t Mask, std::uint8_t Shift, std::uint8_t Div) {
        std::uint8_t B = static_cast<std::uint8_t>(((V & Mask) >> Shift) * 255u / Div);
        return static_cast<std::uint16_t>(B * 256u);
      };
      C.A = Ch(L->AMask, L->AShift, L->ADiv);
      C.R = Ch(L->RMask, L->RShift, L->RDiv);
      C.G = Ch(L->GMask, L->GShift, L->GDiv);
      C.B = Ch(L->BMask, L->BShift, L->BDiv);
      break;
    }
    case 3:
    case 4:
      C.B = static_cast<std::uint16_t>(P[0] * 65535u / 255u);
      C.G = static_cast<std::uint16_t>(P[1] * 65535u / 255u);
      C.R = static_cast<std::uint16_t>(P[2] * 65535u / 255u);
      if (AInfo->BytesPerPixel == 4) C.A = static_cast<std::uint16_t>(P[3] * 65535u / 255u);
      break;
    case 6:
      C.B = Load16(P);
      C.G = Load16(P + 2);
      C.R = Load16(P + 4);
      break;
    case 8:
      C.B = Load16(P);
      C.G = Load16(P + 2);
      C.R = Load16(P + 4);
      C.A = Load16(P + 6);
      break;
    default: break;
  }
  if (!AInfo->HasAlpha) C.A = 65535;
  if (AInfo->IsSwappedRB) std::swap(C.R, C.B);
  return C;
}

void WriteColor64(void* APixel, const TImageDataFormatInfo* AInfo, TColor64Rec AColor) {
  auto P = static_cast<std::uint8_t*>(APixel);
  if (AInfo->IsSwappedRB) std::swap(AColor.R, AColor.B);
  switch (AInfo->BytesPerPixel) {
    case 1:
    case 2: {
      const TPackedPixelLayout* L = AInfo->Layout;
      if (!L) break;
      auto Ch = [](std::uint16_t V, std::uint8_t Bits, std::uint8_t Shift) {
        return (((std::uint32_t(V) >> 8) * (1u << Bits) / 256u) << Shift);
      };
      std::uint32_t V = Ch(AColor.A, L->ABits, L->AShift) | Ch(AColor.R, L->RBits, L->RShift) |
                        Ch(AColor.G, L->GBits, L->GShift) | Ch(AColor.B, L->BBits, L->BShift);
      if (AInfo->BytesPerPixel == 1)
        P[0] = static_cast<std::uint8_t>(V);
      else
        Store16(P, static_cast<std::uint16_t>(V));
      break;
    }
    case 3:
    case 4:
      P[0] = static_cast<std::uint8_t>(AColor.B * 255u / 65535u);
      P[1] = static_cast<std::uint8_t>(AColor.G * 255u / 65535u);
      P[2] = static_cast<std::uint8_t>(AColor.R * 255u / 65535u);
      if (AInfo->BytesPerPixel == 4) P[3] = static_cast<std::uint8_t>(AColor.A * 255u / 65535u);
      break;
    case 6:
      Store16(P, AColor.B);
      Store16(P + 2, AColor.G);
      Store16(P + 4, AColor.R);
      break;
    case 8:
      Store16(P, AColor.B);
      Store16(P + 2, AColor.G);
      Store16(P + 4, AColor.R);
      Store16(P + 6, AColor.A);
      break;
    default: break;
  }
}

void ReadGray64(const void* APixel, const TImageDataFormatInfo* AInfo, std::uint64_t& AGray, std::uint16_t& AAlpha) {
  auto P = static_cast<const std::uint8_t*>(APixel);
  AGray = 0;
  AAlpha = 65535;
  switch (AInfo->Format) {
    case F::Gray8: AGray = std::uint64_t(P[0] * 65535u / 255u) << 48; break;
    case F::A8Gray8:
      AGray = std::uint64_t(P[0] * 65535u / 255u) << 48;
      AAlpha = static_cast<std::uint16_t>(P[1] * 65535u / 255u);
      break;
    case F::Gray16: AGray = std::uint64_t(Load16(P)) << 48; break;
    case F::A16Gray16:
      AGray = std::uint64_t(Load16(P)) << 48;
      AAlpha = Load16(P + 2);
      break;
    case F::Gray32: AGray = std::uint64_t(Load32(P)) << 32; break;
    case F::Gray64: std::memcpy(&AGray, P, 8); break;
    default: break;
  }
}

void WriteGray64(void* APixel, const TImageDataFormatInfo* AInfo, std::uint64_t AGray, std::uint16_t AAlpha) {
  auto P = static_cast<std::uint8_t*>(APixel);
  std::uint32_t Gray16 = static_cast<std::uint32_t>(AGray >> 48);
  switch (AInfo->Format) {
    case F::Gray8: P[0] = static_cast<std::uint8_t>(Gray16 * 255u / 65535u); break;
    case F::A8Gray8:
      P[0] = static_cast<std::uint8_t>(Gray16 * 255u / 65535u);
      P[1] = static_cast<std::uint8_t>(AAlpha * 255u / 65535u);
      break;
    case F::Gray16: Store16(P, static_cast<std::uint16_t>(Gray16)); break;
    case F::A16Gray16:
      Store16(P, static_cast<std::uint16_t>(Gray16));
      Store16(P + 2, AAlpha);
      break;
    case F::Gray32: Store32(P, static_cast<std::uint32_t>(AGray >> 32)); break;
    case F::Gray64: std::memcpy(P, &AGray, 8); break;
    default: break;
  }
}

TColorFPRec ReadFloatPixel(const void* APixel, const TImageDataFormatInfo* AInfo) {
  auto P = static_cast<const std::uint8_t*>(APixel);
  TColorFPRec C{};
  switch (AInfo->Format) {
    case F::R32F: std::memcpy(&C.R, P, 4); break;
    case F::A32R32G32B32F:
    case F::A32B32G32R32F: std::memcpy(C.Channels, P, 16); break;
    case F::R16F: C.R = HalfToFloat(Load16(P)); break;
    case F::A16R16G16B16F:
    case F::A16B16G16R16F:
      for (int I = 0; I < 4; ++I) C.Channels[I] = HalfToFloat(Load16(P + 2 * I));
      break;
    default: break;
  }
  if (!AInfo->HasAlpha) C.A = 1.0f;
  if (AInfo->IsSwappedRB) std::swap(C.R, C.B);
  return C;
}

void WriteFloatPixel(void* APixel, const TImageDataFormatInfo* AInfo, TColorFPRec AColor) {
  auto P = static_cast<std::uint8_t*>(APixel);
  if (AInfo->IsSwappedRB) std::swap(AColor.R, AColor.B);
  switch (AInfo->Format) {
    case F::R32F: std::memcpy(P, &AColor.R, 4); break;
    case F::A32R32G32B32F:
    case F::A32B32G32R32F: std::memcpy(P, AColor.Channels, 16); break;
    case F::R16F: Store16(P, FloatToHalf(AColor.R)); break;
    case F::A16R16G16B16F:
    case F::A16B16G16R16F:
      for (int I = 0; I < 4; ++I) Store16(P + 2 * I, FloatToHalf(AColor.Channels[I]));
      break;
    default: break;
  }
}

std::uint32_t ReadIndex(const void* APixel, const TImageDataFormatInfo* AInfo) {
  return AInfo->BytesPerPixel == 1 ? *static_cast<const std::uint8_t*>(APixel) : 0u;
}

void WriteIndex(void* APixel, const TImageDataFormatInfo* AInfo, std::int32_t AIndex) {
  switch (AInfo->BytesPerPixel) {
    case 1: *static_cast<std::uint8_t*>(APixel) = static_cast<std::uint8_t>(AIndex); break;
    case 2: Store16(APixel, static_cast<std::uint16_t>(AIndex)); break;
    case 4: Store32(APixel, static_cast<std::uint32_t>(AIndex)); break;
    default: break;
  }
}

float HalfToFloat(std::uint16_t AHalf) {
  std::uint32_t S = std::uint32_t(AHalf >> 15) << 31;
  std::uint32_t E = (AHalf >> 10) & 0x1F;
  std::uint32_t M = AHalf & 0x3FF;
  std::uint32_t Bits;
  if (E == 0) {
    if (M == 0) {
      Bits = S;
    } else {
      // Subnormal: normalise the mantissa.
      int Exp = -1;
      do {
        ++Exp;
        M <<= 1;
      } while ((M & 0x400) == 0);
      M &= 0x3FF;
      Bits = S | (std::uint32_t(127 - 15 - Exp) << 23) | (M << 13);
    }
  } else if (E == 31) {
    Bits = S | 0x7F800000u | (M << 13);
  } else {
    Bits = S | ((E + 112) << 23) | (M << 13);
  }
  return std::bit_cast<float>(Bits);
}

std::uint16_t FloatToHalf(float AFloat) {
  std::uint32_t Bits = std::bit_cast<std::uint32_t>(AFloat);
  std::uint32_t S = Bits >> 31;
  std::int32_t X = static_cast<std::int32_t>((Bits >> 23) & 0xFF);
  std::uint32_t M = Bits & 0x7FFFFF;
  std::int32_t E = X - 112;
  if (E > 0 && E < 30) return static_cast<std::uint16_t>((S << 15) + (std::uint32_t(E) << 10) + ((M + 0x1000) >> 13));
  if (Bits == 0) return 0;
  if (E <= 0) {
    if (E < -10) return 0;
    std::uint32_t M2 = (M | 0x800000) >> (1 - E);
    if (M2 & 0x1000) M2 += 0x2000;
    return static_cast<std::uint16_t>((S << 15) | (M2 >> 13));
  }
  if (X == 255) {
    if (M == 0) return static_cast<std::uint16_t>((S << 15) | 0x7C00);
    return static_cast<std::uint16_t>((S << 15) | 0x7C00 | (M >> 13));
  }
  if (M & 0x1000) {
    M += 0x2000;
    if (M >= 0x800000) {
      M = 0;
      ++E;
    }
  }
  if (E > 30) return static_cast<std::uint16_t>((S << 15) | 0x7C00);
  return static_cast<std::uint16_t>((S << 15) | (std::uint32_t(E) << 10) | (M >> 13));
}

// ---- generic pixel routines ----

std::uint32_t GenericReadPixel32(const void* APixel, const TImageDataFormatInfo* AInfo, const TColor32Rec* APalette) {
  auto P = static_cast<const std::uint8_t*>(APixel);
  TColor32Rec C;
  C.Color = 0;
  if (AInfo->Format == F::A8R8G8B8) return Load32(P);
  if (AInfo->Format == F::R8G8B8) return 0xFF000000u | (std::uint32_t(P[2]) << 16) | (std::uint32_t(P[1]) << 8) | P[0];
  switch (ClassOf(AInfo)) {
    case TFormatClass::Float: {
      TColorFPRec FP = ReadFloatPixel(P, AInfo);
      for (int I = 0; I < 4; ++I) C.Channels[I] = ClampRoundByte(double(FP.Channels[I]) * 255.0);
      break;
    }
    case TFormatClass::Gray: {
      std::uint64_t G;
      std::uint16_t A;
      ReadGray64(P, AInfo, G, A);
      C.A = static_cast<std::uint8_t>(A * 255u / 65535u);
      C.B = C.G = C.R = static_cast<std::uint8_t>(std::uint32_t(G >> 48) * 255u / 65535u);
      break;
    }
    case TFormatClass::Indexed:
      if (APalette) C = APalette[ReadIndex(P, AInfo)];
      break;
    case TFormatClass::Color: {
      TColor64Rec C64 = ReadColor64(P, AInfo);
      C.B = static_cast<std::uint8_t>(C64.B * 255u / 65535u);
      C.G = static_cast<std::uint8_t>(C64.G * 255u / 65535u);
      C.R = static_cast<std::uint8_t>(C64.R * 255u / 65535u);
      C.A = static_cast<std::uint8_t>(C64.A * 255u / 65535u);
      break;
    }
  }
  return C.Color;
}

void GenericWritePixel32(void* APixel, const TImageDataFormatInfo* AInfo, const TColor32Rec* APalette,
                         std::uint32_t AColor) {
  auto P = static_cast<std::uint8_t*>(APixel);
  TColor32Rec C;
  C.Color = AColor;
  if (AInfo->Format == F::A8R8G8B8) {
    Store32(P, AColor);
    return;
  }
  if (AInfo->Format == F::R8G8B8) {
    P[0] = C.B;
    P[1] = C.G;
    P[2] = C.R;
    return;
  }
  switch (ClassOf(AInfo)) {
    case TFormatClass::Float: {
      TColorFPRec FP;
      for (int I = 0; I < 4; ++I) FP.Channels[I] = MulInv255(C.Channels[I]);
      WriteFloatPixel(P, AInfo, FP);
      break;
    }
    case TFormatClass::Gray: {
      std::uint32_t Gray16 = static_cast<std::uint32_t>(RoundEven(GrayWeight(C.R, C.G, C.B))) * 65535u / 255u;
      std::uint16_t A16 = static_cast<std::uint16_t>(C.A * 65535u / 255u);
      WriteGray64(P, AInfo, std::uint64_t(Gray16) << 48, A16);
      break;
    }
    case TFormatClass::Indexed:
      WriteIndex(P, AInfo, FindPaletteColor(APalette, AInfo->PaletteSize, AColor));
      break;
    case TFormatClass::Color: {
      TColor64Rec C64;
      C64.B = static_cast<std::uint16_t>(C.B * 65535u / 255u);
      C64.G = static_cast<std::uint16_t>(C.G * 65535u / 255u);
      C64.R = static_cast<std::uint16_t>(C.R * 65535u / 255u);
      C64.A = static_cast<std::uint16_t>(C.A * 65535u / 255u);
      WriteColor64(P, AInfo, C64);
      break;
    }
  }
}

TColorFPRec GenericReadPixelFP(const void* APixel, const TImageDataFormatInfo* AInfo, const TColor32Rec* APalette) {
  TColorFPRec C{};
  switch (ClassOf(AInfo)) {
    case TFormatClass::Float: return ReadFloatPixel(APixel, AInfo);
    case TFormatClass::Gray: {
      std::uint64_t G;
      std::uint16_t A;
      ReadGray64(APixel, AInfo, G, A);
      C.B = C.G = C.R = MulInv65535(std::uint32_t(G >> 48));
      C.A = MulInv65535(A);
      break;
    }
    case TFormatClass::Indexed:
      if (APalette) {
        TColor32Rec E = APalette[ReadIndex(APixel, AInfo)];
        for (int I = 0; I < 4; ++I) C.Channels[I] = MulInv255(E.Channels[I]);
      }
      break;
    case TFormatClass::Color: {
      TColor64Rec C64 = ReadColor64(APixel, AInfo);
      C.B = MulInv65535(C64.B);
      C.G = MulInv65535(C64.G);
      C.R = MulInv65535(C64.R);
      C.A = MulInv65535(C64.A);
      break;
    }
  }
  return C;
}

void GenericWritePixelFP(void* APixel, const TImageDataFormatInfo* AInfo, const TColor32Rec* APalette,
                         const TColorFPRec& AColor) {
  switch (ClassOf(AInfo)) {
    case TFormatClass::Float: WriteFloatPixel(APixel, AInfo, AColor); break;
    case TFormatClass::Gray: {
      std::uint16_t A16 = ClampRoundWord(double(AColor.A) * 65535.0);
      std::uint16_t Gray16 = ClampRoundWord(GrayWeight(AColor.R, AColor.G, AColor.B) * 65535.0);
      WriteGray64(APixel, AInfo, std::uint64_t(Gray16) << 48, A16);
      break;
    }
    case TFormatClass::Indexed: {
      TColor32Rec C;
      for (int I = 0; I < 4; ++I) C.Channels[I] = ClampRoundByte(double(AColor.Channels[I]) * 255.0);
      WriteIndex(APixel, AInfo, FindPaletteColor(APalette, AInfo->PaletteSize, C.Color));
      break;
    }
    case TFormatClass::Color: {
      TColor64Rec C64;
      C64.B = ClampRoundWord(double(AColor.B) * 65535.0);
      C64.G = ClampRoundWord(double(AColor.G) * 65535.0);
      C64.R = ClampRoundWord(double(AColor.R) * 65535.0);
      C64.A = ClampRoundWord(double(AColor.A) * 65535.0);
      WriteColor64(APixel, AInfo, C64);
      break;
    }
  }
}

}  // namespace Vexaris
