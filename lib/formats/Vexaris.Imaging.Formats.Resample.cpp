// Nearest-neighbour and filtered stretching between images of one plain format.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "Vexaris.Imaging.Formats.h"
#include "Vexaris.Imaging.FormatsInternal.h"

namespace Vexaris {

namespace {

// The interval is open at -0.5 and closed at 0.5, so a centre exactly halfway between two pixels
// picks just one of them. With a centre of 2.5, pixel 2 gives 0.5 and counts, while pixel 3 gives
// -0.5 and does not.
float FilterBox(float X) { return (X > -0.5f && X <= 0.5f) ? 1.0f : 0.0f; }
float FilterLinear(float X) {
  double A = std::fabs(double(X));
  return A < 1.0 ? static_cast<float>(1.0 - A) : 0.0f;
}
float FilterCosine(float X) {
  double A = std::fabs(double(X));
  return A < 1.0 ? static_cast<float>((std::cos(std::numbers::pi * double(X)) + 1.0) / 2.0) : 0.0f;
}
float FilterHermite(float X) {
  double A = std::fabs(double(X));
  return A < 1.0 ? static_cast<float>((2.0 * A - 3.0) * A * A + 1.0) : 0.0f;
}
// The two pieces meet at 0.5, where both give 0.5, and the outer one falls to zero at 1.5, which
// is the radius listed in Kernels.
float FilterQuadratic(float X) {
  double A = std::fabs(double(X));
  if (A < 0.5) return static_cast<float>(0.75 - A * A);
  if (A < 1.5) return static_cast<float>((A - 1.5) * (A - 1.5) / 2.0);
  return 0.0f;
}
// This curve never reaches zero by itself, so the window in BuildMappingTable decides where it is
// cut. The window is rounded outwards and can take in samples slightly beyond the radius.
float FilterGaussian(float X) {
  double V = double(X);
  return static_cast<float>(std::exp(-2.0 * V * V) * std::sqrt(2.0 / std::numbers::pi));
}
// On a whole-pixel centre the weights are 2/3 for the pixel and 1/6 for its neighbours, so even a
// same-size stretch blurs.
float FilterBSpline(float X) {
  double A = std::fabs(double(X));
  if (A < 1.0) return static_cast<float>(A * A * A / 2.0 - A * A + 2.0 / 3.0);
  if (A < 2.0) return static_cast<float>((2.0 - A) * (2.0 - A) * (2.0 - A) / 6.0);
  return 0.0f;
}
double Sinc(double T) {
  // Without this case the centre sample would be 0/0, and the NaN would spread through the whole
  // weight sum.
  if (T == 0.0) return 1.0;
  double P = std::numbers::pi * T;
  return std::sin(P) / P;
}
float FilterLanczos3(float X) {
  double A = std::fabs(double(X));
  return A < 3.0 ? static_cast<float>(Sinc(double(X)) * Sinc(double(X) / 3.0)) : 0.0f;
}
float FilterMitchell(float X) {
  double A = std::fabs(double(X));
  if (A < 1.0) return static_cast<float>((7.0 * A * A * A - 12.0 * A * A + 16.0 / 3.0) / 6.0);
  if (A < 2.0) return static_cast<float>((-(7.0 / 3.0) * A * A * A + 12.0 * A * A - 20.0 * A + 32.0 / 3.0) / 6.0);
  return 0.0f;
}
// The curve is 1 at zero and 0 at the other whole distances, so a same-size stretch keeps the
// pixels. Between 1 and 2 it dips below zero, which is why the results can overshoot and need
// clamping.
float FilterCatmullRom(float X) {
  double A = std::fabs(double(X));
  if (A < 1.0) return static_cast<float>((A * A * (3.0 * A - 5.0) + 2.0) / 2.0);
  if (A < 2.0) return static_cast<float>((A * (A * (5.0 - A) - 8.0) + 4.0) / 2.0);
  return 0.0f;
}

struct TKernelEntry {
  TFilterFunction Func;
  float Radius;
};
// Indexed by the numeric value of TResampleKernel, so the order must match that enum. A radius
// larger than the filter's reach, as for the box, only adds zero weights that BuildMappingTable
// skips.
constexpr TKernelEntry Kernels[] = {
    {FilterBox, 1.0f},    {FilterLinear, 1.0f},  {FilterCosine, 1.0f},   {FilterHermite, 1.0f},
    {FilterQuadratic, 1.5f}, {FilterGaussian, 1.25f}, {FilterBSpline, 2.0f}, {FilterLanczos3, 3.0f},
    {FilterMitchell, 2.0f}, {FilterCatmullRom, 2.0f},
};

// Rows follow each other without padding, so the offset comes from the image width alone. The
// product is taken in 64 bits because a large image can exceed 32 bits. Coordinates are not
// checked here.
const std::uint8_t* PixelAt(const TImageData& AImage, std::int32_t X, std::int32_t Y, std::int32_t ABpp) {
  return static_cast<const std::uint8_t*>(AImage.Bits) + (std::int64_t(Y) * AImage.Width + X) * ABpp;
}
std::uint8_t* PixelAt(TImageData& AImage, std::int32_t X, std::int32_t Y, std::int32_t ABpp) {
  return static_cast<std::uint8_t*>(AImage.Bits) + (std::int64_t(Y) * AImage.Width + X) * ABpp;
}

}  // namespace

TFilterFunction KernelFunction(TResampleKernel AKernel) {
  // A negative enum value turns into a huge unsigned number, so the single comparison below
  // rejects both ends of the range.
  auto K = static_cast<std::size_t>(AKernel);
  return K < std::size(Kernels) ? Kernels[K].Func : nullptr;
}

float KernelRadius(TResampleKernel AKernel) {
  auto K = static_cast<std::size_t>(AKernel);
  return K < std::size(Kernels) ? Kernels[K].Radius : 0.0f;
}

// Builds one cluster of weighted source positions per destination pixel along one axis.
// StretchResample calls it for columns and again for rows, and then SrcImageWidth carries the
// image height. An empty range on either side gives an empty table.
TMappingTable BuildMappingTable(std::int32_t DstLow, std::int32_t DstHigh, std::int32_t SrcLow, std::int32_t SrcHigh,
                                std::int32_t SrcImageWidth, TFilterFunction AFilter, float ARadius, bool AWrapEdges) {
  TMappingTable Table;
  std::int64_t DstCount = std::int64_t(DstHigh) - DstLow;
  std::int64_t SrcCount = std::int64_t(SrcHigh) - SrcLow;
  if (DstCount <= 0 || SrcCount <= 0) return Table;
  Table.resize(static_cast<std::size_t>(DstCount));
  if (SrcCount == 1) {
    for (auto& Cluster : Table) Cluster.push_back({SrcLow, 1.0f});
    return Table;
  }
  float Scale = static_cast<float>(DstCount) / static_cast<float>(SrcCount);
  bool Shrink = Scale < 1.0f;
  for (std::int64_t I = 0; I < DstCount; ++I) {
    auto& Cluster = Table[static_cast<std::size_t>(I)];
    // Maps pixel centres rather than pixel edges. Shrinking 4 pixels to 2 gives a scale of 0.5, so
    // destination 0 is centred at -0.5 + 0.5 / 0.5 = 0.5, midway between source pixels 0 and 1.
    float Centre = static_cast<float>(double(SrcLow) - 0.5 + (double(I) + 0.5) / double(Scale));
    // When shrinking, the filter is stretched to cover all the source pixels that merge into one.
    // With the linear filter and a scale of 0.5, centre 0.5 gives pixels -1 to 2 the weights
    // 0.125, 0.375, 0.375 and 0.125.
    float Width = Shrink ? ARadius / Scale : ARadius;
    auto Left = static_cast<std::int64_t>(std::floor(Centre - Width));
    auto Right = static_cast<std::int64_t>(std::ceil(Centre + Width));
    float Sum = 0.0f;
    for (std::int64_t J = Left; J <= Right; ++J) {
      float Weight = Shrink ? AFilter((Centre - float(J)) * Scale) * Scale : AFilter(Centre - float(J));
      if (Weight == 0.0f) continue;
      std::int64_t Pos = J;
      // Wrapping applies only when not shrinking and is measured against the whole image, so -1 in
      // a 10-pixel image becomes 9. Otherwise positions outside the source rectangle repeat its
      // edge pixel, which may then appear several times in a cluster.
      if (!Shrink && AWrapEdges && J < 0)
        Pos = SrcImageWidth + J;
      else if (!Shrink && AWrapEdges && J >= SrcImageWidth)
        Pos = J - SrcImageWidth;
      else
        Pos = std::clamp<std::int64_t>(J, SrcLow, SrcHigh - 1);
      // A wrap of more than one image width stays inside the image.
      Pos = std::clamp<std::int64_t>(Pos, 0, std::max(SrcImageWidth - 1, 0));
      Cluster.push_back({static_cast<std::int32_t>(Pos), Weight});
      Sum += Weight;
    }
    // If the filter gave zero for the whole window, the nearest source pixel is used alone. No
    // cluster is left empty, and GetMappingRange depends on that.
    if (Cluster.empty()) {
      auto Pos = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(Centre)), SrcLow, SrcHigh - 1);
      Cluster.push_back({static_cast<std::int32_t>(Pos), 1.0f});
    } else if (Sum != 1.0f) {
      // The middle entry absorbs the difference from 1, so flat areas keep their brightness. With
      // four entries summing to 1.002, entry 1 loses 0.002.
      Cluster[(Cluster.size() - 1) / 2].Weight -= (Sum - 1.0f);
    }
  }
  return Table;
}

void GetMappingRange(const TMappingTable& AMapping, std::int32_t& AMinPos, std::int32_t& AMaxPos) {
  AMinPos = 0x7FFFFFFF;
  AMaxPos = -0x7FFFFFFF - 1;
  for (const auto& Cluster : AMapping)
    for (const auto& P : Cluster) {
      AMinPos = std::min(AMinPos, P.Pos);
      AMaxPos = std::max(AMaxPos, P.Pos);
    }
}

// Copies raw pixel bytes without blending, so indexed formats are accepted too. Positions advance
// in 16.16 fixed point and are truncated: 3 pixels to 2 gives a step of 1.5 and reads source
// pixels 0 and 1.
void StretchNearest(const TImageData& ASrc, std::int32_t SrcX, std::int32_t SrcY, std::int32_t SrcWidth,
                    std::int32_t SrcHeight, TImageData& ADst, std::int32_t DstX, std::int32_t DstY,
                    std::int32_t DstWidth, std::int32_t DstHeight) {
  auto Info = FindFormatInfo(ASrc.Format);
  if (!Info || ASrc.Format != ADst.Format || Info->IsCompressed)
    throw EImagingAssertion("Nearest stretch needs two images of one plain format");
  if (DstWidth < 1 || DstHeight < 1) return;
  std::int32_t Bpp = Info->BytesPerPixel;
  // 64-bit steps: sources of 32768 pixels or more must not overflow.
  std::int64_t XStep = (std::int64_t(SrcWidth) << 16) / DstWidth;
  std::int64_t YStep = (std::int64_t(SrcHeight) << 16) / DstHeight;
  std::int64_t YAcc = 0;
  for (std::int32_t R = 0; R < DstHeight; ++R, YAcc += YStep) {
    std::int32_t SY = SrcY + static_cast<std::int32_t>(YAcc >> 16);
    std::int64_t XAcc = 0;
    for (std::int32_t C = 0; C < DstWidth; ++C, XAcc += XStep) {
      std::int32_t SX = SrcX + static_cast<std::int32_t>(XAcc >> 16);
      CopyPixel(PixelAt(ASrc, SX, SY, Bpp), PixelAt(ADst, DstX + C, DstY + R, Bpp), Bpp);
    }
  }
}

// Works in two passes per destination row: the source rows are first blended into one line, then
// that line is blended across the columns. Indexed formats are refused because a mix of palette
// indices is not a mix of colours.
void StretchResample(const TImageData& ASrc, std::int32_t SrcX, std::int32_t SrcY, std::int32_t SrcWidth,
                     std::int32_t SrcHeight, TImageData& ADst, std::int32_t DstX, std::int32_t DstY,
                     std::int32_t DstWidth, std::int32_t DstHeight, TFilterFunction AFilter, float ARadius,
                     bool AWrapEdges) {
  auto Info = FindFormatInfo(ASrc.Format);
  if (!Info || ASrc.Format != ADst.Format || Info->IsCompressed || Info->IsIndexed || !AFilter)
    throw EImagingAssertion("Filtered stretch needs two images of one plain, non-indexed format");
  TMappingTable Cols = BuildMappingTable(DstX, DstX + DstWidth, SrcX, SrcX + SrcWidth, ASrc.Width, AFilter, ARadius,
                                         AWrapEdges);
  TMappingTable Rows = BuildMappingTable(DstY, DstY + DstHeight, SrcY, SrcY + SrcHeight, ASrc.Height, AFilter,
                                         ARadius, AWrapEdges);
  if (Cols.empty() || Rows.empty()) return;
  std::int32_t XMin, XMax;
  GetMappingRange(Cols, XMin, XMax);
  // The line holds only the source columns some cluster refers to, and its slot 0 stands for XMin.
  // That is why XMin is subtracted in the lookups below.
  const std::size_t LineLen = static_cast<std::size_t>(XMax - XMin + 1);
  const std::int32_t Bpp = Info->BytesPerPixel;

  // Integer path for formats with whole-byte channels. The division also lets through three
  // channels in four bytes (4 / 3 = 1), and the spare byte is then blended like the others.
  if (Bpp / Info->ChannelCount == 1 && !Info->IsPacked) {
    auto IntWeight = [](float W) { return static_cast<std::int32_t>(RoundEven(double(W) * 256.0)); };
    std::vector<std::int32_t> Line(LineLen * 4);
    for (std::size_t I = 0; I < Rows.size(); ++I) {
      for (std::int32_t X = XMin; X <= XMax; ++X) {
        std::int32_t* Acc = &Line[static_cast<std::size_t>(X - XMin) * 4];
        // The line is reused for the next destination row, so old sums must be cleared first.
        std::memset(Acc, 0, 4 * sizeof(std::int32_t));
        for (const auto& P : Rows[I]) {
          const std::uint8_t* Src = PixelAt(ASrc, X, P.Pos, Bpp);
          std::int32_t W = IntWeight(P.Weight);
          for (std::int32_t K = 0; K < Bpp; ++K) Acc[K] += Src[K] * W;
        }
      }
      for (std::size_t J = 0; J < Cols.size(); ++J) {
        std::int32_t Sum[4] = {0, 0, 0, 0};
        for (const auto& P : Cols[J]) {
          const std::int32_t* Acc = &Line[static_cast<std::size_t>(P.Pos - XMin) * 4];
          std::int32_t W = IntWeight(P.Weight);
          for (std::int32_t K = 0; K < Bpp; ++K) Sum[K] += Acc[K] * W;
        }
        std::uint8_t* Dst = PixelAt(ADst, DstX + static_cast<std::int32_t>(J), DstY + static_cast<std::int32_t>(I), Bpp);
        // Each pass multiplies by 256, so the sum is scaled by 65536 and the shift removes that:
        // 200 * 256 * 256 >> 16 = 200. Clamping comes first because negative filter weights can
        // push a sum below 0 or above 255.
        for (std::int32_t K = 0; K < Bpp; ++K) Dst[K] = static_cast<std::uint8_t>(std::clamp(Sum[K], 0, 0xFF0000) >> 16);
      }
    }
    return;
  }

  // Other formats go through floating-point colours. Nothing is clamped here; fitting the value
  // into the format is left to WritePixelFP.
  std::vector<TColorFPRec> Line(LineLen);
  for (std::size_t I = 0; I < Rows.size(); ++I) {
    for (std::int32_t X = XMin; X <= XMax; ++X) {
      TColorFPRec Acc{};
      for (const auto& P : Rows[I]) {
        TColorFPRec C = Info->ReadPixelFP(PixelAt(ASrc, X, P.Pos, Bpp), Info, ASrc.Palette);
        for (int K = 0; K < 4; ++K) Acc.Channels[K] += C.Channels[K] * P.Weight;
      }
      Line[static_cast<std::size_t>(X - XMin)] = Acc;
    }
    for (std::size_t J = 0; J < Cols.size(); ++J) {
      TColorFPRec Acc{};
      for (const auto& P : Cols[J]) {
        const TColorFPRec& C = Line[static_cast<std::size_t>(P.Pos - XMin)];
        for (int K = 0; K < 4; ++K) Acc.Channels[K] += C.Channels[K] * P.Weight;
      }
      Info->WritePixelFP(PixelAt(ADst, DstX + static_cast<std::int32_t>(J), DstY + static_cast<std::int32_t>(I), Bpp),
                         Info, ADst.Palette, Acc);
    }
  }
}

void StretchResampleKernel(const TImageData& ASrc, std::int32_t SrcX, std::int32_t SrcY, std::int32_t SrcWidth,
                           std::int32_t SrcHeight, TImageData& ADst, std::int32_t DstX, std::int32_t DstY,
                           std::int32_t DstWidth, std::int32_t DstHeight, TResampleKernel AKernel, bool AWrapEdges) {
  // An unknown kernel value yields a null filter, which StretchResample answers with an exception.
  StretchResample(ASrc, SrcX, SrcY, SrcWidth, SrcHeight, ADst, DstX, DstY, DstWidth, DstHeight, KernelFunction(AKernel),
                  KernelRadius(AKernel), AWrapEdges);
}

}  // namespace Vexaris
