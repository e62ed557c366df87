// Converters between the four format classes. The byte fast paths are part of the behaviour:
// they round differently from the 16-bit working colour.
#include <cstring>

#include "Vexaris.Imaging.Formats.h"
#include "Vexaris.Imaging.FormatsInternal.h"
#include "Vexaris.Imaging.h"

namespace Vexaris {

namespace {

using F = TImageDataFormat;
using Info = TImageDataFormatInfo;

// Looks up one palette entry for the three converters that turn indexed pixels into colour, gray
// or float. Without a palette it gives 0, so the pixels come out black, with alpha 0 where the
// target stores alpha. A palette that is passed must hold an entry for each index that occurs in
// the pixels.
TColor32Rec PaletteEntry(const TColor32Rec* APal, std::uint32_t AIndex) {
  TColor32Rec C;
  C.Color = APal ? APal[AIndex].Color : 0u;
  return C;
}

// The option is read again for each conversion, and just its low byte reaches ReduceColors.
std::uint8_t ReductionMask() { return static_cast<std::uint8_t>(GetImageOption(ImagingColorReductionMask)); }

// Bytes are copied straight across only between 3-byte and 4-byte pixels. Pairs of equal size and
// packed formats go through ReadColor64 and WriteColor64, which apply the channel layout and the
// red and blue order of each side.
void ConvertColorToColor(std::int32_t N, const std::uint8_t* S, std::uint8_t* D, const Info* SI, const Info* DI,
                         const TColor32Rec*, TColor32Rec*) {
  for (std::int32_t I = 0; I < N; ++I, S += SI->BytesPerPixel, D += DI->BytesPerPixel) {
    if (SI->BytesPerPixel == 3 && DI->BytesPerPixel == 4) {
      D[0] = S[0];
      D[1] = S[1];
      D[2] = S[2];
      // When the target has no alpha its fourth byte is left as it was, so the target buffer may
      // hold old data there.
      if (DI->HasAlpha) D[3] = 255;
    } else if (SI->BytesPerPixel == 4 && DI->BytesPerPixel == 3) {
      D[0] = S[0];
      D[1] = S[1];
      D[2] = S[2];
    } else {
      WriteColor64(D, DI, ReadColor64(S, SI));
    }
  }
}

void ConvertColorToGray(std::int32_t N, const std::uint8_t* S, std::uint8_t* D, const Info* SI, const Info* DI,
                        const TColor32Rec*, TColor32Rec*) {
  // The fast path rounds the weighted sum once in 8 bits. The general path rounds in 16 bits and
  // WriteGray64 then cuts off the fraction, so a sum of 100.6 gives 101 here but 25854 and then
  // 100 there. Widening the condition for Fast would therefore change stored pixels.
  bool Fast = (SI->BytesPerPixel == 3 || SI->BytesPerPixel == 4) && DI->Format == F::Gray8;
  for (std::int32_t I = 0; I < N; ++I, S += SI->BytesPerPixel, D += DI->BytesPerPixel) {
    if (Fast) {
      D[0] = static_cast<std::uint8_t>(RoundEven(GrayWeight(S[2], S[1], S[0])));
    } else {
      TColor64Rec C = ReadColor64(S, SI);
      auto Gray16 = static_cast<std::uint64_t>(RoundEven(GrayWeight(C.R, C.G, C.B)));
      // WriteGray64 takes gray left-aligned in 64 bits, so a 16-bit value belongs in the top 16
      // bits.
      WriteGray64(D, DI, Gray16 << 48, C.A);
    }
  }
}

// Scales the 16-bit working colour down to float. A target with a single channel, R32F or R16F,
// receives red alone and not a gray value, because WriteFloatPixel stores nothing else for it.
void ConvertColorToFloat(std::int32_t N, const std::uint8_t* S, std::uint8_t* D, const Info* SI, const Info* DI,
                         const TColor32Rec*, TColor32Rec*) {
  for (std::int32_t I = 0; I < N; ++I, S += SI->BytesPerPixel, D += DI->BytesPerPixel) {
    TColor64Rec C = ReadColor64(S, SI);
    TColorFPRec FP;
    FP.B = MulInv65535(C.B);
    FP.G = MulInv65535(C.G);
    FP.R = MulInv65535(C.R);
    FP.A = MulInv65535(C.A);
    WriteFloatPixel(D, DI, FP);
  }
}

// Serves both colour and float sources in the table of ChooseConverter. The pixels are handed over
// as one run instead of one by one, with the palette size of the target as the limit on colours.
void ConvertToIndexed(std::int32_t N, const std::uint8_t* S, std::uint8_t* D, const Info* SI, const Info* DI,
                      const TColor32Rec*, TColor32Rec* DP) {
  ReduceColors(N, S, D, SI, DI, DI->PaletteSize, ReductionMask(), DP);
}

void ConvertGrayToGray(std::int32_t N, const std::uint8_t* S, std::uint8_t* D, const Info* SI, const Info* DI,
                       const TColor32Rec*, TColor32Rec*) {
  for (std::int32_t I = 0; I < N; ++I, S += SI->BytesPerPixel, D += DI->BytesPerPixel) {
    if (SI->Format == F::Gray8 && DI->Format == F::Gray16) {
      std::uint16_t W = Widen8To16(S[0]);
      std::memcpy(D, &W, 2);
    } else if (SI->Format == F::Gray16 && DI->Format == F::Gray8) {
      // The pixel pointers are byte pointers with no promise of alignment, so 16-bit values are
      // moved with memcpy.
      std::uint16_t W;
      std::memcpy(&W, S, 2);
      // Taking the high byte is not the same as the scaling in WriteGray64: 256 gives 1 here, but
      // 256 * 255 / 65535 gives 0 there.
      D[0] = static_cast<std::uint8_t>(W >> 8);
    } else {
      std::uint64_t G;
      std::uint16_t A;
      // The 64-bit gray carries Gray32 and Gray64 through without first cutting them to 16 bits.
      ReadGray64(S, SI, G, A);
      WriteGray64(D, DI, G, A);
    }
  }
}

void ConvertGrayToColor(std::int32_t N, const std::uint8_t* S, std::uint8_t* D, const Info* SI, const Info* DI,
                        const TColor32Rec*, TColor32Rec*) {
  // Gray8 needs no scaling for 8-bit channels, so the byte is repeated for blue, green and red.
  // Other pairs use the top 16 bits of the gray value, and the finer bits of Gray32 and Gray64 are
  // dropped.
  bool Fast = (DI->BytesPerPixel == 3 || DI->BytesPerPixel == 4) && SI->Format == F::Gray8;
  for (std::int32_t I = 0; I < N; ++I, S += SI->BytesPerPixel, D += DI->BytesPerPixel) {
    if (Fast) {
      D[0] = D[1] = D[2] = S[0];
      if (DI->BytesPerPixel == 4 && DI->HasAlpha) D[3] = 255;
    } else {
      std::uint64_t G;
      std::uint16_t A;
      ReadGray64(S, SI, G, A);
      TColor64Rec C;
      C.B = C.G = C.R = static_cast<std::uint16_t>(G >> 48);
      C.A = A;
      WriteColor64(D, DI, C);
    }
  }
}

void ConvertGrayToFloat(std::int32_t N, const std::uint8_t* S, std::uint8_t* D, const Info* SI, const Info* DI,
                        const TColor32Rec*, TColor32Rec*) {
  for (std::int32_t I = 0; I < N; ++I, S += SI->BytesPerPixel, D += DI->BytesPerPixel) {
    std::uint64_t G;
    std::uint16_t A;
    ReadGray64(S, SI, G, A);
    TColorFPRec FP;
    FP.B = FP.G = FP.R = MulInv65535(static_cast<std::uint32_t>(G >> 48));
    FP.A = MulInv65535(A);
    WriteFloatPixel(D, DI, FP);
  }
}

// Writes a gray ramp into the target palette and then uses the gray level, scaled to the palette
// size, as the index. No colour search is needed, but the indices are right only together with
// this ramp.
void ConvertGrayToIndexed(std::int32_t N, const std::uint8_t* S, std::uint8_t* D, const Info* SI, const Info* DI,
                          const TColor32Rec*, TColor32Rec* DP) {
  FillGrayPalette(DP, DI->PaletteSize);
  int Shift = 0;
  // Finds the base-2 logarithm of the palette size. The size has to be a power of two; otherwise
  // Shift stays 0 and each pixel on the general path gets index 0.
  for (int K = 0; K <= 30; ++K)
    if (DI->PaletteSize == (1 << K)) Shift = K;
  for (std::int32_t I = 0; I < N; ++I, S += SI->BytesPerPixel, D += DI->BytesPerPixel) {
    if (SI->Format == F::Gray8 && DI->Format == F::Index8) {
      D[0] = S[0];
    } else {
      std::uint64_t G;
      std::uint16_t A;
      ReadGray64(S, SI, G, A);
      std::uint32_t Gray16 = static_cast<std::uint32_t>(G >> 48);
      // Keeps the top Shift bits of the gray value. With 256 entries Shift is 8, and gray 0xABCD
      // becomes index 0xAB.
      WriteIndex(D, DI, static_cast<std::int32_t>(Shift <= 16 ? Gray16 >> (16 - Shift) : Gray16 << (Shift - 16)));
    }
  }
}

// Nothing is clamped here, so values below 0 or above 1 survive. A single-channel source fills red
// only; green and blue are 0 and alpha is 1.
void ConvertFloatToFloat(std::int32_t N, const std::uint8_t* S, std::uint8_t* D, const Info* SI, const Info* DI,
                         const TColor32Rec*, TColor32Rec*) {
  for (std::int32_t I = 0; I < N; ++I, S += SI->BytesPerPixel, D += DI->BytesPerPixel)
    WriteFloatPixel(D, DI, ReadFloatPixel(S, SI));
}

void ConvertFloatToColor(std::int32_t N, const std::uint8_t* S, std::uint8_t* D, const Info* SI, const Info* DI,
                         const TColor32Rec*, TColor32Rec*) {
  for (std::int32_t I = 0; I < N; ++I, S += SI->BytesPerPixel, D += DI->BytesPerPixel) {
    TColorFPRec FP = ReadFloatPixel(S, SI);
    TColor64Rec C;
    // Clamps to 0..1, rounds to 16 bits, and leaves any further reduction to WriteColor64, which
    // truncates. For example 0.25 becomes 16384, which an 8-bit channel stores as 63.
    C.B = ClampRoundWord(double(Clamp01(FP.B)) * 65535.0);
    C.G = ClampRoundWord(double(Clamp01(FP.G)) * 65535.0);
    C.R = ClampRoundWord(double(Clamp01(FP.R)) * 65535.0);
    C.A = ClampRoundWord(double(Clamp01(FP.A)) * 65535.0);
    WriteColor64(D, DI, C);
  }
}

void ConvertFloatToGray(std::int32_t N, const std::uint8_t* S, std::uint8_t* D, const Info* SI, const Info* DI,
                        const TColor32Rec*, TColor32Rec*) {
  for (std::int32_t I = 0; I < N; ++I, S += SI->BytesPerPixel, D += DI->BytesPerPixel) {
    TColorFPRec FP = ReadFloatPixel(S, SI);
    // Channels are clamped before they are weighted, so a red of 4.0 counts as 1.0.
    // GenericWritePixelFP weights first and clamps the sum, so the two can differ for values
    // outside 0..1.
    for (float& Ch : FP.Channels) Ch = Clamp01(Ch);
    std::uint16_t A16 = ClampRoundWord(double(FP.A) * 65535.0);
    std::uint16_t Gray16 = ClampRoundWord(GrayWeight(FP.R, FP.G, FP.B) * 65535.0);
    WriteGray64(D, DI, std::uint64_t(Gray16) << 48, A16);
  }
}

void ConvertIndexedToIndexed(std::int32_t N, const std::uint8_t* S, std::uint8_t* D, const Info* SI, const Info* DI,
                             const TColor32Rec* SP, TColor32Rec* DP) {
  for (std::int32_t I = 0; I < N; ++I, S += SI->BytesPerPixel, D += DI->BytesPerPixel) D[0] = S[0];
  // The number of entries copied comes from the source format, so the target palette needs room
  // for that many. If either palette is null the indices are still copied.
  if (SP && DP) std::memcpy(DP, SP, static_cast<std::size_t>(SI->PaletteSize) * 4);
}

void ConvertIndexedToColor(std::int32_t N, const std::uint8_t* S, std::uint8_t* D, const Info* SI, const Info* DI,
                           const TColor32Rec* SP, TColor32Rec*) {
  // Palette entries already hold 8-bit channels, so these two targets take them unchanged. Other
  // targets need the wider colour for packing or channel order.
  bool Fast = SI->Format == F::Index8 && (DI->Format == F::R8G8B8 || DI->Format == F::A8R8G8B8);
  for (std::int32_t I = 0; I < N; ++I, S += SI->BytesPerPixel, D += DI->BytesPerPixel) {
    TColor32Rec E = PaletteEntry(SP, ReadIndex(S, SI));
    if (Fast) {
      D[0] = E.B;
      D[1] = E.G;
      D[2] = E.R;
      if (DI->Format == F::A8R8G8B8) D[3] = E.A;
    } else {
      TColor64Rec C;
      C.B = Widen8To16(E.B);
      C.G = Widen8To16(E.G);
      C.R = Widen8To16(E.R);
      C.A = Widen8To16(E.A);
      WriteColor64(D, DI, C);
    }
  }
}

void ConvertIndexedToGray(std::int32_t N, const std::uint8_t* S, std::uint8_t* D, const Info* SI, const Info* DI,
                          const TColor32Rec* SP, TColor32Rec*) {
  bool Fast = SI->Format == F::Index8 && DI->Format == F::Gray8;
  for (std::int32_t I = 0; I < N; ++I, S += SI->BytesPerPixel, D += DI->BytesPerPixel) {
    TColor32Rec E = PaletteEntry(SP, ReadIndex(S, SI));
    auto Gray = static_cast<std::uint32_t>(RoundEven(GrayWeight(E.R, E.G, E.B)));
    if (Fast) {
      D[0] = static_cast<std::uint8_t>(Gray);
    } else {
      // Gray was rounded to 8 bits above, so wider targets gain no precision. The scaling is
      // exactly a factor of 257: 128 becomes 32896.
      std::uint64_t Gray16 = Gray * 65535u / 255u;
      WriteGray64(D, DI, Gray16 << 48, Widen8To16(E.A));
    }
  }
}

void ConvertIndexedToFloat(std::int32_t N, const std::uint8_t* S, std::uint8_t* D, const Info* SI, const Info* DI,
                           const TColor32Rec* SP, TColor32Rec*) {
  for (std::int32_t I = 0; I < N; ++I, S += SI->BytesPerPixel, D += DI->BytesPerPixel) {
    TColor32Rec E = PaletteEntry(SP, ReadIndex(S, SI));
    TColorFPRec FP;
    // Copying by position relies on both records listing their channels in the same order.
    for (int K = 0; K < 4; ++K) FP.Channels[K] = MulInv255(E.Channels[K]);
    WriteFloatPixel(D, DI, FP);
  }
}

}  // namespace

// Picks the converter by the class of source (row) and target (column). The numeric values of the
// format classes must follow the order colour, gray, float, indexed from 0 to 3; a new or moved
// class needs the table changed with it. Finer differences, such as the fast paths, are decided
// inside the chosen function.
TConvertFunc ChooseConverter(const TImageDataFormatInfo* ASrcInfo, const TImageDataFormatInfo* ADstInfo) {
  static const TConvertFunc Table[4][4] = {
      // target: colour, gray, float, indexed
      {ConvertColorToColor, ConvertColorToGray, ConvertColorToFloat, ConvertToIndexed},
      {ConvertGrayToColor, ConvertGrayToGray, ConvertGrayToFloat, ConvertGrayToIndexed},
      {ConvertFloatToColor, ConvertFloatToGray, ConvertFloatToFloat, ConvertToIndexed},
      {ConvertIndexedToColor, ConvertIndexedToGray, ConvertIndexedToFloat, ConvertIndexedToIndexed},
  };
  return Table[static_cast<int>(ClassOf(ASrcInfo))][static_cast<int>(ClassOf(ADstInfo))];
}

}  // namespace Vexaris
