// Block codecs of 4 x 4 pixels: DXT1/3/5, ATI1N/ATI2N and BTC, and the conversion pipeline
// that routes compressed images through their decoded formats.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Vexaris.Imaging.Formats.h"
#include "Vexaris.Imaging.FormatsInternal.h"
#include "Vexaris.Imaging.h"

namespace Vexaris {

namespace {

using F = TImageDataFormat;

// Channels are 32-bit so that the weighted sums and differences below cannot overflow.
struct TRGB {
  std::int32_t R, G, B, A;
};

TRGB Expand565(std::uint16_t C) {
  // Scales with truncation: 31 becomes 255 and 16 becomes 131. Encoder and decoders share this
  // function, so an end point has the same value on both sides.
  return {((C >> 11) & 31) * 255 / 31, ((C >> 5) & 63) * 255 / 63, (C & 31) * 255 / 31, 255};
}

std::uint16_t To565(std::uint32_t AColor) {
  std::uint32_t R = (AColor >> 16) & 0xFF, G = (AColor >> 8) & 0xFF, B = AColor & 0xFF;
  // Drops the low bits and ignores alpha: FF8040 becomes 31, 32 and 8, which pack to FC08.
  return static_cast<std::uint16_t>(((R >> 3) << 11) | ((G >> 2) << 5) | (B >> 3));
}

// The four colours of a colour block; three-colour blocks make index 3 transparent black.
void ColorPalette(std::uint16_t C0, std::uint16_t C1, bool AAllowThreeColor, TRGB APal[4]) {
  TRGB A = Expand565(C0), B = Expand565(C1);
  APal[0] = A;
  APal[1] = B;
  // The order of the end points is the mode flag: C0 > C1 means four colours, otherwise three and
  // transparent black. DXT3 and DXT5 keep alpha elsewhere and pass false to get four colours in
  // either order.
  if (C0 > C1 || !AAllowThreeColor) {
    // Adding 1 before the division rounds to nearest: from 255 and 0 come 170 and 85.
    APal[2] = {(2 * A.R + B.R + 1) / 3, (2 * A.G + B.G + 1) / 3, (2 * A.B + B.B + 1) / 3, 255};
    APal[3] = {(A.R + 2 * B.R + 1) / 3, (A.G + 2 * B.G + 1) / 3, (A.B + 2 * B.B + 1) / 3, 255};
  } else {
    APal[2] = {(A.R + B.R) / 2, (A.G + B.G) / 2, (A.B + B.B) / 2, 255};
    APal[3] = {0, 0, 0, 0};
  }
}

void PutPixel(std::uint8_t* APixels, std::int32_t AWidth, std::int32_t AHeight, std::int32_t X, std::int32_t Y,
              std::int32_t ABpp, const std::uint8_t* AValue) {
  if (X >= AWidth || Y >= AHeight) return;
  // The offset is 64-bit because a large image can pass 2 GB: 30000 x 30000 pixels of 4 bytes are
  // 3.6 billion bytes.
  std::memcpy(APixels + (std::int64_t(Y) * AWidth + X) * ABpp, AValue, static_cast<std::size_t>(ABpp));
}

void PutColor(std::uint8_t* APixels, std::int32_t W, std::int32_t H, std::int32_t X, std::int32_t Y, const TRGB& C,
              std::int32_t AAlpha) {
  std::uint8_t V[4] = {static_cast<std::uint8_t>(C.B), static_cast<std::uint8_t>(C.G), static_cast<std::uint8_t>(C.R),
                       static_cast<std::uint8_t>(AAlpha)};
  PutPixel(APixels, W, H, X, Y, 4, V);
}

std::uint64_t Load48(const std::uint8_t* P) {
  std::uint64_t V = 0;
  // Runs from the last byte down, so byte 0 ends up lowest and pixel 0's three index bits are the
  // bottom ones.
  for (int I = 5; I >= 0; --I) V = (V << 8) | P[I];
  return V;
}

// Decodes one colour block into 16 colours (pixel n = 4y + x).
void DecodeColorBlock(const std::uint8_t* ABlock, bool AAllowThreeColor, TRGB AOut[16]) {
  TRGB Pal[4];
  ColorPalette(Load16(ABlock), Load16(ABlock + 2), AAllowThreeColor, Pal);
  std::uint32_t Indices = std::uint32_t(ABlock[4]) | (std::uint32_t(ABlock[5]) << 8) | (std::uint32_t(ABlock[6]) << 16) |
                          (std::uint32_t(ABlock[7]) << 24);
  // Pixel N owns bits 2N and 2N + 1: pixel 5, at x 1 and y 1, reads bits 10 and 11.
  for (int N = 0; N < 16; ++N) AOut[N] = Pal[(Indices >> (2 * N)) & 3];
}

void DecodeAlphaBlock(const std::uint8_t* ABlock, std::uint8_t AOut[16]) {
  std::uint8_t Levels[8];
  MakeAlphaLevels(ABlock[0], ABlock[1], Levels);
  std::uint64_t Bits = Load48(ABlock + 2);
  for (int N = 0; N < 16; ++N) AOut[N] = Levels[(Bits >> (3 * N)) & 7];
}

std::uint32_t Load32LE(const std::uint8_t* P) {
  return std::uint32_t(P[0]) | (std::uint32_t(P[1]) << 8) | (std::uint32_t(P[2]) << 16) | (std::uint32_t(P[3]) << 24);
}

// The four colours of a colour block as the BGRA pixels the decoders write.
void PackedPalette(const std::uint8_t* ABlock, bool AAllowThreeColor, std::uint8_t AOut[4][4]) {
  TRGB Pal[4];
  ColorPalette(Load16(ABlock), Load16(ABlock + 2), AAllowThreeColor, Pal);
  for (int K = 0; K < 4; ++K) {
    AOut[K][0] = static_cast<std::uint8_t>(Pal[K].B);
    AOut[K][1] = static_cast<std::uint8_t>(Pal[K].G);
    AOut[K][2] = static_cast<std::uint8_t>(Pal[K].R);
    AOut[K][3] = static_cast<std::uint8_t>(Pal[K].A);
  }
}

// The first pixel of a block; ForEachBlock visits whole blocks only, so all 16 lie inside.
std::uint8_t* BlockOrigin(std::uint8_t* APixels, std::int32_t AWidth, std::int32_t X0, std::int32_t Y0) {
  return APixels + (std::int64_t(Y0) * AWidth + X0) * 4;
}

template <typename TBlockFunc>
void ForEachBlock(std::int32_t AWidth, std::int32_t AHeight, std::int32_t ABlockBytes, TBlockFunc AFunc) {
  // Blocks are stored row by row without gaps. In an image 16 pixels wide with 8-byte blocks, the
  // block at X 4 and Y 4 is the sixth and starts at offset 40.
  std::int64_t Offset = 0;
  for (std::int32_t BY = 0; BY < AHeight / 4; ++BY)
    for (std::int32_t BX = 0; BX < AWidth / 4; ++BX, Offset += ABlockBytes) AFunc(BX * 4, BY * 4, Offset);
}

// ---- encoder steps ----

struct TBlockPixel {
  std::uint16_t Color565;
  std::uint8_t Alpha;
  std::uint32_t Color;
};

void ReadColorBlock(const std::uint8_t* APixels, std::int32_t X0, std::int32_t Y0, std::int32_t AWidth,
                    TBlockPixel AOut[16]) {
  for (int N = 0; N < 16; ++N) {
    // Reads 16 pixels with no bounds check, so the block must lie wholly inside the image. Pixels
    // are 4 bytes, blue first.
    const std::uint8_t* P = APixels + (std::int64_t(Y0 + N / 4) * AWidth + X0 + N % 4) * 4;
    std::uint32_t C = std::uint32_t(P[0]) | (std::uint32_t(P[1]) << 8) | (std::uint32_t(P[2]) << 16) |
                      (std::uint32_t(P[3]) << 24);
    AOut[N] = {To565(C), P[3], C};
  }
}

void ReadChannelBlock(const std::uint8_t* APixels, std::int32_t X0, std::int32_t Y0, std::int32_t AWidth,
                      std::int32_t ABpp, std::int32_t AOffset, std::uint8_t AOut[16]) {
  // ABpp is the pixel size and AOffset the byte within it: 1 and 0 read a grey pixel, 4 and 2 the
  // red of a BGRA pixel.
  for (int N = 0; N < 16; ++N) AOut[N] = APixels[(std::int64_t(Y0 + N / 4) * AWidth + X0 + N % 4) * ABpp + AOffset];
}

// A block's colour channels side by side, so the distance loops below run over 16 lanes at once.
struct TBlockChannels {
  std::int32_t R[16], G[16], B[16];
};

void SplitChannels(const TBlockPixel APixels[16], TBlockChannels& AOut) {
  for (int N = 0; N < 16; ++N) {
    AOut.R[N] = std::int32_t((APixels[N].Color >> 16) & 0xFF);
    AOut.G[N] = std::int32_t((APixels[N].Color >> 8) & 0xFF);
    AOut.B[N] = std::int32_t(APixels[N].Color & 0xFF);
  }
}

// The pair of pixels farthest apart; of equally far pairs the first in (I, J) order wins.
void PickColorEndpoints(const TBlockPixel APixels[16], const TBlockChannels& AC, std::uint16_t& C0,
                        std::uint16_t& C1) {
  // Starting at -1 lets a block of one colour, where distances are 0, still choose pixels 0 and 1.
  std::int32_t Best = -1, BI = 0, BJ = 1;
  for (int I = 0; I < 15; ++I) {
    std::int32_t D[16];
    std::int32_t RowBest = -1;
    for (int J = 0; J < 16; ++J) {
      const std::int32_t DR = AC.R[I] - AC.R[J], DG = AC.G[I] - AC.G[J], DB = AC.B[I] - AC.B[J];
      D[J] = J > I ? DR * DR + DG * DG + DB * DB : -1;
      RowBest = std::max(RowBest, D[J]);
    }
    if (RowBest <= Best) continue;
    int J = I + 1;
    while (D[J] != RowBest) ++J;
    Best = RowBest;
    BI = I;
    BJ = J;
  }
  C0 = APixels[BI].Color565;
  C1 = APixels[BJ].Color565;
}

void OrderEndpoints(std::uint16_t& C0, std::uint16_t& C1, bool ATransparent) {
  // Transparent blocks need C0 <= C1, opaque ones C0 >= C1, because ColorPalette reads the mode
  // from that order.
  if (ATransparent ? C0 > C1 : C0 < C1) std::swap(C0, C1);
}

// Each pixel takes the nearest palette entry (the lowest index of equally near ones); with
// three colours, pixels below half alpha take the transparent index 3.
std::uint32_t ComputeColorIndices(const TBlockPixel APixels[16], const TBlockChannels& AC, std::uint16_t C0,
                                  std::uint16_t C1, int AColors) {
  TRGB A = Expand565(C0), B = Expand565(C1);
  TRGB Pal[4] = {A, B};
  // These formulas must stay the same as in ColorPalette; otherwise the chosen indices would
  // decode to other colours.
  if (AColors == 4) {
    Pal[2] = {(2 * A.R + B.R + 1) / 3, (2 * A.G + B.G + 1) / 3, (2 * A.B + B.B + 1) / 3, 255};
    Pal[3] = {(A.R + 2 * B.R + 1) / 3, (A.G + 2 * B.G + 1) / 3, (A.B + 2 * B.B + 1) / 3, 255};
  } else {
    // Entry 3 stays zero and the search below stops before it, so a dark opaque pixel is not given
    // the transparent index.
    Pal[2] = {(A.R + B.R) / 2, (A.G + B.G) / 2, (A.B + B.B) / 2, 255};
  }
  std::int32_t Best[16];
  std::uint32_t Index[16];
  for (int N = 0; N < 16; ++N) {
    const std::int32_t DR = AC.R[N] - Pal[0].R, DG = AC.G[N] - Pal[0].G, DB = AC.B[N] - Pal[0].B;
    Best[N] = DR * DR + DG * DG + DB * DB;
    Index[N] = 0;
  }
  for (int K = 1; K < AColors; ++K)
    for (int N = 0; N < 16; ++N) {
      const std::int32_t DR = AC.R[N] - Pal[K].R, DG = AC.G[N] - Pal[K].G, DB = AC.B[N] - Pal[K].B;
      const std::int32_t D = DR * DR + DG * DG + DB * DB;
      // The strict test matters when C0 equals C1: the entries are then equal and index 0 wins.
      // DXT1 decodes such a block in three-colour mode, where index 3 would turn an opaque pixel
      // transparent.
      const bool Nearer = D < Best[N];
      Best[N] = Nearer ? D : Best[N];
      Index[N] = Nearer ? std::uint32_t(K) : Index[N];
    }
  std::uint32_t Indices = 0;
  for (int N = 0; N < 16; ++N) {
    // The limit of 128 must match the test in EncodeColorBlock: alpha 127 is transparent, 128
    // opaque.
    const std::uint32_t I = AColors == 3 && APixels[N].Alpha < 128 ? 3u : Index[N];
    Indices |= I << (2 * N);
  }
  return Indices;
}

// The distance loops above run four times as wide with AVX2; the loader picks the build the CPU
// can run (the results are the same integers either way). The thread sanitizer's runtime starts
// after the loader runs that choice, so its builds keep the one plain version.
#if defined(__SANITIZE_THREAD__)
#define VEXARIS_NO_CLONES 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VEXARIS_NO_CLONES 1
#endif
#endif
#if defined(VEXARIS_NO_CLONES)
#define VEXARIS_WIDE_CLONES
#elif defined(__x86_64__) && defined(__linux__) && defined(__clang__)
// Has to be tested before the next branch, whose conditions Clang meets as well.
#define VEXARIS_WIDE_CLONES __attribute__((target_clones("avx2", "default")))
#elif defined(__x86_64__) && defined(__linux__)
// With flatten the helper functions are inlined into both clones, so their loops are built for
// AVX2 too.
#define VEXARIS_WIDE_CLONES __attribute__((target_clones("avx2", "default"), flatten))
#else
#define VEXARIS_WIDE_CLONES
#endif

// Writes 8 bytes: two end points and 32 bits of indices. One pixel with alpha below 128 puts the
// whole block in three-colour mode when AAllowTransparency is set; DXT3 and DXT5 pass false
// because they store alpha apart.
VEXARIS_WIDE_CLONES
void EncodeColorBlock(const TBlockPixel APixels[16], bool AAllowTransparency, std::uint8_t* AOut) {
  TBlockChannels Channels;
  SplitChannels(APixels, Channels);
  std::uint16_t C0, C1;
  PickColorEndpoints(APixels, Channels, C0, C1);
  bool Transparent = false;
  if (AAllowTransparency)
    for (int N = 0; N < 16; ++N) Transparent = Transparent || APixels[N].Alpha < 128;
  // The order must be final before the indices are computed, since swapping the end points changes
  // what each index stands for.
  OrderEndpoints(C0, C1, Transparent);
  std::uint32_t Indices = ComputeColorIndices(APixels, Channels, C0, C1, Transparent ? 3 : 4);
  Store16(AOut, C0);
  Store16(AOut + 2, C1);
  for (int K = 0; K < 4; ++K) AOut[4 + K] = static_cast<std::uint8_t>(Indices >> (8 * K));
}

void GetAlphaRange(const std::uint8_t AValues[16], std::uint8_t& AMin, std::uint8_t& AMax) {
  AMin = 255;
  AMax = 0;
  for (int N = 0; N < 16; ++N) {
    AMin = std::min(AMin, AValues[N]);
    AMax = std::max(AMax, AValues[N]);
  }
}

void EncodeAlphaBlock(const std::uint8_t AValues[16], std::uint8_t* AOut) {
  std::uint8_t Min, Max;
  GetAlphaRange(AValues, Min, Max);
  // Always the seven-step levels, also when both ends are equal.
  std::int32_t A0 = Max, A1 = Min;
  std::int32_t Levels[8] = {A0, A1};
  // Same rounding as in MakeAlphaLevels. For Max 240 and Min 30 the levels after the two ends are
  // 210, 180, 150, 120, 90 and 60.
  for (int K = 1; K <= 6; ++K) Levels[K + 1] = ((7 - K) * A0 + K * A1 + 3) / 7;
  std::uint64_t Bits = 0;
  for (int N = 0; N < 16; ++N) {
    std::uint64_t Index = 0;
    std::int32_t Best = std::abs(AValues[N] - Levels[0]);
    for (int K = 1; K < 8; ++K) {
      std::int32_t D = std::abs(AValues[N] - Levels[K]);
      // Ties keep the lower index. When Max equals Min the levels are equal and index 0 is stored,
      // which decodes to Max although MakeAlphaLevels then takes its other branch.
      if (D < Best) {
        Best = D;
        Index = static_cast<std::uint64_t>(K);
      }
    }
    Bits |= Index << (3 * N);
  }
  // The larger value goes first, because that order selects the matching levels in
  // MakeAlphaLevels.
  AOut[0] = Max;
  AOut[1] = Min;
  for (int K = 0; K < 6; ++K) AOut[2 + K] = static_cast<std::uint8_t>(Bits >> (8 * K));
}

}  // namespace

void MakeAlphaLevels(std::uint8_t AValue0, std::uint8_t AValue1, std::uint8_t ALevels[8]) {
  std::int32_t A0 = AValue0, A1 = AValue1;
  ALevels[0] = AValue0;
  ALevels[1] = AValue1;
  // The order of the ends picks the mode: a larger first value gives six steps between them,
  // otherwise there are four steps plus fixed 0 and 255. Ends 30 and 240 give the steps 72, 114,
  // 156 and 198.
  if (A0 > A1) {
    for (int K = 1; K <= 6; ++K) ALevels[K + 1] = static_cast<std::uint8_t>(((7 - K) * A0 + K * A1 + 3) / 7);
  } else {
    for (int K = 1; K <= 4; ++K) ALevels[K + 1] = static_cast<std::uint8_t>(((5 - K) * A0 + K * A1 + 2) / 5);
    ALevels[6] = 0;
    ALevels[7] = 255;
  }
}

// ---- decoders ----

void DecodeDXT1(const std::uint8_t* ABlocks, std::uint8_t* APixels, std::int32_t AWidth, std::int32_t AHeight) {
  ForEachBlock(AWidth, AHeight, 8, [&](std::int32_t X0, std::int32_t Y0, std::int64_t Offset) {
    const std::uint8_t* B = ABlocks + Offset;
    std::uint8_t Pal[4][4];
    // DXT1 has no separate alpha, so three-colour blocks are allowed and alpha comes from the
    // palette.
    PackedPalette(B, true, Pal);
    const std::uint32_t Indices = Load32LE(B + 4);
    std::uint8_t* Row = BlockOrigin(APixels, AWidth, X0, Y0);
    for (int N = 0; N < 16; ++N)
      std::memcpy(Row + std::int64_t(N / 4) * AWidth * 4 + 4 * (N % 4), Pal[(Indices >> (2 * N)) & 3], 4);
  });
}

void DecodeDXT3(const std::uint8_t* ABlocks, std::uint8_t* APixels, std::int32_t AWidth, std::int32_t AHeight) {
  ForEachBlock(AWidth, AHeight, 16, [&](std::int32_t X0, std::int32_t Y0, std::int64_t Offset) {
    const std::uint8_t* B = ABlocks + Offset;
    TRGB C[16];
    DecodeColorBlock(B + 8, false, C);
    for (int N = 0; N < 16; ++N) {
      // Two pixels share a byte, the even one in the low half. Multiplying by 17 spreads 0 to 15
      // over 0 to 255, so 8 becomes 136.
      std::int32_t A = (B[N / 2] >> (4 * (N % 2))) & 0xF;
      PutColor(APixels, AWidth, AHeight, X0 + N % 4, Y0 + N / 4, C[N], A * 17);
    }
  });
}

void DecodeDXT5(const std::uint8_t* ABlocks, std::uint8_t* APixels, std::int32_t AWidth, std::int32_t AHeight) {
  ForEachBlock(AWidth, AHeight, 16, [&](std::int32_t X0, std::int32_t Y0, std::int64_t Offset) {
    const std::uint8_t* B = ABlocks + Offset;
    std::uint8_t Levels[8];
    MakeAlphaLevels(B[0], B[1], Levels);
    const std::uint64_t Alpha = Load48(B + 2);
    std::uint8_t Pal[4][4];
    PackedPalette(B + 8, false, Pal);
    const std::uint32_t Indices = Load32LE(B + 12);
    std::uint8_t* Row = BlockOrigin(APixels, AWidth, X0, Y0);
    for (int N = 0; N < 16; ++N) {
      std::uint8_t* P = Row + std::int64_t(N / 4) * AWidth * 4 + 4 * (N % 4);
      // Copies just B, G and R; the palette's alpha is 255 here and gives way to the alpha level.
      std::memcpy(P, Pal[(Indices >> (2 * N)) & 3], 3);
      P[3] = Levels[(Alpha >> (3 * N)) & 7];
    }
  });
}

void DecodeBTC(const std::uint8_t* ABlocks, std::uint8_t* APixels, std::int32_t AWidth, std::int32_t AHeight) {
  ForEachBlock(AWidth, AHeight, 4, [&](std::int32_t X0, std::int32_t Y0, std::int64_t Offset) {
    const std::uint8_t* B = ABlocks + Offset;
    std::uint16_t Mask = Load16(B + 2);
    for (int N = 0; N < 16; ++N) {
      // A block is two grey values and a 16-bit mask: a set bit takes the second value, a clear
      // bit the first.
      std::uint8_t V = (Mask >> N) & 1 ? B[1] : B[0];
      PutPixel(APixels, AWidth, AHeight, X0 + N % 4, Y0 + N / 4, 1, &V);
    }
  });
}

void DecodeATI1N(const std::uint8_t* ABlocks, std::uint8_t* APixels, std::int32_t AWidth, std::int32_t AHeight) {
  ForEachBlock(AWidth, AHeight, 8, [&](std::int32_t X0, std::int32_t Y0, std::int64_t Offset) {
    std::uint8_t V[16];
    DecodeAlphaBlock(ABlocks + Offset, V);
    for (int N = 0; N < 16; ++N) PutPixel(APixels, AWidth, AHeight, X0 + N % 4, Y0 + N / 4, 1, &V[N]);
  });
}

void DecodeATI2N(const std::uint8_t* ABlocks, std::uint8_t* APixels, std::int32_t AWidth, std::int32_t AHeight) {
  ForEachBlock(AWidth, AHeight, 16, [&](std::int32_t X0, std::int32_t Y0, std::int64_t Offset) {
    std::uint8_t R[16], G[16];
    // The first half holds red and the second green; EncodeATI2N writes them in the same order.
    DecodeAlphaBlock(ABlocks + Offset, R);
    DecodeAlphaBlock(ABlocks + Offset + 8, G);
    for (int N = 0; N < 16; ++N) {
      std::uint8_t V[4] = {0, G[N], R[N], 255};
      PutPixel(APixels, AWidth, AHeight, X0 + N % 4, Y0 + N / 4, 4, V);
    }
  });
}

// ---- encoders ----

void EncodeDXT1(const std::uint8_t* APixels, std::uint8_t* ABlocks, std::int32_t AWidth, std::int32_t AHeight) {
  ForEachBlock(AWidth, AHeight, 8, [&](std::int32_t X0, std::int32_t Y0, std::int64_t Offset) {
    TBlockPixel P[16];
    ReadColorBlock(APixels, X0, Y0, AWidth, P);
    EncodeColorBlock(P, true, ABlocks + Offset);
  });
}

void EncodeDXT3(const std::uint8_t* APixels, std::uint8_t* ABlocks, std::int32_t AWidth, std::int32_t AHeight) {
  ForEachBlock(AWidth, AHeight, 16, [&](std::int32_t X0, std::int32_t Y0, std::int64_t Offset) {
    TBlockPixel P[16];
    ReadColorBlock(APixels, X0, Y0, AWidth, P);
    std::uint8_t* B = ABlocks + Offset;
    // Keeps the top four bits: alpha 200 is stored as 12 and comes back as 12 * 17 = 204.
    for (int K = 0; K < 8; ++K)
      B[K] = static_cast<std::uint8_t>((P[2 * K].Alpha >> 4) | ((P[2 * K + 1].Alpha >> 4) << 4));
    EncodeColorBlock(P, false, B + 8);
  });
}

void EncodeDXT5(const std::uint8_t* APixels, std::uint8_t* ABlocks, std::int32_t AWidth, std::int32_t AHeight) {
  ForEachBlock(AWidth, AHeight, 16, [&](std::int32_t X0, std::int32_t Y0, std::int64_t Offset) {
    TBlockPixel P[16];
    ReadColorBlock(APixels, X0, Y0, AWidth, P);
    std::uint8_t A[16];
    for (int N = 0; N < 16; ++N) A[N] = P[N].Alpha;
    EncodeAlphaBlock(A, ABlocks + Offset);
    EncodeColorBlock(P, false, ABlocks + Offset + 8);
  });
}

void EncodeBTC(const std::uint8_t* APixels, std::uint8_t* ABlocks, std::int32_t AWidth, std::int32_t AHeight) {
  ForEachBlock(AWidth, AHeight, 4, [&](std::int32_t X0, std::int32_t Y0, std::int64_t Offset) {
    std::uint8_t V[16];
    ReadChannelBlock(APixels, X0, Y0, AWidth, 1, 0, V);
    std::int32_t Sum = 0;
    for (int N = 0; N < 16; ++N) Sum += V[N];
    // Even truncated, the mean is not below the smallest value, so the low group is never empty.
    // Eight pixels of 10 and eight of 21 give mean 15 and the stored pair 10 and 21.
    std::int32_t Mean = Sum / 16;
    std::int32_t HighSum = 0, HighCount = 0, LowSum = 0, LowCount = 0;
    std::uint16_t Mask = 0;
    for (int N = 0; N < 16; ++N) {
      if (V[N] > Mean) {
        Mask = static_cast<std::uint16_t>(Mask | (1u << N));
        HighSum += V[N];
        ++HighCount;
      } else {
        LowSum += V[N];
        ++LowCount;
      }
    }
    std::uint8_t* B = ABlocks + Offset;
    B[0] = static_cast<std::uint8_t>(std::clamp(LowCount ? LowSum / LowCount : 0, 0, 255));
    // In a block of one value no pixel lies above the mean. The count test then avoids a division
    // by zero, and the 0 stored here goes unused because the mask is 0.
    B[1] = static_cast<std::uint8_t>(std::clamp(HighCount ? HighSum / HighCount : 0, 0, 255));
    Store16(B + 2, Mask);
  });
}

void EncodeATI1N(const std::uint8_t* APixels, std::uint8_t* ABlocks, std::int32_t AWidth, std::int32_t AHeight) {
  ForEachBlock(AWidth, AHeight, 8, [&](std::int32_t X0, std::int32_t Y0, std::int64_t Offset) {
    std::uint8_t V[16];
    ReadChannelBlock(APixels, X0, Y0, AWidth, 1, 0, V);
    EncodeAlphaBlock(V, ABlocks + Offset);
  });
}

void EncodeATI2N(const std::uint8_t* APixels, std::uint8_t* ABlocks, std::int32_t AWidth, std::int32_t AHeight) {
  ForEachBlock(AWidth, AHeight, 16, [&](std::int32_t X0, std::int32_t Y0, std::int64_t Offset) {
    std::uint8_t R[16], G[16];
    ReadChannelBlock(APixels, X0, Y0, AWidth, 4, 2, R);
    ReadChannelBlock(APixels, X0, Y0, AWidth, 4, 1, G);
    EncodeAlphaBlock(R, ABlocks + Offset);
    EncodeAlphaBlock(G, ABlocks + Offset + 8);
  });
}

// ---- pipeline ----

void DecompressImage(const TImageData& AImage, void* ADestBits, TImageDataFormat AFormat) {
  auto Src = static_cast<const std::uint8_t*>(AImage.Bits);
  auto Dst = static_cast<std::uint8_t*>(ADestBits);
  // ADestBits must hold Width x Height pixels of the decoded format: 1 byte each for BTC and
  // ATI1N, 4 bytes for the others listed. Formats not listed leave it unwritten.
  switch (AFormat) {
    case F::DXT1: DecodeDXT1(Src, Dst, AImage.Width, AImage.Height); break;
    case F::DXT3: DecodeDXT3(Src, Dst, AImage.Width, AImage.Height); break;
    case F::DXT5: DecodeDXT5(Src, Dst, AImage.Width, AImage.Height); break;
    case F::BTC: DecodeBTC(Src, Dst, AImage.Width, AImage.Height); break;
    case F::ATI1N: DecodeATI1N(Src, Dst, AImage.Width, AImage.Height); break;
    case F::ATI2N: DecodeATI2N(Src, Dst, AImage.Width, AImage.Height); break;
    default: break;
  }
}

void CompressImage(const void* ASrcBits, TImageData& AImage, TImageDataFormat AFormat) {
  auto Src = static_cast<const std::uint8_t*>(ASrcBits);
  auto Dst = static_cast<std::uint8_t*>(AImage.Bits);
  switch (AFormat) {
    case F::DXT1: EncodeDXT1(Src, Dst, AImage.Width, AImage.Height); break;
    case F::DXT3: EncodeDXT3(Src, Dst, AImage.Width, AImage.Height); break;
    case F::DXT5: EncodeDXT5(Src, Dst, AImage.Width, AImage.Height); break;
    case F::BTC: EncodeBTC(Src, Dst, AImage.Width, AImage.Height); break;
    case F::ATI1N: EncodeATI1N(Src, Dst, AImage.Width, AImage.Height); break;
    case F::ATI2N: EncodeATI2N(Src, Dst, AImage.Width, AImage.Height); break;
    default: break;
  }
}

void FitDimensions(TImageData& AImage, const TImageDataFormatInfo* ADstInfo) {
  std::int32_t W = AImage.Width, H = AImage.Height;
  // AdjustSizeFunc changes W and H in place to suit the target format; resampling is skipped when
  // they stay the same.
  ADstInfo->AdjustSizeFunc(ADstInfo->Format, W, H);
  if (W != AImage.Width || H != AImage.Height) ResizeImageData(AImage, W, H, TStretchFilter::Nearest);
}

void ConvertCompressed(TImageData& AImage, const TImageDataFormatInfo* ASrcInfo, const TImageDataFormatInfo* ADstInfo) {
  // Works through a decoded image held by Temp: decode if the source is compressed, convert, fit
  // the size, compress if the target is. At least one of the formats must be compressed, because
  // the last step writes block formats alone. AImage is changed in place.
  TImageDataGuard Temp;
  if (ASrcInfo->IsCompressed) {
    if (!CreateImageData(AImage.Width, AImage.Height, ASrcInfo->DecodedFormat, Temp.Image))
      RaiseImagingError("Decoded image could not be created");
    DecompressImage(AImage, Temp.Image.Bits, ASrcInfo->Format);
    // The old bits are freed after decoding, not before, as DecompressImage reads them.
    ReleaseImageData(AImage);
    if (!ADstInfo->IsCompressed) {
      ConvertImageData(Temp.Image, ADstInfo->Format);
      AImage = Temp.Release();
      return;
    }
    if (ADstInfo->DecodedFormat != ASrcInfo->DecodedFormat) ConvertImageData(Temp.Image, ADstInfo->DecodedFormat);
  } else {
    Temp.Image = AImage;
    // Temp now owns the pixels, so AImage must forget them or they would have two owners. A
    // conversion that throws after this leaves AImage empty.
    ClearImageData(AImage);
    ConvertImageData(Temp.Image, ADstInfo->DecodedFormat);
  }
  FitDimensions(Temp.Image, ADstInfo);
  // The new image takes the fitted size, so a conversion can change the width and height of
  // AImage.
  if (!CreateImageData(Temp.Image.Width, Temp.Image.Height, ADstInfo->Format, AImage))
    RaiseImagingError("Compressed image could not be created");
  CompressImage(Temp.Image.Bits, AImage, ADstInfo->Format);
}

}  // namespace Vexaris
