#pragma once
// Finding one-colour lines in a rendered picture: which pixels show a colour, and whether they lie
// along a set of expected screen segments (and only there).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "rtl/Colors.h"
#include "rtl/Types.h"
#include "ui/Bitmap.h"

namespace Vexaris::Testing {

struct TScreenSegment {
  TPointF A, B;
};

inline bool PixelNear(const TBitmap& ABitmap, int AX, int AY, TAlphaColor AColor, int ATolerance) {
  const std::uint8_t* P = ABitmap.Bits() + std::size_t(AY) * ABitmap.BytesPerLine() + std::size_t(AX) * 4;
  return std::abs(int(P[2]) - int((AColor >> 16) & 0xFF)) <= ATolerance &&
         std::abs(int(P[1]) - int((AColor >> 8) & 0xFF)) <= ATolerance &&
         std::abs(int(P[0]) - int(AColor & 0xFF)) <= ATolerance;
}

// Whether the pixel shows a line of AColor over a grey or black background: multisampled lines
// cover a pixel only in part, so the pixel is AColor mixed with grey. Such a pixel's colour less
// its grey share (its least channel) points the way AColor's does and keeps at least 40 % of its
// strength.
inline bool PixelShows(const TBitmap& ABitmap, int AX, int AY, TAlphaColor AColor) {
  const std::uint8_t* P = ABitmap.Bits() + std::size_t(AY) * ABitmap.BytesPerLine() + std::size_t(AX) * 4;
  const auto Chroma = [](float R, float G, float B) {
    const float M = std::min({R, G, B});
    return std::array<float, 3>{R - M, G - M, B - M};
  };
  const auto A = Chroma(P[2], P[1], P[0]);
  const auto C = Chroma(float((AColor >> 16) & 0xFF), float((AColor >> 8) & 0xFF), float(AColor & 0xFF));
  const float LA = std::hypot(A[0], A[1], A[2]), LC = std::hypot(C[0], C[1], C[2]);
  if (LC <= 0 || LA < 0.4f * LC) return false;
  return (A[0] * C[0] + A[1] * C[1] + A[2] * C[2]) / (LA * LC) >= 0.98f;
}

inline bool PixelIsBlack(const TBitmap& ABitmap, int AX, int AY) { return PixelNear(ABitmap, AX, AY, 0xFF000000, 8); }

inline std::vector<TPointF> PixelsOfColor(const TBitmap& ABitmap, TAlphaColor AColor) {
  std::vector<TPointF> R;
  for (int Y = 0; Y < ABitmap.Height(); ++Y)
    for (int X = 0; X < ABitmap.Width(); ++X)
      if (PixelShows(ABitmap, X, Y, AColor)) R.push_back(TPointF(float(X) + 0.5f, float(Y) + 0.5f));
  return R;
}

inline float DistanceToSegment(const TPointF& P, const TScreenSegment& S) {
  const float DX = S.B.X - S.A.X, DY = S.B.Y - S.A.Y;
  const float L2 = DX * DX + DY * DY;
  const float T = L2 > 0 ? std::clamp(((P.X - S.A.X) * DX + (P.Y - S.A.Y) * DY) / L2, 0.0f, 1.0f) : 0.0f;
  return std::hypot(P.X - (S.A.X + T * DX), P.Y - (S.A.Y + T * DY));
}

// How the pixels of one colour match a set of segments: Stray counts pixels farther than the
// tolerance from every segment; Covered is, per segment, the share of points sampled along it
// (every pixel) that have a pixel of the colour within the tolerance.
struct TLineMatch {
  int Pixels = 0;
  int Stray = 0;
  std::vector<float> Covered;
  float LeastCovered() const { return Covered.empty() ? 0.0f : *std::min_element(Covered.begin(), Covered.end()); }
};

inline TLineMatch MatchLines(const TBitmap& ABitmap, TAlphaColor AColor, const std::vector<TScreenSegment>& ASegments,
                             float ATolerance = 2.0f) {
  TLineMatch R;
  const std::vector<TPointF> Pixels = PixelsOfColor(ABitmap, AColor);
  R.Pixels = int(Pixels.size());
  for (const TPointF& P : Pixels) {
    float Best = 1e9f;
    for (const TScreenSegment& S : ASegments) Best = std::min(Best, DistanceToSegment(P, S));
    if (Best > ATolerance) ++R.Stray;
  }
  for (const TScreenSegment& S : ASegments) {
    const int Steps = std::max(1, int(std::hypot(S.B.X - S.A.X, S.B.Y - S.A.Y)));
    int Hit = 0;
    for (int I = 0; I <= Steps; ++I) {
      const float T = float(I) / float(Steps);
      const TPointF Q(S.A.X + T * (S.B.X - S.A.X), S.A.Y + T * (S.B.Y - S.A.Y));
      Hit += std::any_of(Pixels.begin(), Pixels.end(),
                         [&](const TPointF& P) { return std::hypot(P.X - Q.X, P.Y - Q.Y) <= ATolerance; });
    }
    R.Covered.push_back(float(Hit) / float(Steps + 1));
  }
  return R;
}

}  // namespace Vexaris::Testing
