// Copying and stretching rectangles between images, with clipping against both images.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Vexaris.Imaging.FormatsInternal.h"
#include "Vexaris.Imaging.h"

namespace Vexaris {

namespace {

// One axis of ClipCopyBounds. 64-bit arithmetic: no position or size can overflow.
// Both cuts move the source and destination starts together, so a copy that starts left of both
// images loses the same columns on both sides.
void ClipCopyAxis(std::int64_t& S, std::int64_t& D, std::int64_t& N, std::int64_t M, std::int64_t L, std::int64_t R) {
  // With L = 0, a copy with D = -3, S = 2 and N = 10 becomes D = 0, S = 5 and N = 7.
  if (D < L) {
    N -= L - D;
    S += L - D;
    D = L;
  }
  // S is negative here, so subtracting it moves D to the right and cannot undo the cut at L: S =
  // -4, D = 1, N = 10 becomes S = 0, D = 5, N = 6.
  if (S < 0) {
    N += S;
    D -= S;
    S = 0;
  }
  // The end cuts need the final starts, so they come last. N can end up zero or negative when
  // nothing overlaps; callers test for that.
  if (S + N > M) N = M - S;
  if (D + N > R) N = R - D;
}

// S and N are the source start and length, D and E those of the destination; M is the source
// image's size, and L to R is the allowed destination range. A cut on one side removes a
// proportional, rounded part of the other.
void ClipStretchAxis(std::int64_t& S, std::int64_t& N, std::int64_t& D, std::int64_t& E, std::int64_t M,
                     std::int64_t L, std::int64_t R) {
  if (N <= 0 || E <= 0) {
    N = E = 0;
    return;
  }
  // Destination pixels per source pixel, taken before any cut so that both start cuts use the same
  // ratio.
  float Scale = static_cast<float>(double(E) / double(N));
  if (D < L) {
    std::int64_t Delta = L - D;
    E -= Delta;
    // Converts the destination cut to source pixels: N = 10, E = 20 and D = -4 with L = 0 drop 4
    // destination and 2 source pixels, leaving E = 16 and N = 8.
    auto Rd = static_cast<std::int64_t>(RoundEven(double(Delta) / double(Scale)));
    S += Rd;
    N -= Rd;
    D = L;
  }
  if (S < 0) {
    N += S;
    // S is negative, so Rd is too: D moves right and E shrinks. At scale 2, S = -3 moves D by 6
    // and takes 6 from E.
    auto Rd = static_cast<std::int64_t>(RoundEven(double(S) * double(Scale)));
    D -= Rd;
    E += Rd;
    S = 0;
  }
  if (S + N > M) {
    std::int64_t Old = N;
    N = M - S;
    // The lengths have changed since Scale was taken, so the current ratio is used: N cut from 8
    // to 4 turns E = 16 into 8. Old is tested to avoid dividing by zero.
    E = Old > 0 ? static_cast<std::int64_t>(RoundEven(double(E) * double(N) / double(Old))) : 0;
  }
  if (D + E > R) {
    std::int64_t Old = E;
    E = R - D;
    N = Old > 0 ? static_cast<std::int64_t>(RoundEven(double(N) * double(E) / double(Old))) : 0;
  }
}

// Saturates instead of wrapping, so a value out of range keeps its sign: 3000000000 becomes
// 2147483647.
std::int32_t Narrow(std::int64_t V) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(V, -0x7FFFFFFF - 1, 0x7FFFFFFF));
}

// The final guard: whatever the clipping produced must lie inside both images.
bool Inside(std::int64_t X, std::int64_t Y, std::int64_t W, std::int64_t H, const TImageData& AImage) {
  // The 64-bit parameters keep X + W and Y + H from overflowing before they are compared.
  return W >= 1 && H >= 1 && X >= 0 && Y >= 0 && X + W <= AImage.Width && Y + H <= AImage.Height;
}

// Runs ABody on the destination in a plain format and the source in the destination's format.
template <typename TBody>
void WithCompatibleImages(const TImageData& ASrc, TImageData& ADst, TBody ABody) {
  // Remembered because the conversion below changes ADst.Format, and the original format is needed
  // to compress the result again.
  TImageDataFormat DstFormat = ADst.Format;
  bool DstCompressed = FindFormatInfo(DstFormat)->IsCompressed;
  if (DstCompressed) ConvertImageData(ADst, TImageDataFormat::Default);
  TImageDataGuard Converted;
  const TImageData* Src = &ASrc;
  // Compared after the destination was unpacked. If both arguments are the same object, that
  // conversion changed both, so the formats match and no clone is made.
  if (ASrc.Format != ADst.Format) {
    CloneImageData(ASrc, Converted.Image);
    ConvertImageData(Converted.Image, ADst.Format);
    Src = &Converted.Image;
  }
  ABody(*Src);
  if (DstCompressed) ConvertImageData(ADst, DstFormat);
}

}  // namespace

// Adjusts all six values in place, each axis on its own. The width or height may come out below 1,
// which means nothing is left to copy.
void ClipCopyBounds(std::int32_t& SrcX, std::int32_t& SrcY, std::int32_t& AWidth, std::int32_t& AHeight,
                    std::int32_t& DstX, std::int32_t& DstY, std::int32_t SrcImageWidth, std::int32_t SrcImageHeight,
                    const TClipRect& ADstClip) {
  std::int64_t SX = SrcX, SY = SrcY, W = AWidth, H = AHeight, DX = DstX, DY = DstY;
  ClipCopyAxis(SX, DX, W, SrcImageWidth, ADstClip.Left, ADstClip.Right);
  ClipCopyAxis(SY, DY, H, SrcImageHeight, ADstClip.Top, ADstClip.Bottom);
  SrcX = Narrow(SX);
  SrcY = Narrow(SY);
  AWidth = Narrow(W);
  AHeight = Narrow(H);
  DstX = Narrow(DX);
  DstY = Narrow(DY);
}

// The stretch counterpart of ClipCopyBounds: source and destination sizes are both in and out
// values, since each side is cut in step with the other.
void ClipStretchBounds(std::int32_t& SrcX, std::int32_t& SrcY, std::int32_t& SrcWidth, std::int32_t& SrcHeight,
                       std::int32_t& DstX, std::int32_t& DstY, std::int32_t& DstWidth, std::int32_t& DstHeight,
                       std::int32_t SrcImageWidth, std::int32_t SrcImageHeight, const TClipRect& ADstClip) {
  std::int64_t SX = SrcX, SY = SrcY, SW = SrcWidth, SH = SrcHeight, DX = DstX, DY = DstY, DW = DstWidth,
               DH = DstHeight;
  ClipStretchAxis(SX, SW, DX, DW, SrcImageWidth, ADstClip.Left, ADstClip.Right);
  ClipStretchAxis(SY, SH, DY, DH, SrcImageHeight, ADstClip.Top, ADstClip.Bottom);
  SrcX = Narrow(SX);
  SrcY = Narrow(SY);
  SrcWidth = Narrow(SW);
  SrcHeight = Narrow(SH);
  DstX = Narrow(DX);
  DstY = Narrow(DY);
  DstWidth = Narrow(DW);
  DstHeight = Narrow(DH);
}

// Returns false for an invalid image or an empty clipped area, and raises an error when the
// conversion or copy throws. Only pixel data is copied: between two indexed images the indices
// move and the destination keeps its palette.
bool CopyImageRect(const TImageData& ASrc, std::int32_t SrcX, std::int32_t SrcY, std::int32_t AWidth,
                   std::int32_t AHeight, TImageData& ADst, std::int32_t DstX, std::int32_t DstY) {
  if (!IsImageDataValid(ASrc) || !IsImageDataValid(ADst)) return false;
  ClipCopyBounds(SrcX, SrcY, AWidth, AHeight, DstX, DstY, ASrc.Width, ASrc.Height, {0, 0, ADst.Width, ADst.Height});
  if (AWidth < 1 || AHeight < 1) return false;
  if (!Inside(SrcX, SrcY, AWidth, AHeight, ASrc) || !Inside(DstX, DstY, AWidth, AHeight, ADst)) return false;
  try {
    WithCompatibleImages(ASrc, ADst, [&](const TImageData& Src) {
      // Looked up inside the body, because a compressed destination has a different format by now
      // than at the call.
      const std::int32_t Bpp = FindFormatInfo(ADst.Format)->BytesPerPixel;
      const std::size_t Row = static_cast<std::size_t>(AWidth) * static_cast<std::size_t>(Bpp);
      for (std::int32_t Y = 0; Y < AHeight; ++Y) {
        // Rows are packed without padding: in an image 100 pixels wide with 4 bytes per pixel,
        // column 5 of row 2 starts at byte (2 * 100 + 5) * 4 = 820.
        auto From = static_cast<const std::uint8_t*>(Src.Bits) + (std::int64_t(SrcY + Y) * Src.Width + SrcX) * Bpp;
        auto To = static_cast<std::uint8_t*>(ADst.Bits) + (std::int64_t(DstY + Y) * ADst.Width + DstX) * Bpp;
        std::memmove(To, From, Row);  // source and destination may be one image
      }
    });
    return true;
  } catch (...) {
    RaiseImagingError("Error while copying rect from image %s to image %s.", {DescribeImage(ASrc), DescribeImage(ADst)});
  }
}

bool StretchImageRect(const TImageData& ASrc, std::int32_t SrcX, std::int32_t SrcY, std::int32_t SrcWidth,
                      std::int32_t SrcHeight, TImageData& ADst, std::int32_t DstX, std::int32_t DstY,
                      std::int32_t DstWidth, std::int32_t DstHeight, TStretchFilter AFilter) {
  if (!IsImageDataValid(ASrc) || !IsImageDataValid(ADst)) return false;
  ClipStretchBounds(SrcX, SrcY, SrcWidth, SrcHeight, DstX, DstY, DstWidth, DstHeight, ASrc.Width, ASrc.Height,
                    {0, 0, ADst.Width, ADst.Height});
  // Without a change of size no filter is needed. This is decided on the clipped sizes, and
  // CopyImageRect makes its own checks for empty or outside areas.
  if (SrcWidth == DstWidth && SrcHeight == DstHeight)
    return CopyImageRect(ASrc, SrcX, SrcY, SrcWidth, SrcHeight, ADst, DstX, DstY);
  if (SrcWidth < 1 || SrcHeight < 1 || DstWidth < 1 || DstHeight < 1) return false;
  if (!Inside(SrcX, SrcY, SrcWidth, SrcHeight, ASrc) || !Inside(DstX, DstY, DstWidth, DstHeight, ADst)) return false;
  try {
    WithCompatibleImages(ASrc, ADst, [&](const TImageData& Src) {
      // Palette indices cannot be blended: the average of entries 10 and 20 would be entry 15,
      // which may hold an unrelated colour. Indexed destinations therefore take the nearest pixel
      // whatever filter was asked for.
      TStretchFilter Filter = FindFormatInfo(ADst.Format)->IsIndexed ? TStretchFilter::Nearest : AFilter;
      switch (Filter) {
        case TStretchFilter::Nearest:
          StretchNearest(Src, SrcX, SrcY, SrcWidth, SrcHeight, ADst, DstX, DstY, DstWidth, DstHeight);
          break;
        case TStretchFilter::Linear:
          StretchResampleKernel(Src, SrcX, SrcY, SrcWidth, SrcHeight, ADst, DstX, DstY, DstWidth, DstHeight,
                                TResampleKernel::Linear, false);
          break;
        case TStretchFilter::CatmullRom:
          StretchResampleKernel(Src, SrcX, SrcY, SrcWidth, SrcHeight, ADst, DstX, DstY, DstWidth, DstHeight,
                                TResampleKernel::CatmullRom, false);
          break;
        default: break;  // an unknown filter draws nothing
      }
    });
    return true;
  } catch (...) {
    RaiseImagingError("Error while stretching rect from image %s to image %s.",
                      {DescribeImage(ASrc), DescribeImage(ADst)});
  }
}

}  // namespace Vexaris
