// Pixel access: the 16-bit working colour, gray and float pixels, indices, half floats and the
// generic pixel routines. The scaling and rounding rules are bit-exact: stored files and callers
// compare pixels byte for byte.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Vexaris.Imaging.Formats.h"
#include "Vexaris.Imaging.FormatsInternal.h"
#include "Vexaris.Imaging.h"

namespace Vexaris {

using F = TImageDataFormat;

// ---- primitives ----

void CopyPixel(const void* ASrc, void* ADest, std::int32_t ABytes) {
  // A size that is not listed copies nothing and leaves the destination as it was, without an
  // error.
  switch (ABytes) {
    case 1: case 2: case 3: case 4: case 6: case 8: case 16:
      std::memcpy(ADest, ASrc, static_cast<std::size_t>(ABytes));
      break;
    default: break;
  }
}

// Brings a colour pixel of any handled size to 16 bits per channel with red in R and blue in B.
// The channels are read in stored order first; missing alpha and the red and blue swap are settled
// at the end, for the different sizes alike.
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
        // Scales a packed channel to 8 bits and then widens it. A 5-bit 16 with divisor 31 gives
        // 16 * 255 / 31 = 131. The divisor must not be 0 even for a channel the format lacks,
        // because the division runs for alpha too before HasAlpha is looked at.
        std::uint8_t B = static_cast<std::uint8_t>(((V & Mask) >> Shift) * 255u / Div);
        return Widen8To16(B);
      };
      C.A = Ch(L->AMask, L->AShift, L->ADiv);
      C.R = Ch(L->RMask, L->RShift, L->RDiv);
      C.G = Ch(L->GMask, L->GShift, L->GDiv);
      C.B = Ch(L->BMask, L->BShift, L->BDiv);
      break;
    }
    case 3:
    case 4:
      // The factor is exactly 257, so 0x80 becomes 0x8080 and WriteColor64 brings back the same
      // byte.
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
  // Also overrides the fourth byte of 4-byte formats without alpha, so padding never shows up as
  // transparency.
  if (!AInfo->HasAlpha) C.A = 65535;
  if (AInfo->IsSwappedRB) std::swap(C.R, C.B);
  return C;
}

void WriteColor64(void* APixel, const TImageDataFormatInfo* AInfo, TColor64Rec AColor) {
  auto P = static_cast<std::uint8_t*>(APixel);
  // Swaps back to stored order before anything is written, the reverse of ReadColor64. AColor is a
  // copy, so the caller's colour does not change.
  if (AInfo->IsSwappedRB) std::swap(AColor.R, AColor.B);
  switch (AInfo->BytesPerPixel) {
    case 1:
    case 2: {
      const TPackedPixelLayout* L = AInfo->Layout;
      if (!L) break;
      auto Ch = [](std::uint16_t V, std::uint8_t Bits, std::uint8_t Shift) {
        // Keeps the top bits of the high byte: for 5 bits, 131 * 32 / 256 gives 16, the value that
        // ReadColor64 had expanded to 131. A channel with 0 bits gives 0 and adds nothing to the
        // pixel.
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
      // The division truncates, so only 65535 becomes 255 and 65534 becomes 254. Rounding here
      // would change stored pixels.
      P[0] = static_cast<std::uint8_t>(AColor.B * 255u / 65535u);
      P[1] = static_cast<std::uint8_t>(AColor.G * 255u / 65535u);
      P[2] = static_cast<std::uint8_t>(AColor.R * 255u / 65535u);
      // The fourth byte is written even if the format has no alpha; ReadColor64 ignores it in that
      // case.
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

// Returns gray left-aligned in 64 bits, so formats of different depth share one scale and the top
// 16 bits can serve as the 16-bit gray. Gray8 255 becomes 0xFFFF000000000000. Formats without
// alpha report 65535, and a format not listed reads as opaque black.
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
  // Formats up to 16 bits are written from this top part, while Gray32 and Gray64 take their bits
  // from AGray itself and so keep the finer levels.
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
  // Starting from zero matters for R32F and R16F, which fill red alone: green and blue stay 0.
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
  // Without this, single-channel pixels would read as fully transparent.
  if (!AInfo->HasAlpha) C.A = 1.0f;
  // The A32B32G32R32F and A16B16G16R16F cases above copy the channels in stored order, so this
  // swap is what tells them apart from their red-first counterparts.
  if (AInfo->IsSwappedRB) std::swap(C.R, C.B);
  return C;
}

// Stores the values without clamping them to 0..1. The half formats are still bound by the range
// of FloatToHalf, where 65520 and above turn into infinity.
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
  // The result never exceeds 255, so a palette of 256 entries covers any index read here.
  return AInfo->BytesPerPixel == 1 ? *static_cast<const std::uint8_t*>(APixel) : 0u;
}

// An index too large for the pixel is cut to its low bits: 300 stored in one byte becomes 44.
void WriteIndex(void* APixel, const TImageDataFormatInfo* AInfo, std::int32_t AIndex) {
  switch (AInfo->BytesPerPixel) {
    case 1: *static_cast<std::uint8_t*>(APixel) = static_cast<std::uint8_t>(AIndex); break;
    case 2: Store16(APixel, static_cast<std::uint16_t>(AIndex)); break;
    case 4: Store32(APixel, static_cast<std::uint32_t>(AIndex)); break;
    default: break;
  }
}

// Widens a half float without loss. The sign moves to bit 31, the 10 mantissa bits move up by 13,
// and the exponent changes its bias from 15 to 127. For example 0x3C00 has exponent 15, which
// becomes 127 and gives 1.0.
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
      // Shifts until the leading 1 reaches bit 10. M must not be 0, which the branch above
      // ensures, or the loop would not end. For M = 1 it takes 10 shifts, Exp ends at 9 and the
      // exponent field is 103, which is 2 to the power of -24.
      do {
        ++Exp;
        M <<= 1;
      } while ((M & 0x400) == 0);
      // The leading 1 is implied in a normal float, so it is removed from the mantissa.
      M &= 0x3FF;
      Bits = S | (std::uint32_t(127 - 15 - Exp) << 23) | (M << 13);
    }
  } else if (E == 31) {
    // Infinity has mantissa 0; a NaN keeps its mantissa bits and so stays a NaN.
    Bits = S | 0x7F800000u | (M << 13);
  } else {
    Bits = S | ((E + 112) << 23) | (M << 13);
  }
  return std::bit_cast<float>(Bits);
}

// Narrows to a half float, rounding the 13 dropped mantissa bits to nearest with ties away from
// zero. E is the exponent in the bias of the half format: 1 to 30 are normal numbers, 0 and below
// become subnormal or zero, and above 30 is out of range.
std::uint16_t FloatToHalf(float AFloat) {
  std::uint32_t Bits = std::bit_cast<std::uint32_t>(AFloat);
  std::uint32_t S = Bits >> 31;
  std::int32_t X = static_cast<std::int32_t>((Bits >> 23) & 0xFF);
  std::uint32_t M = Bits & 0x7FFFFF;
  std::int32_t E = X - 112;
  // The parts are added, not combined with OR, so that a mantissa that rounds up to 0x400 carries
  // into the exponent. Float 0x3FFFFFFF, just under 2.0, gives 0x3C00 + 0x400 = 0x4000, which is
  // 2.0; with OR it would be 1.0.
  if (E > 0 && E < 30) return static_cast<std::uint16_t>((S << 15) + (std::uint32_t(E) << 10) + ((M + 0x1000) >> 13));
  if (Bits == 0) return 0;
  if (E <= 0) {
    // Less than half of the smallest subnormal becomes 0 with no sign, which includes negative
    // zero.
    if (E < -10) return 0;
    // Puts the implied leading 1 back and shifts the value into subnormal position. For 2 to the
    // power of -24, E is -9, and 0x800000 >> 10 is 0x2000, which ends as 0x0001.
    std::uint32_t M2 = (M | 0x800000) >> (1 - E);
    if (M2 & 0x1000) M2 += 0x2000;
    return static_cast<std::uint16_t>((S << 15) | (M2 >> 13));
  }
  // Must come before the overflow test: E is 143 here, so a NaN would otherwise turn into
  // infinity.
  if (X == 255) {
    if (M == 0) return static_cast<std::uint16_t>((S << 15) | 0x7C00);
    return static_cast<std::uint16_t>((S << 15) | 0x7C00 | (M >> 13));
  }
  // Only exponents of 30 and above get this far. Rounding may carry out of the mantissa and raise
  // the exponent once more: 65504 stays 0x7BFF, the largest finite half, while 65520 rounds up to
  // exponent 31 and becomes infinity.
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
  // This stays the result for an indexed pixel without a palette.
  C.Color = 0;
  if (AInfo->Format == F::A8R8G8B8) return Load32(P);
  if (AInfo->Format == F::R8G8B8) return 0xFF000000u | (std::uint32_t(P[2]) << 16) | (std::uint32_t(P[1]) << 8) | P[0];
  switch (ClassOf(AInfo)) {
    case TFormatClass::Float: {
      TColorFPRec FP = ReadFloatPixel(P, AInfo);
      // Rounds directly to 8 bits, so 0.25 gives 64, while ConvertFloatToColor goes through 16
      // bits and stores 63 for an 8-bit channel. The generic routines cannot simply replace the
      // converters.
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

// Writes one 8-bit-per-channel colour in any format class, without changing the palette. The two
// common layouts are stored directly; the rest widen the channels and use the writer of their
// class.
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
      // Gray is rounded to 8 bits before it is widened, as in ConvertIndexedToGray, so both give
      // the same gray for the same colour.
      std::uint32_t Gray16 = static_cast<std::uint32_t>(RoundEven(GrayWeight(C.R, C.G, C.B))) * 65535u / 255u;
      std::uint16_t A16 = static_cast<std::uint16_t>(C.A * 65535u / 255u);
      WriteGray64(P, AInfo, std::uint64_t(Gray16) << 48, A16);
      break;
    }
    case TFormatClass::Indexed:
      // The index written is the one that FindPaletteColor picks for this colour, out of as many
      // entries as the format defines.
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
  // An indexed pixel without a palette returns these zeros, alpha included.
  TColorFPRec C{};
  switch (ClassOf(AInfo)) {
    case TFormatClass::Float: return ReadFloatPixel(APixel, AInfo);
    case TFormatClass::Gray: {
      std::uint64_t G;
      std::uint16_t A;
      ReadGray64(APixel, AInfo, G, A);
      // Only the top 16 bits are used, so the finest levels of Gray32 and Gray64 are lost.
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

// Float targets store the colour as given, while the other classes have to bring it into an
// integer range first, so values outside 0..1 survive only in float formats.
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
      // The palette holds 8-bit channels, so the colour is reduced to the same form before the
      // search.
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
