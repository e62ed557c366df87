/*
 * Plain value types for 2D geometry, in integer and float pairs. Integer types convert to their
 * float partner implicitly, while the way back needs an explicit Round or Truncate. Rectangles
 * store four edges and no size, so width and height are derived, and setting them moves Right or
 * Bottom. Edges are not checked or reordered: a rectangle may be inverted, and IsEmpty then
 * reports it. Intersect and Union depend on that test.
 */
#pragma once
// Stands in for the run-time library's basic 2D records: integer and float points, sizes and
// rectangles, plus the byte array type.
#include <cmath>
#include <cstdint>
#include <vector>

namespace Vexaris {

using TBytes = std::vector<std::uint8_t>;

// Integer point that doubles as a vector: it adds, subtracts and negates per coordinate.
struct TPoint {
  std::int32_t X = 0;
  std::int32_t Y = 0;

  constexpr TPoint() = default;
  constexpr TPoint(std::int32_t AX, std::int32_t AY) : X(AX), Y(AY) {}
  static constexpr TPoint Create(std::int32_t AX, std::int32_t AY) { return TPoint(AX, AY); }
  static constexpr TPoint Zero() { return TPoint(); }

  constexpr bool IsZero() const { return X == 0 && Y == 0; }
  void Offset(std::int32_t DX, std::int32_t DY) { X += DX; Y += DY; }
  void SetLocation(std::int32_t AX, std::int32_t AY) { X = AX; Y = AY; }
  // Widening to double before subtracting keeps the difference of two far-apart coordinates from
  // overflowing 32 bits.
  double Distance(const TPoint& P) const { return std::hypot(double(P.X) - X, double(P.Y) - Y); }

  friend constexpr bool operator==(const TPoint&, const TPoint&) = default;
  // Each sum must fit in 32 bits, since signed overflow is undefined.
  friend constexpr TPoint operator+(TPoint A, TPoint B) { return TPoint(A.X + B.X, A.Y + B.Y); }
  friend constexpr TPoint operator-(TPoint A, TPoint B) { return TPoint(A.X - B.X, A.Y - B.Y); }
  constexpr TPoint operator-() const { return TPoint(-X, -Y); }
};

struct TPointF {
  float X = 0;
  float Y = 0;

  constexpr TPointF() = default;
  constexpr TPointF(float AX, float AY) : X(AX), Y(AY) {}
  // Implicit, so a TPoint can be passed where a TPointF is expected. Float holds whole numbers
  // exactly only up to 16777216 in size; larger coordinates may be rounded.
  constexpr TPointF(const TPoint& P) : X(float(P.X)), Y(float(P.Y)) {}
  static constexpr TPointF Create(float AX, float AY) { return TPointF(AX, AY); }
  static constexpr TPointF Zero() { return TPointF(); }

  constexpr bool IsZero() const { return X == 0 && Y == 0; }
  void Offset(float DX, float DY) { X += DX; Y += DY; }
  void SetLocation(float AX, float AY) { X = AX; Y = AY; }
  // Using hypot avoids overflow in the squares; (3, 4) gives 5.
  float Length() const { return std::hypot(X, Y); }
  float Distance(const TPointF& P) const { return std::hypot(P.X - X, P.Y - Y); }
  // Zero for perpendicular vectors: (1, 0) and (0, 1) give 1 * 0 + 0 * 1 = 0.
  constexpr float DotProduct(const TPointF& P) const { return X * P.X + Y * P.Y; }
  // Scales to length 1: (3, 4) has length 5 and becomes (0.6, 0.8). The zero vector has no
  // direction and comes back as zero, which avoids dividing 0 by 0.
  TPointF Normalize() const {
    const float L = Length();
    return L == 0 ? TPointF() : TPointF(X / L, Y / L);
  }
  // Rounds half away from zero, like the original's Round of a point.
  TPoint Round() const { return TPoint(std::int32_t(std::lround(X)), std::int32_t(std::lround(Y))); }
  // Cuts toward zero: -1.7 becomes -1, where Round gives -2. The value must fit in 32 bits.
  TPoint Truncate() const { return TPoint(std::int32_t(X), std::int32_t(Y)); }

  // Exact comparison without tolerance, so results of different calculations may compare unequal.
  friend constexpr bool operator==(const TPointF&, const TPointF&) = default;
  friend constexpr TPointF operator+(TPointF A, TPointF B) { return TPointF(A.X + B.X, A.Y + B.Y); }
  friend constexpr TPointF operator-(TPointF A, TPointF B) { return TPointF(A.X - B.X, A.Y - B.Y); }
  friend constexpr TPointF operator*(TPointF A, float S) { return TPointF(A.X * S, A.Y * S); }
  friend constexpr TPointF operator*(float S, TPointF A) { return TPointF(A.X * S, A.Y * S); }
  // S must not be zero; there is no check as in Normalize.
  friend constexpr TPointF operator/(TPointF A, float S) { return TPointF(A.X / S, A.Y / S); }
  constexpr TPointF operator-() const { return TPointF(-X, -Y); }
  TPointF& operator+=(TPointF P) { X += P.X; Y += P.Y; return *this; }
  TPointF& operator-=(TPointF P) { X -= P.X; Y -= P.Y; return *this; }
};

struct TSize {
  std::int32_t cx = 0;
  std::int32_t cy = 0;

  constexpr TSize() = default;
  constexpr TSize(std::int32_t W, std::int32_t H) : cx(W), cy(H) {}
  static constexpr TSize Create(std::int32_t W, std::int32_t H) { return TSize(W, H); }
  constexpr std::int32_t Width() const { return cx; }
  constexpr std::int32_t Height() const { return cy; }
  void SetWidth(std::int32_t W) { cx = W; }
  void SetHeight(std::int32_t H) { cy = H; }
  // Both sides must be 0: a size of 0 by 5 has no area but is not zero here.
  constexpr bool IsZero() const { return cx == 0 && cy == 0; }
  friend constexpr bool operator==(const TSize&, const TSize&) = default;
};

struct TSizeF {
  float cx = 0;
  float cy = 0;

  constexpr TSizeF() = default;
  constexpr TSizeF(float W, float H) : cx(W), cy(H) {}
  constexpr TSizeF(const TSize& S) : cx(float(S.cx)), cy(float(S.cy)) {}
  static constexpr TSizeF Create(float W, float H) { return TSizeF(W, H); }
  constexpr float Width() const { return cx; }
  constexpr float Height() const { return cy; }
  void SetWidth(float W) { cx = W; }
  void SetHeight(float H) { cy = H; }
  constexpr bool IsZero() const { return cx == 0 && cy == 0; }
  // Halves go away from zero: 2.5 by 3.5 becomes 3 by 4.
  TSize Round() const { return TSize(std::int32_t(std::lround(cx)), std::int32_t(std::lround(cy))); }
  friend constexpr bool operator==(const TSizeF&, const TSizeF&) = default;
};

// Right and Bottom are exclusive: Width = Right - Left.
struct TRect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;

  constexpr TRect() = default;
  // Takes edges, not a size: (10, 20, 30, 40) is 20 wide and 20 high.
  constexpr TRect(std::int32_t L, std::int32_t T, std::int32_t R, std::int32_t B)
      : Left(L), Top(T), Right(R), Bottom(B) {}
  constexpr TRect(const TPoint& TopLeft, const TPoint& BottomRight)
      : Left(TopLeft.X), Top(TopLeft.Y), Right(BottomRight.X), Bottom(BottomRight.Y) {}
  // Takes a corner and a size: origin (10, 20) with 30 by 40 gives Right 40 and Bottom 60.
  constexpr TRect(const TPoint& Origin, std::int32_t W, std::int32_t H)
      : Left(Origin.X), Top(Origin.Y), Right(Origin.X + W), Bottom(Origin.Y + H) {}
  static constexpr TRect Create(std::int32_t L, std::int32_t T, std::int32_t R, std::int32_t B) {
    return TRect(L, T, R, B);
  }
  static constexpr TRect Empty() { return TRect(); }

  // Negative when the edges are inverted.
  constexpr std::int32_t Width() const { return Right - Left; }
  constexpr std::int32_t Height() const { return Bottom - Top; }
  // Left stays in place and only Right moves.
  void SetWidth(std::int32_t W) { Right = Left + W; }
  void SetHeight(std::int32_t H) { Bottom = Top + H; }
  constexpr TSize Size() const { return TSize(Width(), Height()); }
  constexpr TPoint TopLeft() const { return TPoint(Left, Top); }
  // Lies just outside the area, so Contains rejects this point.
  constexpr TPoint BottomRight() const { return TPoint(Right, Bottom); }
  // Half the size is added to Left and Top, so an odd size rounds the same way wherever the
  // rectangle lies: 0..5 gives 2 and -5..0 gives -3, both 2 from the left edge.
  constexpr TPoint CenterPoint() const { return TPoint(Left + Width() / 2, Top + Height() / 2); }
  // Covers zero size as well as inverted edges.
  constexpr bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  constexpr bool Contains(const TPoint& P) const {
    return P.X >= Left && P.X < Right && P.Y >= Top && P.Y < Bottom;
  }
  // Strict comparisons, so rectangles that only touch do not intersect: for 0..10 and 10..20 the
  // test 10 < 10 fails.
  constexpr bool IntersectsWith(const TRect& R) const {
    return Left < R.Right && R.Left < Right && Top < R.Bottom && R.Top < Bottom;
  }
  void Offset(std::int32_t DX, std::int32_t DY) { Left += DX; Right += DX; Top += DY; Bottom += DY; }
  // Moves both opposite edges, so the width changes by twice DX: 0..10 with DX 2 becomes -2..12.
  // Negative amounts shrink and can invert it: DX -6 gives 6..4, which is empty.
  void Inflate(std::int32_t DX, std::int32_t DY) { Left -= DX; Right += DX; Top -= DY; Bottom += DY; }
  // The common part; the empty rectangle when they do not overlap.
  static TRect Intersect(const TRect& A, const TRect& B);
  // The smallest rectangle holding both; an empty one does not count.
  static TRect Union(const TRect& A, const TRect& B);
  friend constexpr bool operator==(const TRect&, const TRect&) = default;
};

// Float counterpart of TRect, with the same exclusive Right and Bottom and the same test for
// emptiness.
struct TRectF {
  float Left = 0;
  float Top = 0;
  float Right = 0;
  float Bottom = 0;

  constexpr TRectF() = default;
  constexpr TRectF(float L, float T, float R, float B) : Left(L), Top(T), Right(R), Bottom(B) {}
  constexpr TRectF(const TPointF& TopLeft, const TPointF& BottomRight)
      : Left(TopLeft.X), Top(TopLeft.Y), Right(BottomRight.X), Bottom(BottomRight.Y) {}
  // Only the edges are kept, so Width can differ from W by float rounding.
  constexpr TRectF(const TPointF& Origin, float W, float H)
      : Left(Origin.X), Top(Origin.Y), Right(Origin.X + W), Bottom(Origin.Y + H) {}
  constexpr TRectF(const TRect& R) : Left(float(R.Left)), Top(float(R.Top)), Right(float(R.Right)), Bottom(float(R.Bottom)) {}
  static constexpr TRectF Create(float L, float T, float R, float B) { return TRectF(L, T, R, B); }
  static constexpr TRectF Empty() { return TRectF(); }

  constexpr float Width() const { return Right - Left; }
  constexpr float Height() const { return Bottom - Top; }
  void SetWidth(float W) { Right = Left + W; }
  void SetHeight(float H) { Bottom = Top + H; }
  constexpr TSizeF Size() const { return TSizeF(Width(), Height()); }
  constexpr TPointF TopLeft() const { return TPointF(Left, Top); }
  constexpr TPointF BottomRight() const { return TPointF(Right, Bottom); }
  // Keeps the fraction: 0..5 gives 2.5, where TRect gives 2.
  constexpr TPointF CenterPoint() const { return TPointF((Left + Right) / 2, (Top + Bottom) / 2); }
  constexpr bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  constexpr bool Contains(const TPointF& P) const {
    return P.X >= Left && P.X < Right && P.Y >= Top && P.Y < Bottom;
  }
  constexpr bool IntersectsWith(const TRectF& R) const {
    return Left < R.Right && R.Left < Right && Top < R.Bottom && R.Top < Bottom;
  }
  void Offset(float DX, float DY) { Left += DX; Right += DX; Top += DY; Bottom += DY; }
  void Inflate(float DX, float DY) { Left -= DX; Right += DX; Top -= DY; Bottom += DY; }
  // Rounds each edge by itself, so neighbours that share an edge still share it afterwards. The
  // size can therefore differ from the rounded size: 0.4..1.6 becomes 0..2, 2 wide, although its
  // width of 1.2 rounds to 1.
  TRect Round() const {
    return TRect(std::int32_t(std::lround(Left)), std::int32_t(std::lround(Top)),
                 std::int32_t(std::lround(Right)), std::int32_t(std::lround(Bottom)));
  }
  // As for TRect, no overlap gives all zeros.
  static TRectF Intersect(const TRectF& A, const TRectF& B);
  static TRectF Union(const TRectF& A, const TRectF& B);
  friend constexpr bool operator==(const TRectF&, const TRectF&) = default;
};

}  // namespace Vexaris
